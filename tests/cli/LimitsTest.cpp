#include "CommandLineFixture.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zstd.h>

#include <cstdio>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

constexpr std::uint64_t Limit = 2147483647;
constexpr long MiB = 1024; // in KiB, as ru_maxrss counts

// Sanitizer runtimes reserve terabytes of address space and keep freed memory
// in quarantine: neither an address-space limit nor a peak means anything there.
#ifdef NIRK_SANITIZED
constexpr bool MeasuresMemory = false;
#else
constexpr bool MeasuresMemory = true;
#endif

std::function<void()> AddressSpaceLimit(rlim_t bytes) {
    if (!MeasuresMemory) return {};
    return [bytes] {
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &limit);
    };
}

struct Bomb {
    const char* name;
    bool declared;
    std::uint64_t size;
    rlim_t addressSpace; // the child's; a bomb that got past the bound fails here instead of eating memory
    long maxPeakKiB;
};

class DecompressionBomb : public CommandLine, public testing::WithParamInterface<Bomb> {};

TEST_P(DecompressionBomb, StopsWithAnErrorAndWritesNothing) {
    UseGame();
    WriteFile(_work / "bomb.zs", ZeroFrame(GetParam().size, GetParam().declared));
    const auto files = WorkFiles();
    const auto result = Run({"d", "bomb.zs", "-o", "new/bomb"}, AddressSpaceLimit(GetParam().addressSpace));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not decompress 'bomb.zs': the result would be larger than 2147483647 bytes"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(WorkFiles(), files) << "no output file and no folder for it";
    std::printf("peak memory of the %s bomb: %ld KiB\n", GetParam().name, result.maxRssKiB);
    if (MeasuresMemory) {
        EXPECT_LT(result.maxRssKiB, GetParam().maxPeakKiB);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, DecompressionBomb,
                         testing::Values(
                             // Refused from the header: no allocation anywhere near the declared size.
                             Bomb{"Declared", true, Limit + 1, rlim_t{1} << 30, 64 * MiB},
                             // Streamed: grows up to the limit, no further, then stops.
                             Bomb{"Streamed", false, std::uint64_t{4} << 30, rlim_t{3} << 30, 2048 * MiB + 256 * MiB}),
                         [](const auto& test) { return std::string(test.param.name); });

struct LargeResult {
    const char* name;
    Bytes frame;
    std::uint64_t size; // of the result, 0 for a frame that fails
    std::string error;
};

class LargeResultTest : public CommandLine, public testing::WithParamInterface<LargeResult> {};

// Decoding goes straight to the file in pieces: memory does not follow the
// result's size, and a frame that fails, early or after writing a lot,
// leaves nothing behind, not even the folder made for its output.
TEST_P(LargeResultTest, TakesMemoryOfItsPiecesAndLeavesNothingOnFailure) {
    UseGame();
    WriteFile(_work / "big.zs", GetParam().frame);
    const auto files = WorkFiles();
    const auto result = Run({"d", "big.zs", "-o", "new/big"}, AddressSpaceLimit(rlim_t{1} << 30));
    std::printf("peak memory, %s: %ld KiB\n", GetParam().name, result.maxRssKiB);
    if (GetParam().size) {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(fs::file_size(_work / "new" / "big"), GetParam().size);
    } else {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("Could not decompress 'big.zs'" + GetParam().error), std::string::npos) << result.err;
        EXPECT_EQ(WorkFiles(), files);
    }
    if (MeasuresMemory) {
        EXPECT_LT(result.maxRssKiB, 64 * MiB);
    }
}

Bytes Truncated(Bytes frame) {
    frame.resize(frame.size() - 4);
    return frame;
}

// The size declared is the limit itself; the frame holds one raw block of 4 bytes.
Bytes DeclaresTheLimit() {
    return {0x28,
            0xB5,
            0x2F,
            0xFD,
            0x80 /* 4-byte size, a window */,
            0x58 /* of 2 MiB */,
            0xFF,
            0xFF,
            0xFF,
            0x7F,
            (4 << 3) | 1 /* last block, raw, 4 bytes */,
            0,
            0,
            'N',
            'i',
            'r',
            'k'};
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LargeResultTest,
    testing::Values(LargeResult{"Valid", ZeroFrame(std::uint64_t{192} << 20, true), std::uint64_t{192} << 20, ""},
                    LargeResult{"TruncatedAfter192MiB", Truncated(ZeroFrame(std::uint64_t{192} << 20, true)), 0,
                                ": the data ends inside a frame"},
                    LargeResult{"DeclaresTheLimitHoldsFourBytes", DeclaresTheLimit(), 0, ": "}),
    [](const auto& test) { return std::string(test.param.name); });

struct Oversized {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string limit;
    long maxPeakKiB;
};

class InputPastTheLimit : public CommandLine, public testing::WithParamInterface<Oversized> {};

// An endless device is read up to the limit and no further; a regular file
// is refused by its size, unread.
TEST_P(InputPastTheLimit, IsRefusedWithoutReadingOn) {
    UseGame();
    { std::ofstream sparse(_work / "huge.bin"); }
    fs::resize_file(_work / "huge.bin", std::uint64_t{3} << 30);
    const auto files = WorkFiles();
    const auto result = Run(GetParam().args, AddressSpaceLimit(rlim_t{3} << 30));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(
        result.err.find("Could not read '" + GetParam().input + "': it is larger than " + GetParam().limit + " bytes"),
        std::string::npos)
        << result.err;
    EXPECT_EQ(WorkFiles(), files);
    std::printf("peak memory reading %s: %ld KiB\n", GetParam().input.c_str(), result.maxRssKiB);
    if (MeasuresMemory) {
        EXPECT_LT(result.maxRssKiB, GetParam().maxPeakKiB);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, InputPastTheLimit,
    testing::Values(
        Oversized{
            "EndlessToCompress", {"c", "/dev/zero", "-o", "out"}, "/dev/zero", "2147483647", 2048 * MiB + 256 * MiB},
        Oversized{"HugeFileToCompress", {"c", "huge.bin"}, "huge.bin", "2147483647", 64 * MiB},
        Oversized{"HugeFileToDecompress",
                  {"d", "huge.bin"},
                  "huge.bin",
                  std::to_string(ZSTD_COMPRESSBOUND(Limit)),
                  64 * MiB}),
    [](const auto& test) { return std::string(test.param.name); });

struct ProbeRun {
    int files = -1;
    long peakKiB = -1;
};

// One recursive batch in a process of its own; its own report of files and peak.
ProbeRun RunBatch(const char* direction, const fs::path& in, const fs::path& out, const fs::path& data) {
    const auto result = RunChild(NIRK_BATCH_PROBE, {direction, in.string(), out.string()},
                                 {.environment = {{DataHomeVariable, Utf8(data)}}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::smatch match;
    ProbeRun run;
    if (std::regex_search(result.out, match, std::regex("files=(\\d+) done=\\d+ peak_kib=(\\d+)"))) {
        run.files = std::stoi(match[1]);
        run.peakKiB = std::stol(match[2]);
    }
    return run;
}

TEST(FolderBatchMemory, StaysFlatInTheNumberOfFiles) {
    if (!MeasuresMemory) GTEST_SKIP() << "peaks under a sanitizer say nothing about the program";
    TempFolder temp;
    const fs::path game = MakeGameFolder(temp / "game");
    WriteSettings(temp / "data", game);
    // 4 KiB files in folders of 100: holding every file, or every result,
    // would cost megabytes more for the larger tree.
    auto makeTree = [&](const fs::path& root, int count) {
        for (int i = 0; i < count; ++i)
            WriteFile(root / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".bin"),
                      SampleData(static_cast<std::uint32_t>(i), 4096, i % 3));
    };
    makeTree(temp / "small", 500);
    makeTree(temp / "large", 5000);

    const auto smallPacked = RunBatch("compress", temp / "small", temp / "small.zs", temp / "data");
    const auto largePacked = RunBatch("compress", temp / "large", temp / "large.zs", temp / "data");
    const auto smallRaw = RunBatch("decompress", temp / "small.zs", temp / "small.raw", temp / "data");
    const auto largeRaw = RunBatch("decompress", temp / "large.zs", temp / "large.raw", temp / "data");
    EXPECT_EQ(largePacked.files, 5000);
    EXPECT_EQ(largeRaw.files, 5000);
    EXPECT_EQ(FirstDifference(ReadFile(temp / "large.raw" / "d49" / "f4999.bin"), SampleData(4999, 4096, 4999 % 3)),
              "");

    std::printf("peak memory, compress: %ld KiB for 500 files, %ld KiB for 5000\n", smallPacked.peakKiB,
                largePacked.peakKiB);
    std::printf("peak memory, decompress: %ld KiB for 500 files, %ld KiB for 5000\n", smallRaw.peakKiB,
                largeRaw.peakKiB);
    // The plan's paths are all that may grow: each file's input and output.
    // A path keeps each of its components as well, a few hundred bytes in
    // all; a batch that held on to every 4 KiB input, or even every result,
    // would pass this by far.
    const long allowance = 1 * MiB + 4500 * 2 * 600 / 1024;
    EXPECT_LT(largePacked.peakKiB - smallPacked.peakKiB, allowance);
    EXPECT_LT(largeRaw.peakKiB - smallRaw.peakKiB, allowance);
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
