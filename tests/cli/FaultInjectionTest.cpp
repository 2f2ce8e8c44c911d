#include "CommandLineFixture.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

// Writes past `bytes` fail with EFBIG in the child; the program ignores SIGXFSZ.
std::function<void()> FileSizeLimit(rlim_t bytes) {
    return [bytes] {
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
}

constexpr rlim_t WriteLimit = 4096;

struct PartialWrite {
    const char* name;
    std::vector<std::string> args;
    std::string target; // the file that exists before and must survive
};

class WriteFailsPartWay : public CommandLine, public testing::WithParamInterface<PartialWrite> {};

TEST_P(WriteFailsPartWay, LeavesTheEarlierFileAndNoTemporary) {
    UseGame();
    WriteFile(_work / "out.zs", SampleData(9, 3000));
    WriteFile(_work / "abc", Compressed(_input));
    ASSERT_GT(Compressed(_input).size(), WriteLimit) << "every output must pass the limit";
    const Bytes earlier = ReadFile(_work / GetParam().target);
    const auto files = WorkFiles();

    const auto result = Run(GetParam().args, FileSizeLimit(WriteLimit));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not write '" + GetParam().target + "': File too large"), std::string::npos)
        << result.err;
    EXPECT_EQ(FirstDifference(ReadFile(_work / GetParam().target), earlier), "");
    EXPECT_EQ(WorkFiles(), files) << "a temporary file was left behind";

    // Without the limit the same command goes through.
    EXPECT_SUCCESS(Run(GetParam().args));
    EXPECT_NE(FirstDifference(ReadFile(_work / GetParam().target), earlier), "");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteFailsPartWay,
    testing::Values(PartialWrite{"ReplacingAnOutput", {"compress", "in.bin", "-o", "out.zs"}, "out.zs"},
                    PartialWrite{"CompressingInPlace", {"c", "in.bin", "-o", "in.bin"}, "in.bin"},
                    PartialWrite{"DecompressingInPlace", {"d", "abc"}, "abc"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(CommandLine, FirstRunSettingsWriteFailureLeavesNoSettingsFile) {
    MakeGameFolder(_work);
    // Less than the 15-byte default document.
    const auto result = Run({"c", "in.bin"}, FileSizeLimit(10));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not write '" + SettingsFile().string() + "': File too large"), std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::is_empty(SettingsFile().parent_path())) << "no settings file and no temporary file";
    EXPECT_FALSE(fs::exists(_work / "in.bin.zs"));
}

TEST_F(CommandLine, OutputFolderBlockedByAFile) {
    UseGame();
    WriteFile(_work / "blocker", "a file, not a folder");
    const auto files = WorkFiles();
    for (const std::string output : {"blocker/x.zs", "blocker/sub/x.zs"}) {
        const auto result = Run({"compress", "in.bin", "-o", output});
        EXPECT_EQ(result.exitCode, 1) << output;
        EXPECT_NE(result.err.find("Could not create the folder '" + fs::path(output).parent_path().string() + "'"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(ToText(ReadFile(_work / "blocker")), "a file, not a folder");
        EXPECT_EQ(WorkFiles(), files);
    }
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
