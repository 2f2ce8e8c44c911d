/*
 * Damages the game's dictionary archive in one way per test case and checks that constructing a
 * CodecSet from it throws a CodecSetError. Each case pairs a function that breaks a freshly made
 * archive with text that the error must contain. The single test body makes the game folder,
 * breaks the archive, tries the build and reads the whole chain of messages.
 */
#include "Fixture.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/ZStdHelper/CodecSet.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

struct BrokenGame {
    const char* name;
    std::function<void(const fs::path& archive)> breakIt;
    // Matched as a substring anywhere in the message chain, so an empty text would match every
    // failure.
    std::string cause;
};

Bytes Archive(std::vector<SarcMember> members) { return CompressPlain(WriteSarc(std::move(members))); }

// The name must match a fixture member exactly; otherwise nothing is dropped and the archive stays
// whole.
std::vector<SarcMember> Without(const std::string& missing) {
    std::vector<SarcMember> members;
    for (const auto& member : FixtureDictionaries())
        if (member.name != missing) members.push_back(member);
    return members;
}

class BrokenArchive : public testing::TestWithParam<BrokenGame> {};

// The build fails with one error that names the archive, the first failure
// as its cause. (That the run then keeps that error is the front's business.)
TEST_P(BrokenArchive, FailsTheBuildNamingTheArchiveAndTheCause) {
    TempFolder temp;
    const fs::path game = MakeGameFolder(temp / "game");
    const fs::path archive = game / "Pack" / "ZsDic.pack.zs";
    // Must come before the CodecSet is built, since the constructor is what has to fail.
    GetParam().breakIt(archive);
    try {
        Helpers::CodecSet set(archive);
        FAIL() << "built";
    } catch (const CodecSetError&) {
        const std::string message = ErrorMessageChain(std::current_exception());
        // Position 0 means the chain opens with the archive's error, the cause following later.
        EXPECT_EQ(message.find("Could not load the game's dictionaries from '" + archive.string() + "'"), 0u)
            << message;
        EXPECT_NE(message.find("caused by"), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().cause), std::string::npos) << message;
    }
}

// The cases go inward layer by layer: file, zstd frame, SARC, members, dictionary content. The
// last one declares 1 << 31 = 2147483648 bytes, one more than the limit its message names.
INSTANTIATE_TEST_SUITE_P(
    Archives, BrokenArchive,
    testing::Values(
        BrokenGame{"Missing", [](const fs::path& archive) { fs::remove(archive); }, "No such file or directory"},
        BrokenGame{"Truncated", [](const fs::path& archive) { fs::resize_file(archive, fs::file_size(archive) / 2); },
                   "ends inside a frame"},
        BrokenGame{"NotZstd", [](const fs::path& archive) { WriteFile(archive, WriteSarc(FixtureDictionaries())); },
                   "Unknown frame descriptor"},
        BrokenGame{
            "NotSarc",
            [](const fs::path& archive) { WriteFile(archive, CompressPlain(ToBytes("plain text, no archive"))); },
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
                       // Index 2 has to be pack.zsdic, which the expected cause names. The first
                       // eight bytes, magic number and ID in a zstd dictionary, stay, so it is
                       // still recognised as one and fails on its tables.
                       std::fill(members[2].data.begin() + 8, members[2].data.end(), 0xFF);
                       WriteFile(archive, Archive(members));
                   },
                   "Could not load the dictionary 'pack.zsdic'"},
        BrokenGame{"DeclaresMoreThanTheLimit",
                   [](const fs::path& archive) { WriteFile(archive, ZeroFrame(std::uint64_t{1} << 31, true)); },
                   "larger than 2147483647 bytes"}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace Nirk::ZStdTool::Testing
