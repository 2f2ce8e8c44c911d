/*
 * Pins the exact text of byte sizes, the progress line and the summary line. The figures go
 * straight into the formatting functions, so no clock or file is involved and the elapsed time is
 * just another number.
 */
#include "CommandProcessor/BatchProgress.hpp"

#include <gtest/gtest.h>

namespace Nirk::ZStdTool::Testing {
namespace {

constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// 400 KiB is 0.39 MiB and shows as .4. One byte below 1 MiB is 1023.999 KiB, which rounds to
// 1024.0, so the unit has to step up after rounding.
TEST(BatchProgressFormat, BytesInBinaryUnits) {
    for (const auto& [bytes, text] :
         std::vector<std::pair<std::uint64_t, std::string>>{{0, "0 B"},
                                                            {1023, "1023 B"},
                                                            {1024, "1.0 KiB"},
                                                            {1536, "1.5 KiB"},
                                                            {MiB - 1, "1.0 MiB"}, // not "1024.0 KiB"
                                                            {300 * MiB + 400 * KiB, "300.4 MiB"},
                                                            {5 * GiB + GiB / 2, "5.5 GiB"}})
        EXPECT_EQ(FormatBytes(bytes), text) << bytes;
}

// The figures are, in order: files finished, files in all, bytes read, bytes in all, bytes written
// and seconds.
struct LineCase {
    BatchFigures figures;
    std::string line;
};

class BatchProgressLine : public testing::TestWithParam<LineCase> {};

TEST_P(BatchProgressLine, ShowsFilesPercentBytesRateAndTimeLeft) {
    EXPECT_EQ(ProgressLine(GetParam().figures), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, BatchProgressLine,
    testing::Values(
        // Nothing read yet: no rate, no time left.
        LineCase{{0, 5, 0, 1000, 0, 0}, "0/5 files    0%  0 B read  --  --:-- left"},
        // Percent and time left go by bytes: a quarter of the bytes in 30 s leaves 90 s.
        LineCase{{812, 2050, 300 * MiB, 1200 * MiB, 0, 30},
                 " 812/2050 files   25%  300.0 MiB read  10.0 MiB/s  1:30 left"},
        LineCase{{1, 400, GiB, 101 * GiB, 0, 36}, "  1/400 files    0%  1.0 GiB read  28.4 MiB/s  1:00:00 left"},
        LineCase{{5, 5, 1000, 1000, 0, 2}, "5/5 files  100%  1000 B read  500 B/s  0:00 left"},
        // Empty files only: the percent goes by files.
        LineCase{{1, 2, 0, 0, 0, 1}, "1/2 files   50%  0 B read  --  --:-- left"},
        // Files that grew after listing do not push past 100%.
        LineCase{{3, 3, 1200, 1000, 0, 1}, "3/3 files  100%  1.2 KiB read  1.2 KiB/s  0:00 left"}));

// From 75.2 s the summary makes 1:15, while the shorter times keep one decimal.
TEST(BatchProgressFormat, SummaryNamesFilesBytesAndTime) {
    EXPECT_EQ(SummaryLine("Compressed", {2050, 2050, 125 * MiB + 300 * KiB, 0, 40 * MiB + 200 * KiB, 12.34}),
              "Compressed 2050 files: 125.3 MiB -> 40.2 MiB in 12.3 s");
    EXPECT_EQ(SummaryLine("Decompressed", {1, 1, 10, 0, 300, 0.04}), "Decompressed 1 file: 10 B -> 300 B in 0.0 s");
    EXPECT_EQ(SummaryLine("Compressed", {0, 0, 0, 0, 0, 75.2}), "Compressed 0 files: 0 B -> 0 B in 1:15");
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
