/*
 * Checks what happens when the dictionary archive is absent: the first use of ZStdHelper fails to
 * build its codecs, and later calls raise the very same exception object. The steps must run in
 * order: calls from eight threads, then the archive put in place, then further calls. The failure
 * lasts as long as the process, so a test that needs working codecs cannot share this program.
 */
#include "Fixture.hpp"
#include "GameEnvironment.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <thread>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

using Helpers::ZStdHelper;

// Settings name a game folder that has no dictionary archive yet.
const fs::path& Input() {
    // The eight threads may arrive here together; a function's static is initialised once, so the
    // file is written once.
    static const fs::path input = [] {
        const auto path = GameEnvironment::Root / "input.zs";
        WriteFile(path, CompressPlain(SampleData(1, 100)));
        return path;
    }();
    return input;
}

// Gives the address of the caught error, or null for another exception or none. The exception
// object lives on through keep; without it the address could dangle or be reused.
const CodecSetError* Caught(const std::function<void()>& call, std::exception_ptr& keep) {
    try {
        call();
    } catch (const CodecSetError& e) {
        keep = std::current_exception();
        return &e;
    } catch (...) {}
    return nullptr;
}

TEST(CodecSetFailure, IsOneErrorRaisedAgainByEveryLaterCall) {
    std::vector<const CodecSetError*> seen(8, nullptr);
    std::vector<std::exception_ptr> keep(8);
    std::latch start(8);
    std::vector<std::thread> threads;
    // Several threads ask at once: the build runs once and all see its failure.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[static_cast<std::size_t>(i)] =
                Caught([] { ZStdHelper::Decompress(Input()); }, keep[static_cast<std::size_t>(i)]);
        });
    for (auto& thread : threads) thread.join();
    for (auto* error : seen) {
        // Null is ruled out first, or eight null pointers would pass as equal.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error, seen.front()) << "the very same error object";
    }
    const std::string text = ErrorMessageChain(keep.front());
    EXPECT_NE(text.find((GameEnvironment::Game / "Pack" / "ZsDic.pack.zs").string()), std::string::npos) << text;
    EXPECT_NE(text.find("caused by"), std::string::npos) << text;

    // Putting the archive in place later changes nothing in this run.
    MakeGameFolder(GameEnvironment::Game);
    std::exception_ptr later;
    EXPECT_EQ(Caught([] { ZStdHelper::Compress(Input()); }, later), seen.front());

    // Folder operations fail before they list anything or count.
    bool counted = false;
    EXPECT_EQ(Caught(
                  [&] {
                      // If the missing folder were looked at first, another error would come and
                      // Caught would give null.
                      ZStdHelper::DecompressFolder(fs::path("/nonexistent"), "/tmp/x", true,
                                                   [&](std::int32_t) { counted = true; });
                  },
                  later),
              seen.front());
    EXPECT_FALSE(counted);
}

} // namespace
} // namespace Nirk::ZStdTool::Testing

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new Nirk::ZStdTool::Testing::GameEnvironment(false));
    return RUN_ALL_TESTS();
}
