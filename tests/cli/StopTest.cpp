// Ctrl-C and termination requests while the program converts (POSIX signals).
#include "CommandLineFixture.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <csignal>

#include <chrono>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

using Clock = std::chrono::steady_clock;

// Polls until `ready` holds, for at most 30 s.
bool WaitFor(const std::function<bool()>& ready) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

std::vector<fs::path> Below(const fs::path& folder, const std::string& ending) {
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->path().filename().string().ends_with(ending)) found.push_back(it->path());
    return found;
}

// The hidden temporary files that replacing a file writes first.
std::vector<fs::path> Temporaries(const fs::path& folder) {
    std::vector<fs::path> found;
    static const std::regex temporary(R"(\..+\.[0-9a-z]{8}\.nirk-tmp)");
    for (const auto& path : Below(folder, ".nirk-tmp"))
        if (std::regex_match(path.filename().string(), temporary)) found.push_back(path);
    return found;
}

struct SignalCase {
    const char* name;
    int signal;
    int status;
};

class StopBySignal : public CommandLine, public testing::WithParamInterface<SignalCase> {};

// The batch finishes the files in flight, starts no more, keeps what it
// wrote, says how far it got and ends with 128 + the signal.
TEST_P(StopBySignal, EndsTheBatchAfterTheFilesInFlight) {
    UseGame();
    constexpr int Count = 40;
    std::vector<Bytes> inputs;
    for (int i = 0; i < Count; ++i) {
        inputs.push_back(VariedData(static_cast<std::uint32_t>(i), 512 * 1024));
        WriteFile(_work / "in" / ("f" + std::to_string(i)), inputs.back());
    }
    auto options = Options();
    options.meanwhile = [&](long pid) {
        if (WaitFor([&] { return !Below(_work / "out", ".zs").empty(); }))
            ::kill(static_cast<pid_t>(pid), GetParam().signal);
    };
    const ChildResult result = RunChild(NIRK_PROGRAM, {"c", "in", "-o", "out", "-j", "2"}, options);

    EXPECT_EQ(result.exitCode, GetParam().status) << result.err;
    const auto written = Below(_work / "out", ".zs");
    EXPECT_GE(written.size(), 1u);
    EXPECT_LT(written.size(), static_cast<std::size_t>(Count)) << "the batch ended before the signal";
    // Only the stop is told: no summary line.
    EXPECT_EQ(result.err, "nirk-zstdtool: Stopped after " + std::to_string(written.size()) + " of 40 files\n");
    EXPECT_EQ(Temporaries(_work), std::vector<fs::path>{});
    for (const auto& file : written) {
        const int index = std::stoi(file.stem().string().substr(1));
        EXPECT_EQ(FirstDifference(ReadFile(file), Compressed(inputs[static_cast<std::size_t>(index)])), "") << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopBySignal,
                         testing::Values(SignalCase{"Interrupt", SIGINT, 130}, SignalCase{"Terminate", SIGTERM, 143},
                                         SignalCase{"HangUp", SIGHUP, 129}, SignalCase{"Quit", SIGQUIT, 131}),
                         [](const auto& test) { return std::string(test.param.name); });

struct AbandonCase {
    const char* name;
    std::vector<std::string> args;
    int signals; // sent once a temporary file exists
    int signal = SIGINT;
};

class StopAtOnce : public CommandLine, public testing::WithParamInterface<AbandonCase> {};

// A single file ends at the first signal, a batch at the second; the write
// in progress is abandoned and its temporary file removed.
TEST_P(StopAtOnce, RemovesTheTemporaryFileOfTheWriteInProgress) {
    UseGame();
    // Large outputs, so that the window in which their temporary file exists is long.
    for (int i = 0; i < 3; ++i)
        WriteFile(_work / "in" / ("z" + std::to_string(i) + ".zs"), ZeroFrame(std::uint64_t{512} << 20, true));
    bool seen = false;
    auto options = Options();
    options.meanwhile = [&](long pid) {
        seen = WaitFor([&] { return !Temporaries(_work).empty(); });
        for (int i = 0; i < GetParam().signals && seen; ++i) {
            // Signals of one kind do not queue: give the first time to be taken.
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            seen = !Temporaries(_work).empty();
            if (seen) ::kill(static_cast<pid_t>(pid), GetParam().signal);
        }
    };
    const ChildResult result = RunChild(NIRK_PROGRAM, GetParam().args, options);

    ASSERT_TRUE(seen) << "the write ended before the signals: " << result.err;
    EXPECT_EQ(result.exitCode, 128 + GetParam().signal) << result.err;
    EXPECT_EQ(result.err, "") << "ended at once, without waiting for the write";
    EXPECT_EQ(Temporaries(_work), std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(Runs, StopAtOnce,
                         testing::Values(AbandonCase{"SingleFile", {"d", "in/z0.zs", "-o", "z0"}, 1},
                                         AbandonCase{"FolderBatch", {"d", "in", "-o", "out"}, 2},
                                         // A closed terminal, a quit request.
                                         AbandonCase{"SingleFileHangUp", {"d", "in/z0.zs", "-o", "z0"}, 1, SIGHUP},
                                         AbandonCase{"FolderBatchQuit", {"d", "in", "-o", "out"}, 2, SIGQUIT}),
                         [](const auto& test) { return std::string(test.param.name); });

// What a kill that nothing can handle leaves is never taken for data later.
TEST_F(CommandLine, ATemporaryFileLeftByAKilledRunIsIgnored) {
    UseGame();
    WriteFile(_work / "in" / "z.zs", ZeroFrame(std::uint64_t{512} << 20, true));
    bool seen = false;
    auto options = Options();
    options.meanwhile = [&](long pid) {
        seen = WaitFor([&] { return !Temporaries(_work).empty(); });
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    };
    const ChildResult killed = RunChild(NIRK_PROGRAM, {"d", "in/z.zs", "-o", "in/z"}, options);
    ASSERT_TRUE(seen);
    ASSERT_EQ(killed.signal, SIGKILL);
    const auto left = Temporaries(_work);
    ASSERT_EQ(left.size(), 1u);
    fs::remove(_work / "in" / "z.zs");
    WriteFile(_work / "in" / "raw.bin", _input);

    const auto result = Run({"c", "in", "-o", "out"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.starts_with("nirk-zstdtool: ignored 1 temporary file left by an earlier run: '" +
                                       (fs::path("in") / left[0].filename()).string() + "'\nCompressed 1 file: "))
        << result.err;
    EXPECT_EQ(Below(_work / "out", ".zs"), std::vector<fs::path>{_work / "out" / "raw.bin.zs"});
}

// Started with SIGINT ignored, as a script's background job is, a batch
// keeps ignoring it and finishes.
TEST_F(CommandLine, ABatchStartedWithInterruptsIgnoredIgnoresThem) {
    UseGame();
    for (int i = 0; i < 12; ++i)
        WriteFile(_work / "in" / ("f" + std::to_string(i)), VariedData(static_cast<std::uint32_t>(i), 256 * 1024));
    bool sent = false;
    auto options = Options();
    options.beforeExec = [] { std::signal(SIGINT, SIG_IGN); };
    options.meanwhile = [&](long pid) {
        if (WaitFor([&] { return !Below(_work / "out", ".zs").empty(); }))
            sent = ::kill(static_cast<pid_t>(pid), SIGINT) == 0;
    };
    const ChildResult result = RunChild(NIRK_PROGRAM, {"c", "in", "-o", "out"}, options);
    EXPECT_TRUE(sent);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.starts_with("Compressed 12 files: ")) << result.err;
    EXPECT_EQ(Below(_work / "out", ".zs").size(), 12u);
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
