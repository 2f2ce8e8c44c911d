#include "CommandLineFixture.hpp"

#include <gtest/gtest.h>

namespace Nirk::ZStdTool::Testing {
namespace {

TEST_F(CommandLine, ProgressIsRedrawnInPlaceOnATerminal) {
    UseGame();
    for (std::uint32_t i = 0; i < 5; ++i)
        WriteFile(_work / "tree" / ("f" + std::to_string(i) + ".bin"), VariedData(i, 3000 + 5000 * i));
    auto options = Options();
    options.terminalStderr = true;
    const auto result = RunChild(NIRK_PROGRAM, {"c", "tree", "-j", "2"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // The first and the last state are always drawn; the summary replaces the line.
    EXPECT_TRUE(result.err.starts_with("\r0/5 files    0%  0 B read  --  --:-- left")) << result.err;
    const auto last = result.err.rfind("\r5/5 files  100%  ");
    const auto summary = result.err.rfind("\rCompressed 5 files: ");
    ASSERT_NE(last, std::string::npos) << result.err;
    ASSERT_NE(summary, std::string::npos) << result.err;
    EXPECT_LT(last, summary);
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line only, ended once";
}

// The test draws the same line, and leaves none behind: its report goes to
// standard output.
TEST_F(CommandLine, TestShowsProgressOnATerminalAndClearsIt) {
    UseGame();
    for (std::uint32_t i = 0; i < 3; ++i)
        WriteFile(_work / "dump" / ("f" + std::to_string(i) + ".zs"), Compressed(VariedData(i, 3000 + 5000 * i)));
    auto options = Options();
    options.terminalStderr = true;
    const auto result = RunChild(NIRK_PROGRAM, {"test", "dump"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "3 files tested: 3 good, 0 failed\n");
    EXPECT_TRUE(result.err.starts_with("\r0/3 files    0%  0 B read  --  --:-- left")) << result.err;
    const auto last = result.err.rfind("\r3/3 files  100%  ");
    ASSERT_NE(last, std::string::npos) << result.err;
    // Blanked out, with the cursor back at the start of the line.
    const std::string tail = result.err.substr(result.err.find('\r', last + 1));
    EXPECT_EQ(tail.find_first_not_of(" \r"), std::string::npos) << result.err;
    EXPECT_TRUE(tail.ends_with("\r")) << result.err;
    EXPECT_EQ(result.err.find('\n'), std::string::npos);
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
