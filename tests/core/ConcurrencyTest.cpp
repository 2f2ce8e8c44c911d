/*
 * Runs folder batches, the folder listing and the write-behind writer under threads and compares
 * them with expected values. RunOnWorker ties Progress to a worker thread: the batch's callbacks
 * post events, the calling thread follows them up to the end event and then joins. The listing
 * test builds a tree, walks it with the standard library and demands the same order from one
 * thread and from eight. The WriteBehind tests run once per mode and pass temporary files through
 * Piece and Write before looking at what reached the folder.
 */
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

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

using Helpers::ZStdHelper;

// What a desktop folder command does: the batch on a worker, its progress
// carried to the waiting main thread.
struct Progress {
    // Guards events and callbackThreads while the worker runs. RunOnWorker reads callbackThreads
    // without it, which is sound only after the join.
    std::mutex mutex;
    std::condition_variable changed;
    // Must only grow: Follow compares its length with what it has already seen to tell whether
    // anything is new.
    std::vector<std::pair<char, std::int32_t>> events; // 't'otal, 'd'one, 'e'nd
    std::set<std::thread::id> callbackThreads;

    void Post(char kind, std::int32_t value) {
        {
            std::lock_guard lock(mutex);
            events.emplace_back(kind, value);
            if (kind != 'e') callbackThreads.insert(std::this_thread::get_id());
        }
        // One thread waits at most, so notify_one is enough. The lock is released first, so the
        // woken thread does not run straight into it.
        changed.notify_one();
    }
    // The main thread's side: takes events as they come until the end.
    std::vector<std::pair<char, std::int32_t>> Follow() {
        std::vector<std::pair<char, std::int32_t>> seen;
        std::unique_lock lock(mutex);
        for (;;) {
            // The predicate also covers events posted before the wait began and wake-ups without a
            // cause. Once it holds there is at least one event, so back() below is valid.
            changed.wait(lock, [&] { return events.size() > seen.size(); });
            // One wake-up may stand for several events: with two seen and three more posted, seen
            // becomes all five.
            seen.assign(events.begin(), events.end());
            if (seen.back().first == 'e') return seen;
        }
    }
};

// Runs the batch on a new thread and returns its events in posting order, closed by {'e', 1} on
// success or {'e', 0} if it threw. workerId and callbackThreads are filled in for the caller.
std::vector<std::pair<char, std::int32_t>>
RunOnWorker(const std::function<void(const ZStdHelper::CountCallback&, const ZStdHelper::CountCallback&)>& batch,
            std::thread::id& workerId, std::set<std::thread::id>& callbackThreads) {
    Progress progress;
    std::thread worker([&] {
        std::int32_t ok = 1;
        // An exception leaving the thread function would end the process, so it is turned into the
        // value of the end event.
        try {
            batch([&](std::int32_t n) { progress.Post('t', n); }, [&](std::int32_t n) { progress.Post('d', n); });
        } catch (...) {
            ok = 0;
        }
        // Posted on both paths; without it Follow would wait forever.
        progress.Post('e', ok);
    });
    // Taken before the join, after which get_id no longer names the worker.
    workerId = worker.get_id();
    auto seen = progress.Follow();
    // Follow can return while the worker is still inside Post. The join has to come before
    // progress goes out of scope, and before its set is read without the lock.
    worker.join();
    callbackThreads = progress.callbackThreads;
    return seen;
}

TEST(Concurrency, FolderBatchOnAWorkerReportsProgressFromThatWorker) {
    TempFolder temp;
    // File i goes to folder s(i % 4), so 24 files make six in each of s0 to s3, and f5.pack lands
    // in s1. The last loop rebuilds the names in the same way.
    constexpr int Files = 24;
    for (int i = 0; i < Files; ++i)
        WriteFile(temp / "raw" / ("s" + std::to_string(i % 4)) / ("f" + std::to_string(i) + ".pack"),
                  SampleData(static_cast<std::uint32_t>(i), 2000 + 100 * i, 2));
    // 26 events in strict order: the total of 24 once, the counts 1 to 24 without a gap, then a
    // successful end.
    std::vector<std::pair<char, std::int32_t>> expected{{'t', Files}};
    for (int i = 1; i <= Files; ++i) expected.emplace_back('d', i);
    expected.emplace_back('e', 1);

    // Compression has to go first, since its output folder is the input of the decompression.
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
        // A callback made from a helper thread of the batch would add a second id here.
        EXPECT_EQ(callbackThreads, std::set<std::thread::id>{workerId});
    }
    for (int i = 0; i < Files; ++i) {
        const fs::path name = fs::path("s" + std::to_string(i % 4)) / ("f" + std::to_string(i) + ".pack");
        EXPECT_EQ(FirstDifference(ReadFile(temp / "back" / name), ReadFile(temp / "raw" / name)), "") << name;
    }
}

// Folders listed side by side give what one thread walking the tree gives,
// in that order (each folder's files where the folder is met), down to
// which of two broken entries is named.
TEST(Concurrency, FoldersListedSideBySideGiveTheOrderOfOneWalk) {
    TempFolder temp;
    const fs::path in = temp / "in";
    // Three levels, with files beside the folders at each level.
    for (int a = 0; a < 6; ++a) {
        const std::string top = "a" + std::to_string(a);
        for (int b = 0; b < 4; ++b) {
            // The size 100a + 10b + f differs for every file at this level (a=2, b=3, f=4 gives
            // 234 bytes), so a size listed against the wrong file shows.
            for (int f = 0; f < 5; ++f)
                WriteFile(in / top / ("b" + std::to_string(b)) / ("f" + std::to_string(f) + ".zs"),
                          std::string(static_cast<std::size_t>(100 * a + 10 * b + f), 'x'));
            WriteFile(in / top / ("g" + std::to_string(b) + ".zs"), "y");
        }
        WriteFile(in / ("t" + std::to_string(a) + ".zs"), "zz");
    }
    // Entries to be kept out of the main list: one refused by the filter, and two with the
    // temporary suffix, which belong in leftovers.
    WriteFile(in / "a1" / "left-out.txt", "");
    WriteFile(in / "a2" / "b1" / ".f9.zs.abcd1234.nirk-tmp", "");
    WriteFile(in / "a5" / ".t9.zs.wxyz0000.nirk-tmp", "");
#ifndef _WIN32
    // A pipe with a wanted suffix has to be counted as not regular instead of being listed.
    ASSERT_EQ(::mkfifo((in / "a3" / "b2" / "pipe.zs").c_str(), 0600), 0);
    // Following this link would list the 24 files of a0 a second time.
    fs::create_directory_symlink(in / "a0", in / "a4" / "b3" / "link");
    constexpr std::size_t special = 1;
#else
    constexpr std::size_t special = 0;
#endif
    // The walk of the standard library, which does not enter links.
    std::vector<std::string> walked, leftovers;
    // The order within a directory is unspecified, so the expected order is taken from a walk of
    // this very tree rather than written down.
    for (const auto& entry : fs::recursive_directory_iterator(in)) {
        const std::string name = entry.path().filename().string();
        // symlink_status looks at the entry itself, so the pipe and the folder link drop out here.
        // Leftovers pass and are split off below.
        if (!fs::is_regular_file(entry.symlink_status()) || name.ends_with(".txt")) continue;
        const std::string relative = entry.path().lexically_relative(in).generic_string();
        (name.ends_with(".nirk-tmp") ? leftovers : walked).push_back(relative);
    }
    // Each of the six top folders holds 4 * 5 f files and 4 g files, and has one t file beside it:
    // 150 in all.
    ASSERT_EQ(walked.size(), 6u * (4 * 6 + 1));

    // Accepts the .nirk-tmp names too, so setting those apart is up to the listing.
    const auto keep = [](std::string_view name) { return !name.ends_with(".txt"); };
    for (const std::size_t threads : {1, 8}) {
        // Eight threads run 20 times to give different interleavings a chance; a single thread
        // needs one run.
        for (int run = 0; run < (threads == 1 ? 1 : 20); ++run) {
            const FileSystem::Listing listing = FileSystem::ListFiles(in, true, keep, threads);
            ASSERT_EQ(listing.relative, walked) << threads << " threads, run " << run;
            ASSERT_EQ(listing.files.size(), walked.size());
            for (std::size_t i = 0; i < walked.size(); ++i) {
                // files, relative and sizes run in parallel: index i means the same file in each.
                ASSERT_EQ(listing.files[i], in / fs::path(walked[i]));
                ASSERT_EQ(listing.sizes[i], fs::file_size(listing.files[i])) << walked[i];
            }
            std::vector<std::string> left;
            for (const auto& path : listing.leftovers) left.push_back(path.lexically_relative(in).generic_string());
            ASSERT_EQ(left, leftovers);
            ASSERT_EQ(listing.notRegular, special);
            ASSERT_EQ(listing.folderLinks, special);
        }
    }

#ifndef _WIN32
    // Either dangling link can make the listing fail, and the error has to name the one a single
    // walk meets first. Directory order decides which that is, so firstMet is looked up, not
    // assumed to be the one in a1.
    const fs::path broken[] = {in / "a1" / "b2" / "broken.zs", in / "a4" / "b0" / "broken.zs"};
    for (const auto& link : broken) fs::create_symlink("missing", link);
    fs::path firstMet;
    for (const auto& entry : fs::recursive_directory_iterator(in))
        if (entry.path().filename() == "broken.zs") {
            firstMet = entry.path();
            break;
        }
    for (const std::size_t threads : {1, 8}) {
        for (int run = 0; run < (threads == 1 ? 1 : 20); ++run) {
            // Stays in place if nothing is thrown; it contains no path, so the check below then
            // fails.
            std::string message = "listed";
            try {
                FileSystem::ListFiles(in, true, keep, threads);
            } catch (const std::exception& error) {
                message = error.what();
            }
            ASSERT_NE(message.find(firstMet.string()), std::string::npos) << threads << " threads: " << message;
        }
    }
#endif
}

// Files written behind (or at once) come out whole and in order, each
// reported only once its last step went through; after a failure nothing
// more is written or reported, and what was handed over is removed.
class WriteBehind : public testing::TestWithParam<bool> {};

// The parameter selects the writer's mode, and both modes have to give the same results.
TEST_P(WriteBehind, ReportsWhatWasFinishedAndDropsWhatFollowsAFailure) {
    TempFolder temp;
    const auto folder = FileSystem::Folder::Open(temp.Path());
    FileSystem::WriteBehind writer(GetParam());
    std::vector<std::string> reported; // on this thread only
    // Passes one file of four 3000-byte pieces, 12000 bytes, through the writer. Distinct fill
    // letters make swapped or lost pieces visible in the comparison at the end.
    auto hand = [&](const std::string& name, bool failing) {
        auto file = std::make_unique<FileSystem::TemporaryFile>(folder, name, temp / name);
        for (const char fill : {'a', 'b', 'c', 'd'}) {
            // Write is given a length but no buffer, so Piece, filling and Write have to alternate
            // in this order.
            const auto piece = writer.Piece();
            std::fill_n(piece.data(), 3000, static_cast<std::uint8_t>(fill));
            writer.Write(*file, 3000);
        }
        // Ownership of the file moves to the writer, which passes it on to the last step. That
        // step commits it, or throws in place of the commit.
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
    // Both names are expected right after this call, so it may not return while a file handed over
    // before is unfinished.
    writer.Report(0);
    EXPECT_EQ(reported, (std::vector<std::string>{"one", "two"}));

    // Which call throws is left open: a failure on another thread may surface later than the
    // hand-over that caused it.
    EXPECT_THROW(
        {
            hand("three", true);
            hand("four", false);
            writer.Drain();
        },
        std::runtime_error);
    // The failure sticks: the writer also refuses to give out another piece.
    EXPECT_THROW(writer.Piece(), std::runtime_error);
    EXPECT_EQ(reported, (std::vector<std::string>{"one", "two"}));

    Bytes expected;
    for (const char fill : {'a', 'b', 'c', 'd'}) expected.insert(expected.end(), 3000, static_cast<std::uint8_t>(fill));
    // The writer is still alive here, so removing the dropped files cannot be left to its
    // destructor. Comparing the whole folder would also show a "four" that was committed after the
    // failure.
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
    // One writer serves both files, so Drain has to leave it usable for the next. The fills 'd'
    // and 's' differ, so bytes of the first file would show in the second.
    for (const bool drained : {true, false}) {
        const std::string name = drained ? "drained" : "settled";
        auto file = std::make_unique<FileSystem::TemporaryFile>(folder, name, temp / name);
        const auto piece = writer.Piece();
        std::fill_n(piece.data(), 100, static_cast<std::uint8_t>(name[0]));
        writer.Write(*file, 100);
        if (drained) writer.Drain();
        else writer.Settle();
        // Committed directly instead of through Finish, so all 100 bytes have to be in the file by
        // now.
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
    // googletest takes ownership of the environment, so nothing deletes it here. It has to be
    // added before RUN_ALL_TESTS for its set-up to run.
    testing::AddGlobalTestEnvironment(new Nirk::ZStdTool::Testing::GameEnvironment);
    return RUN_ALL_TESTS();
}
