/*
 * Checks that a settings save which fails part-way through writing raises IoError, keeps the
 * earlier file as it was and leaves no second file beside it.
 */
#include "ChildProcess.hpp"
#include "Fixture.hpp"
#include "Helpers/Error/Error.hpp"
#include "NirkConfig/NirkConfig.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

namespace Nirk::ZStdTool::Testing {
namespace {

TEST(SettingsFile, FailedSaveLeavesEarlierFileIntact) {
    TempFolder temp;
    const auto file = temp / "config.json";
    const std::string earlier = R"({"GamePath":"earlier"})";
    WriteFile(file, earlier);
    // The save runs in a forked child because the size limit covers the whole process and lowers
    // the hard limit too, so in the parent it would break later file writes.
    const int status = RunForked([&] {
        // Room for less than the new document: the write fails part-way.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{10, 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        NirkConfig config;
        config.GamePath = "a path long enough to pass the file size limit";
        try {
            config.Save(file);
        } catch (const IoError&) {
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(status, 0) << "the save must fail with an IoError";
    EXPECT_EQ(ToText(ReadFile(file)), earlier);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.Path()), {}), 1) << "temporary file left";
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
