/*
 * Checks that the settings and the codec set are read from disk once even when eight threads ask
 * at the same moment. OpenCounter watches both files through inotify, OnThreadsAtOnce releases the
 * threads together, and the opens are counted afterwards. Nothing in the process may load either
 * file before the watches stand, since that load would escape the count.
 */
#include "Fixture.hpp"
#include "GameEnvironment.hpp"
#include "App/App.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <latch>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

using Helpers::ZStdHelper;

// Counts how often files are opened, by anyone, from now on.
class OpenCounter {
public:
    // Non-blocking, so that Counts can stop at an empty queue instead of waiting for the next
    // open.
    explicit OpenCounter(const std::vector<fs::path>& files) : _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const auto& file : files) {
            const int watch = _fd < 0 ? -1 : ::inotify_add_watch(_fd, file.c_str(), IN_OPEN);
            // One failed watch makes this false for good, and the test then stops at Ready instead
            // of trusting a count that misses a file.
            _ready = _ready && watch >= 0;
            _watches[watch] = file;
        }
    }
    ~OpenCounter() {
        if (_fd >= 0) ::close(_fd);
    }
    bool Ready() const { return _fd >= 0 && _ready; }
    // Takes the queued events out, so a second call would count only later opens. A file that was
    // not opened has no entry.
    std::map<fs::path, int> Counts() {
        std::map<fs::path, int> counts;
        alignas(inotify_event) char buffer[4096];
        // read gives whole events, and -1 once the queue is empty, which ends the loop. Each event
        // is a fixed header followed by len bytes, hence the step to the next one.
        for (ssize_t size; (size = ::read(_fd, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + size;
                 at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                ++counts[_watches[reinterpret_cast<inotify_event*>(at)->wd]];
        return counts;
    }

private:
    int _fd;
    bool _ready = true;
    // Maps the watch descriptor, which is all an event carries to identify its file, back to the
    // path.
    std::map<int, fs::path> _watches;
};

// Holds count threads at the latch until the last has arrived, then runs body with the indices 0
// to count - 1. An exception leaving body would end the process.
void OnThreadsAtOnce(int count, const std::function<void(int)>& body) {
    std::latch start(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            body(i);
        });
    for (auto& thread : threads) thread.join();
}

// Runs first: the settings and the codec set are still unloaded.
TEST(Concurrency, SettingsAndCodecSetAreMadeOnceWhileThreadsAsk) {
    const fs::path archive = GameEnvironment::Game / "Pack" / "ZsDic.pack.zs";
    // Has to stand before the first App::Config call below.
    OpenCounter opens({GameEnvironment::Settings, archive});
    ASSERT_TRUE(opens.Ready()) << "inotify is not available";
    constexpr int Threads = 8;

    std::vector<const NirkConfig*> records(Threads);
    // Each thread writes only its own slot, so the vector needs no lock. Equal addresses then show
    // that all threads got the same record.
    OnThreadsAtOnce(Threads, [&](int i) { records[static_cast<std::size_t>(i)] = &App::Config(); });
    for (const auto* record : records) EXPECT_EQ(record, records.front());
    EXPECT_EQ(records.front()->GamePath, GameEnvironment::Game.string());

    // Empty batches build the set and then use no context, so the threads
    // share nothing but the build.
    TempFolder temp;
    // -1 marks a callback that was never made, as distinct from the expected total of 0 for an
    // empty folder.
    std::vector<std::int32_t> totals(Threads, -1);
    std::vector<std::string> failures(Threads);
    OnThreadsAtOnce(Threads, [&](int i) {
        const auto in = temp / ("empty" + std::to_string(i));
        fs::create_directories(in);
        try {
            ZStdHelper::DecompressFolder(in, temp / "out", true,
                                         [&](std::int32_t n) { totals[static_cast<std::size_t>(i)] = n; });
        } catch (const std::exception& e) {
            failures[static_cast<std::size_t>(i)] = e.what();
        }
    });
    for (int i = 0; i < Threads; ++i) {
        EXPECT_EQ(failures[static_cast<std::size_t>(i)], "");
        EXPECT_EQ(totals[static_cast<std::size_t>(i)], 0);
    }
    // Taken before the round trip below, which could otherwise add opens of its own.
    const auto counts = opens.Counts();
    // A missing entry counts as 0, so a file that was never opened fails just as one opened twice
    // does.
    EXPECT_EQ(counts.count(GameEnvironment::Settings) ? counts.at(GameEnvironment::Settings) : 0, 1);
    EXPECT_EQ(counts.count(archive) ? counts.at(archive) : 0, 1);

    // And the set that was built works.
    WriteFile(temp / "x.pack", SampleData(3, 5000, 2));
    WriteFile(temp / "x.pack.zs", ZStdHelper::Compress(temp / "x.pack"));
    EXPECT_EQ(ToText(ZStdHelper::Decompress(temp / "x.pack.zs")), ToText(SampleData(3, 5000, 2)));
}

} // namespace
} // namespace Nirk::ZStdTool::Testing

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new Nirk::ZStdTool::Testing::GameEnvironment);
    return RUN_ALL_TESTS();
}
