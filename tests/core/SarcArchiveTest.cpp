/*
 * Tests the SARC reader on archives that WriteSarc builds in memory. Sound archives check the
 * lookup by name in both byte orders, with two hash multipliers, with colliding hashes and with
 * names outside ASCII. KnownHashes supplies both the values NameHash has to give and, through
 * MembersHashedWith, the hashes stored in archives. Archives that are cut, patched or left without
 * a name terminator have to end in SarcError.
 */
#include "Fixture.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/Sarc/SarcArchive.hpp"

#include <gtest/gtest.h>

namespace Nirk::ZStdTool::Testing {
namespace {

using Sarc::SarcArchive;

// The damage table depends on this list: three entries of 16 bytes from 0x20 put the name table at
// 0x50, so adding or removing a member moves the offsets. The last member is empty, which covers a
// length of zero.
std::vector<SarcMember> ThreeMembers() {
    return {{"zs.zsdic", ToBytes("common dictionary")},
            {"bcett.byml.zsdic", ToBytes("map dictionary bytes")},
            {"pack.zsdic", ToBytes("")}};
}

// Stores the lowest byte first, so 0x11CF7C38 becomes 38 7C CF 11. There is no range check: at + 3
// has to lie inside the buffer.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

class SarcByteOrder : public testing::TestWithParam<bool> {};

TEST_P(SarcByteOrder, FetchesEveryMemberByExactName) {
    const Bytes archive = WriteSarc(ThreeMembers(), GetParam());
    const SarcArchive sarc(archive);
    EXPECT_EQ(sarc.MemberCount(), 3u);
    for (const auto& member : ThreeMembers()) EXPECT_EQ(ToText(sarc.Member(member.name)), ToText(member.data));

    // Near misses: another case, one letter short, a trailing space, and no name at all. The error
    // has to quote the name that was asked for.
    for (const char* absent : {"ZS.ZSDIC", "zs.zsdi", "zs.zsdic ", ""}) {
        try {
            (void)sarc.Member(absent);
            ADD_FAILURE() << "found '" << absent << "'";
        } catch (const SarcError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("'") + absent + "'"), std::string::npos) << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothOrders, SarcByteOrder, testing::Values(true, false),
                         [](const auto& test) { return test.param ? "LittleEndian" : "BigEndian"; });

TEST(SarcArchive, EntryWithoutStoredNameIsFoundByHash) {
    Bytes archive = WriteSarc({{"pack.zsdic", ToBytes("hashed only")}});
    // The first entry starts at 0x20 with its hash, and its name field follows at +4. Zero there
    // means no name is stored, which leaves the hash alone to find the member.
    Put32(archive, 0x20 + 4, 0);
    EXPECT_EQ(ToText(SarcArchive(archive).Member("pack.zsdic")), "hashed only");
}

// Hashes worked out by hand from the format's definition (hash = hash *
// multiplier + byte, bytes sign-extended, 32 bits), not with NameHash.
struct KnownHash {
    const char* name;
    std::uint32_t multiplier;
    std::uint32_t hash;
};
// Arithmetic wraps at 32 bits: for C3 A9 the running value after two bytes is -61 * 101 - 87 =
// -6248, and a lone FF is -1, so 0xFFFFFFFF. Both multipliers are listed for the same three names.
const KnownHash KnownHashes[] = {
    {"zs.zsdic", 0x65, 0x11CF7C38},
    {"bcett.byml.zsdic", 0x65, 0x167B2B67},
    {"pack.zsdic", 0x65, 0x78F00AF6},
    {"ab", 0x65, 0x26A7}, // 0x61 * 101 + 0x62
    {"", 0x65, 0},
    // UTF-8 C3 A9: counted as -61 and -87; unsigned bytes would give 0xF23FF213.
    {"\xC3\xA9.zsdic", 0x65, 0xBBC2DC13},
    {"\xFF", 0x65, 0xFFFFFFFF},
    // Two names that collide.
    {"hlmjls.zsdic", 0x65, 0xCE8CFEE1},
    {"wxzzqj.zsdic", 0x65, 0xCE8CFEE1},
    {"zs.zsdic", 0x1F, 0x9A27EBB0},
    {"bcett.byml.zsdic", 0x1F, 0x010A5D57},
    {"pack.zsdic", 0x1F, 0xABCA9690},
};

TEST(SarcNameHash, MatchesHashesWorkedOutByHand) {
    for (const auto& known : KnownHashes)
        EXPECT_EQ(Sarc::NameHash(known.name, known.multiplier), known.hash)
            << "'" << known.name << "' with multiplier " << known.multiplier;
}

// An archive whose writer was given these hashes: a reader that hashes or
// sorts differently from the format misses its members.
std::vector<SarcMember> MembersHashedWith(std::uint32_t multiplier, std::initializer_list<const char*> names) {
    // The data is made from the name, so a lookup that returns the wrong member shows in the
    // comparison.
    std::vector<SarcMember> members;
    for (const char* name : names)
        for (const auto& known : KnownHashes)
            if (known.multiplier == multiplier && std::string_view(known.name) == name)
                members.push_back({name, ToBytes(std::string("bytes of ") + name), known.hash});
    // A name without a row for this multiplier adds nothing above; the count makes that a failure
    // instead of a smaller archive.
    EXPECT_EQ(members.size(), names.size());
    return members;
}

TEST(SarcArchive, FindsMembersByTheArchivesOwnMultiplier) {
    // The multiplier changes both hashes and entry order: bcett.byml.zsdic comes after zs.zsdic
    // with 0x65 (167B2B67 over 11CF7C38) but before it with 0x1F (010A5D57 under 9A27EBB0). A
    // reader with a fixed multiplier would miss members.
    for (std::uint32_t multiplier : {0x65u, 0x1Fu}) {
        const auto members = MembersHashedWith(multiplier, {"zs.zsdic", "bcett.byml.zsdic", "pack.zsdic"});
        for (bool little : {true, false}) {
            const Bytes archive = WriteSarc(members, little, multiplier);
            const SarcArchive sarc(archive);
            for (const auto& member : members)
                EXPECT_EQ(ToText(sarc.Member(member.name)), ToText(member.data))
                    << member.name << ", multiplier " << multiplier << (little ? ", little" : ", big") << "-endian";
        }
    }
}

TEST(SarcArchive, FindsANameOutsideAscii) {
    // Two of these hashes have the top bit set. Compared as signed numbers they would sort before
    // 0x11CF7C38 instead of after it, and a search relying on the order would go astray.
    const auto members = MembersHashedWith(0x65, {"\xC3\xA9.zsdic", "\xFF", "zs.zsdic"});
    const Bytes archive = WriteSarc(members);
    const SarcArchive sarc(archive);
    for (const auto& member : members) EXPECT_EQ(ToText(sarc.Member(member.name)), ToText(member.data));
}

TEST(SarcArchive, MatchingHashWithAnotherNameIsNoMember) {
    const Bytes one = WriteSarc(MembersHashedWith(0x65, {"hlmjls.zsdic"}));
    EXPECT_EQ(ToText(SarcArchive(one).Member("hlmjls.zsdic")), "bytes of hlmjls.zsdic");
    // The hash is found, so only a comparison with the stored name can tell that this is another
    // member.
    EXPECT_THROW((void)SarcArchive(one).Member("wxzzqj.zsdic"), SarcError);

    // Both colliding names stored: each finds its own bytes, whichever comes first.
    for (auto names : {std::pair{"hlmjls.zsdic", "wxzzqj.zsdic"}, std::pair{"wxzzqj.zsdic", "hlmjls.zsdic"}}) {
        // Equal hashes make neighbouring entries, so the lookup has to go on to the other one when
        // the first name does not match.
        const Bytes both = WriteSarc(MembersHashedWith(0x65, {names.first, names.second}));
        const SarcArchive sarc(both);
        EXPECT_EQ(ToText(sarc.Member(names.first)), std::string("bytes of ") + names.first);
        EXPECT_EQ(ToText(sarc.Member(names.second)), std::string("bytes of ") + names.second);
    }
}

TEST(SarcArchive, EveryTruncationIsAnErrorNotARead) {
    const Bytes archive = WriteSarc(ThreeMembers());
    for (std::size_t size = 0; size < archive.size(); ++size) {
        // A copy of exactly this length, so a read past the cut leaves the vector instead of
        // finding the remaining bytes of the full archive.
        const Bytes cut(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(size));
        // Construction alone has to throw; no member is asked for.
        EXPECT_THROW(SarcArchive{cut}, SarcError) << "cut at " << size;
    }
}

struct Damage {
    const char* name;
    std::size_t offset;
    std::uint32_t value;
    int width; // 1, 2 or 4 bytes, little-endian
    // A part of the expected text, so that each row proves its own check was hit and not merely
    // some other one.
    const char* message;
};

// Each entry holds hash, name, start and end, so 0x20 to 0x2C are the fields of the first.
// HashOrder gives that one the highest hash, which puts the second out of order. The two entry
// counts sit on either side of a limit: 0x4000 is refused as too many, while 0x3FFF passes that
// check and fails for want of room.
class SarcDamage : public testing::TestWithParam<Damage> {};

TEST_P(SarcDamage, IsReportedWithWhatIsWrong) {
    Bytes archive = WriteSarc(ThreeMembers());
    const Damage& damage = GetParam();
    // The value goes in lowest byte first: 0x1234 with width 2 at 0x06 stores 34 12.
    for (int i = 0; i < damage.width; ++i)
        archive[damage.offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(damage.value >> (8 * i));
    try {
        SarcArchive sarc(archive);
        // Some damage may come to light only in a lookup, so both construction and lookups are
        // inside the try.
        for (const auto& member : ThreeMembers()) (void)sarc.Member(member.name);
        FAIL() << "no error";
    } catch (const SarcError& e) {
        EXPECT_NE(std::string(e.what()).find(damage.message), std::string::npos) << e.what();
    }
}

// Offsets: header 0x00, SFAT 0x14, entries from 0x20 (16 bytes each), SFNT at 0x50.
INSTANTIATE_TEST_SUITE_P(Fields, SarcDamage,
                         testing::Values(Damage{"Magic", 0x00, 'X', 1, "no SARC magic"},
                                         Damage{"HeaderSize", 0x04, 0x10, 2, "header size"},
                                         Damage{"ByteOrderMark", 0x06, 0x1234, 2, "byte-order mark"},
                                         Damage{"ArchiveSizePastBuffer", 0x08, 0x7FFFFFFF, 4, "only"},
                                         Damage{"DataOffsetPastEnd", 0x0C, 0x7FFFFFFF, 4, "data section offset"},
                                         Damage{"SfatMagic", 0x14, 'X', 1, "no SFAT magic"},
                                         Damage{"EntryCountTooLarge", 0x1A, 0x4000, 2, "more than the format allows"},
                                         Damage{"EntriesPastEnd", 0x1A, 0x3FFF, 2, "truncated inside the SFAT"},
                                         Damage{"NameOutsideTable", 0x24, 0x01FFFFFF, 4, "name outside the name table"},
                                         Damage{"EndBeforeStart", 0x28, 0x7FFFFFF0, 4, "ends before it starts"},
                                         Damage{"MemberPastEnd", 0x2C, 0x7FFFFFF0, 4, "past the end of the archive"},
                                         Damage{"HashOrder", 0x20, 0xFFFFFFFF, 4, "out of hash order"},
                                         Damage{"SfntMagic", 0x50, 'X', 1, "no SFNT magic"},
                                         Damage{"DataOverlapsNames", 0x0C, 0x20, 4, "overlaps the name table"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SarcArchive, UnterminatedNameIsAnError) {
    Bytes archive = WriteSarc({{"a", ToBytes("x")}});
    // The one name "a\0\0\0" sits at 0x38; fill it and the padding up to the data section.
    const std::size_t data = archive[0x0C] | archive[0x0D] << 8;
    // Overwrites the terminator and the padding, so no zero byte is left between the start of the
    // name and the data section. A reader that searched on for one would run into the member's
    // bytes.
    for (std::size_t at = 0x38; at < data; ++at) archive[at] = 'a';
    EXPECT_THROW(SarcArchive{archive}, SarcError);
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
