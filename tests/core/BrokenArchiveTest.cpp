#include "ChildProcess.hpp"
#include "Fixture.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

using Helpers::ZStdHelper;

// Each case builds the codec set in a child process, this very program run
// again for the one case, whose first build is its own: the parent never
// touches the set.
struct BrokenGame {
    const char* name;
    std::function<void(const fs::path& archive)> breakIt;
    std::string cause;
};

Bytes Archive(std::vector<SarcMember> members) { return CompressPlain(WriteSarc(std::move(members))); }

std::vector<SarcMember> Without(const std::string& missing) {
    std::vector<SarcMember> members;
    for (const auto& member : FixtureDictionaries())
        if (member.name != missing) members.push_back(member);
    return members;
}

enum Outcome { Same = 0, FirstDidNotFail = 2, LaterSucceeded = 3, LaterOtherError = 4, LaterOtherObject = 5, Counted = 6 };

// The first conversion fails the build; every later call of any operation
// raises that very error, also after the archive has been repaired.
int Check(const fs::path& root, const fs::path& game) {
    const fs::path input = root / "input.bin";
    std::exception_ptr first;
    try {
        ZStdHelper::Compress(input);
    } catch (const CodecSetError&) {
        first = std::current_exception();
    } catch (...) {
    }
    if (!first) return FirstDidNotFail;
    WriteFile(root / "message.txt", ErrorMessageChain(first));

    const void* firstObject = nullptr;
    try {
        std::rethrow_exception(first);
    } catch (const CodecSetError& e) {
        firstObject = &e;
    }
    MakeGameFolder(game);
    bool counted = false;
    const std::function<void()> later[] = {
        [&] { ZStdHelper::Decompress(input); },
        [&] { ZStdHelper::Compress(input); },
        [&] { ZStdHelper::DecompressFolder(root, root / "out", true, [&](std::int32_t) { counted = true; }); },
        [&] { ZStdHelper::CompressFolder(root, root / "out", true, [&](std::int32_t) { counted = true; }); },
    };
    for (const auto& call : later) {
        try {
            call();
            return LaterSucceeded;
        } catch (const CodecSetError& e) {
            if (&e != firstObject) return LaterOtherObject;
        } catch (...) {
            return LaterOtherError;
        }
    }
    return counted ? Counted : Same;
}

// Set in the child: the folder the parent prepared.
constexpr const char* ChildFolderVariable = "NIRK_TEST_CASE_FOLDER";

class BrokenArchive : public testing::TestWithParam<BrokenGame> {};

TEST_P(BrokenArchive, FailsTheBuildAndEveryLaterCallWithTheSameError) {
    if (const char* folder = std::getenv(ChildFolderVariable)) {
        const fs::path root = folder;
        EXPECT_EQ(Check(root, root / "game"), Same) << "see enum Outcome";
        return;
    }
    TempFolder temp;
    const fs::path game = MakeGameFolder(temp / "game");
    const fs::path archive = game / "Pack" / "ZsDic.pack.zs";
    WriteFile(temp / "input.bin", SampleData(1, 1000));
    WriteSettings(temp / "data", game);
    GetParam().breakIt(archive);

    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const auto child = RunChild(SelfPath(), {"--gtest_filter=" + std::string(test->test_suite_name()) + "." + test->name()},
                                {{}, {{DataHomeVariable, Utf8(temp / "data")}, {ChildFolderVariable, Utf8(temp.Path())}}});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test."), std::string::npos) << child.out;
    const std::string message = ToText(ReadFile(temp / "message.txt"));
    EXPECT_NE(message.find("Could not load the game's dictionaries from '" + archive.string() + "'"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(GetParam().cause), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(temp / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, BrokenArchive,
    testing::Values(
        BrokenGame{"Missing", [](const fs::path& archive) { fs::remove(archive); }, "No such file or directory"},
        BrokenGame{"Truncated",
                   [](const fs::path& archive) { fs::resize_file(archive, fs::file_size(archive) / 2); },
                   "ends inside a frame"},
        BrokenGame{"NotZstd", [](const fs::path& archive) { WriteFile(archive, WriteSarc(FixtureDictionaries())); },
                   "Unknown frame descriptor"},
        BrokenGame{"NotSarc", [](const fs::path& archive) { WriteFile(archive, CompressPlain(ToBytes("plain text, no archive"))); },
                   "no SARC magic"},
        BrokenGame{"NoCommonMember", [](const fs::path& archive) { WriteFile(archive, Archive(Without("zs.zsdic"))); },
                   "no member 'zs.zsdic'"},
        BrokenGame{"NoMapMember",
                   [](const fs::path& archive) { WriteFile(archive, Archive(Without("bcett.byml.zsdic"))); },
                   "no member 'bcett.byml.zsdic'"},
        BrokenGame{"NoPackMember", [](const fs::path& archive) { WriteFile(archive, Archive(Without("pack.zsdic"))); },
                   "no member 'pack.zsdic'"},
        BrokenGame{"BadDictionary",
                   [](const fs::path& archive) {
                       auto members = FixtureDictionaries();
                       std::fill(members[2].data.begin() + 8, members[2].data.end(), 0xFF);
                       WriteFile(archive, Archive(members));
                   },
                   "Could not load the dictionary 'pack.zsdic'"},
        BrokenGame{"DeclaresMoreThanTheLimit",
                   [](const fs::path& archive) { WriteFile(archive, ZeroFrame(std::uint64_t{1} << 31, true)); },
                   "larger than 2147483647 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Nirk::ZStdTool::Testing
