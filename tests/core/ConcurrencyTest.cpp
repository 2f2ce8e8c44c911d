#include "Fixture.hpp"
#include "GameEnvironment.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

using Helpers::ZStdHelper;

// What a desktop folder command does: the batch on a worker, its progress
// carried to the waiting main thread.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<char, std::int32_t>> events; // 't'otal, 'd'one, 'e'nd
    std::set<std::thread::id> callbackThreads;

    void Post(char kind, std::int32_t value) {
        {
            std::lock_guard lock(mutex);
            events.emplace_back(kind, value);
            if (kind != 'e') callbackThreads.insert(std::this_thread::get_id());
        }
        changed.notify_one();
    }
    // The main thread's side: takes events as they come until the end.
    std::vector<std::pair<char, std::int32_t>> Follow() {
        std::vector<std::pair<char, std::int32_t>> seen;
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return events.size() > seen.size(); });
            seen.assign(events.begin(), events.end());
            if (seen.back().first == 'e') return seen;
        }
    }
};

std::vector<std::pair<char, std::int32_t>>
RunOnWorker(const std::function<void(const ZStdHelper::CountCallback&, const ZStdHelper::CountCallback&)>& batch,
            std::thread::id& workerId, std::set<std::thread::id>& callbackThreads) {
    Progress progress;
    std::thread worker([&] {
        std::int32_t ok = 1;
        try {
            batch([&](std::int32_t n) { progress.Post('t', n); }, [&](std::int32_t n) { progress.Post('d', n); });
        } catch (...) {
            ok = 0;
        }
        progress.Post('e', ok);
    });
    workerId = worker.get_id();
    auto seen = progress.Follow();
    worker.join();
    callbackThreads = progress.callbackThreads;
    return seen;
}

TEST(Concurrency, FolderBatchOnAWorkerReportsProgressFromThatWorker) {
    TempFolder temp;
    constexpr int Files = 24;
    for (int i = 0; i < Files; ++i)
        WriteFile(temp / "raw" / ("s" + std::to_string(i % 4)) / ("f" + std::to_string(i) + ".pack"),
                  SampleData(static_cast<std::uint32_t>(i), 2000 + 100 * i, 2));
    std::vector<std::pair<char, std::int32_t>> expected{{'t', Files}};
    for (int i = 1; i <= Files; ++i) expected.emplace_back('d', i);
    expected.emplace_back('e', 1);

    for (const bool compress : {true, false}) {
        std::thread::id workerId;
        std::set<std::thread::id> callbackThreads;
        const auto seen = RunOnWorker(
            [&](const auto& setCount, const auto& updateCount) {
                if (compress) ZStdHelper::CompressFolder(temp / "raw", temp / "packed", true, setCount, updateCount);
                else ZStdHelper::DecompressFolder(temp / "packed", temp / "back", true, setCount, updateCount);
            },
            workerId, callbackThreads);
        EXPECT_EQ(seen, expected) << (compress ? "compress" : "decompress");
        EXPECT_EQ(callbackThreads, std::set<std::thread::id>{workerId});
    }
    for (int i = 0; i < Files; ++i) {
        const fs::path name = fs::path("s" + std::to_string(i % 4)) / ("f" + std::to_string(i) + ".pack");
        EXPECT_EQ(FirstDifference(ReadFile(temp / "back" / name), ReadFile(temp / "raw" / name)), "") << name;
    }
}

// Files written behind (or at once) come out whole and in order, each
// reported only once its last step went through; after a failure nothing
// more is written or reported, and what was handed over is removed.
class WriteBehind : public testing::TestWithParam<bool> {};

TEST_P(WriteBehind, ReportsWhatWasFinishedAndDropsWhatFollowsAFailure) {
    TempFolder temp;
    const auto folder = FileSystem::Folder::Open(temp.Path());
    FileSystem::WriteBehind writer(GetParam());
    std::vector<std::string> reported; // on this thread only
    auto hand = [&](const std::string& name, bool failing) {
        auto file = std::make_unique<FileSystem::TemporaryFile>(folder, name, temp / name);
        for (const char fill : {'a', 'b', 'c', 'd'}) {
            const auto piece = writer.Piece();
            std::fill_n(piece.data(), 3000, static_cast<std::uint8_t>(fill));
            writer.Write(*file, 3000);
        }
        writer.Finish(
            std::move(file),
            [failing](std::unique_ptr<FileSystem::TemporaryFile> finished) {
                if (failing) throw std::runtime_error("the disk is gone");
                finished->Commit();
            },
            [&reported, name] { reported.push_back(name); });
    };
    hand("one", false);
    hand("two", false);
    writer.Report(0);
    EXPECT_EQ(reported, (std::vector<std::string>{"one", "two"}));

    EXPECT_THROW(
        {
            hand("three", true);
            hand("four", false);
            writer.Drain();
        },
        std::runtime_error);
    EXPECT_THROW(writer.Piece(), std::runtime_error);
    EXPECT_EQ(reported, (std::vector<std::string>{"one", "two"}));

    Bytes expected;
    for (const char fill : {'a', 'b', 'c', 'd'}) expected.insert(expected.end(), 3000, static_cast<std::uint8_t>(fill));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.Path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"one", "two"})) << "no temporary file is left";
    EXPECT_EQ(FirstDifference(ReadFile(temp / "one"), expected), "");
    EXPECT_EQ(FirstDifference(ReadFile(temp / "two"), expected), "");
}

// An output of one piece, which starts no thread: written by Drain, and by
// Settle too (a caller that fails and removes the file afterwards).
TEST_P(WriteBehind, OnePieceIsWrittenByDrainOrSettle) {
    TempFolder temp;
    const auto folder = FileSystem::Folder::Open(temp.Path());
    FileSystem::WriteBehind writer(GetParam());
    for (const bool drained : {true, false}) {
        const std::string name = drained ? "drained" : "settled";
        auto file = std::make_unique<FileSystem::TemporaryFile>(folder, name, temp / name);
        const auto piece = writer.Piece();
        std::fill_n(piece.data(), 100, static_cast<std::uint8_t>(name[0]));
        writer.Write(*file, 100);
        if (drained) writer.Drain();
        else writer.Settle();
        file->Commit();
        EXPECT_EQ(ReadFile(temp / name), Bytes(100, static_cast<std::uint8_t>(name[0]))) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteBehind, testing::Values(true, false),
                         [](const auto& mode) { return mode.param ? "OnItsThread" : "AtOnce"; });

} // namespace
} // namespace Nirk::ZStdTool::Testing

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new Nirk::ZStdTool::Testing::GameEnvironment);
    return RUN_ALL_TESTS();
}
