/*
 * Tests CodecSet against a fixture game folder: which dictionary a file name selects, what the
 * errors say, whether frames equal those of the zstd command, and how folder batches count, fail,
 * stop and share work between jobs. The tests use one CodecSet, built on first use, while each
 * test makes a temporary folder of its own. Many batch tests pack a raw tree, convert it and
 * compare the result with the raw files. Recorders catch the batch's callbacks, so that reported
 * counts can be checked against the files found on disk.
 */
#include "Fixture.hpp"
#include "ZstdCommand.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/ZStdHelper/CodecSet.hpp"

#include <gtest/gtest.h>

// For the experimental parameter that forces loading the dictionary.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

using Helpers::BatchOptions;
using Helpers::BatchStep;
using Helpers::BatchTotals;
using Helpers::CodecSet;

// One set for the whole file, built from a fixture game folder.
struct Game {
    // The order of these members matters: each initialiser uses the one before it. Destruction
    // runs the other way, so the set goes before the folder it was built from.
    TempFolder root;
    fs::path folder = MakeGameFolder(root / "game");
    CodecSet set{folder / "Pack" / "ZsDic.pack.zs"};
};

// Built by the first test that asks and kept until the process ends, so state left in the set by
// one test is there for the next.
Game& TheGame() {
    static Game game;
    return game;
}

CodecSet& Set() { return TheGame().set; }

BatchOptions Recursive(bool recursive = true) {
    BatchOptions options;
    options.recursive = recursive;
    return options;
}

std::string Text(const ByteBuffer& buffer) { return std::string(buffer.view()); }

struct NamedCase {
    const char* fileName;
    const char* dictionary;
};

class DecompressChoosesDictionary : public testing::TestWithParam<NamedCase> {};

// Writes a frame made with the expected dictionary, reads it back, then puts frames of the other
// dictionaries under the same name. Only the content changes in the second half, so the failures
// show that the set does not pick the dictionary by looking into the frame.
TEST_P(DecompressChoosesDictionary, ByEndOfPathWithExactCase) {
    TempFolder temp;
    const Bytes data = SampleData(11, 20000, 1);
    const auto file = temp / GetParam().fileName;
    WriteFile(file, CompressWithDictionary(data, FixtureDictionary(GetParam().dictionary)));
    EXPECT_EQ(Text(Set().Decompress(file)), ToText(data));
    // Any other dictionary fails: the choice really was made by the name.
    for (const auto& other : FixtureDictionaries()) {
        if (other.name == GetParam().dictionary) continue;
        WriteFile(file, CompressWithDictionary(data, other.data));
        EXPECT_THROW(Set().Decompress(file), ZStdError) << other.name;
    }
}

// The two special endings count with their leading dot and in lower case; whatever else comes gets
// "zs.zsdic". So "backpack.zs" falls through for want of the dot, and "a.bin" is accepted although
// it does not end in ".zs" at all.
INSTANTIATE_TEST_SUITE_P(Names, DecompressChoosesDictionary,
                         testing::Values(NamedCase{"a.bcett.byml.zs", "bcett.byml.zsdic"},
                                         NamedCase{"a.pack.zs", "pack.zsdic"}, NamedCase{"a.zs", "zs.zsdic"},
                                         NamedCase{"a.bin", "zs.zsdic"}, NamedCase{"A.PACK.ZS", "zs.zsdic"},
                                         NamedCase{"a.Pack.zs", "zs.zsdic"}, NamedCase{"a.BCETT.BYML.zs", "zs.zsdic"},
                                         // Neither ".bcett.byml.zs" nor ".pack.zs", for all they share.
                                         NamedCase{"x.byml.zs", "zs.zsdic"}, NamedCase{"backpack.zs", "zs.zsdic"}));

class CompressChoosesDictionary : public testing::TestWithParam<NamedCase> {};

// Here the choice is read from the dictionary ID in the frame's header, which the library writes
// when it compresses with a dictionary that has one.
TEST_P(CompressChoosesDictionary, ByEndOfPathWithExactCase) {
    TempFolder temp;
    const auto file = temp / GetParam().fileName;
    const Bytes data = SampleData(12, 30000, 2);
    WriteFile(file, data);
    const ByteBuffer frame = Set().Compress(file);
    EXPECT_EQ(FrameDictionaryId(frame), DictionaryId(FixtureDictionary(GetParam().dictionary)));
    // Back under a name of the same family gives the very bytes.
    const auto packed = fs::path(file.string() + ".zs");
    // Adding ".zs" must lead Decompress to the dictionary that Compress took. "a.pack" becomes
    // "a.pack.zs" and stays with "pack.zsdic"; "a.pack.zs" becomes "a.pack.zs.zs", which no longer
    // ends in ".pack.zs" and stays with "zs.zsdic".
    WriteFile(packed, frame);
    EXPECT_EQ(Text(Set().Decompress(packed)), ToText(data));
}

// Compress looks for the endings without ".zs", so "a.pack.zs" is an ordinary name here, while the
// same name chooses "pack.zsdic" for Decompress.
INSTANTIATE_TEST_SUITE_P(Names, CompressChoosesDictionary,
                         testing::Values(NamedCase{"a.bcett.byml", "bcett.byml.zsdic"},
                                         NamedCase{"a.pack", "pack.zsdic"}, NamedCase{"a.pack.zs", "zs.zsdic"},
                                         NamedCase{"x.txt", "zs.zsdic"}, NamedCase{"a.PACK", "zs.zsdic"},
                                         NamedCase{"backpack", "zs.zsdic"}, NamedCase{"x.byml", "zs.zsdic"}));

// The test replaces two words in these lists: "skippable" among the frames adds a skippable frame
// instead of a compressed one, and "PATH" among the expected parts becomes the quoted path of the
// file, which is known only once the temporary folder exists.
struct MismatchCase {
    const char* fileName;
    std::vector<const char*> frames;   // dictionary of each frame; "foreign" is none of the three
    std::vector<std::string> expected; // parts of the message, in order
};

Bytes ForeignDictionary() {
    // The common dictionary under another ID: valid, but not the game's.
    Bytes dictionary = FixtureDictionary("zs.zsdic");
    // In a zstd dictionary the ID follows the four bytes of magic, lowest byte first, so bytes 4
    // to 7 become 0x78, 0x56, 0x34, 0x12. In decimal the ID is 305419896, the number the "foreign"
    // case looks for in the message.
    for (int i = 0; i < 4; ++i) dictionary[4 + i] = static_cast<std::uint8_t>(0x12345678u >> (8 * i));
    return dictionary;
}

class DecompressNamesNeededDictionary : public testing::TestWithParam<MismatchCase> {};

// Joins the listed frames into one file, whose name then selects a dictionary that does not fit
// one of them. The message must name both the dictionary that was needed and the one that was
// chosen.
TEST_P(DecompressNamesNeededDictionary, InTheError) {
    TempFolder temp;
    const auto file = temp / GetParam().fileName;
    Bytes frames;
    for (const char* dictionary : GetParam().frames) {
        // Comparing with a std::string compares the text; two plain char pointers would compare
        // addresses.
        if (dictionary == std::string("skippable")) {
            // Magic 0x184D2A50, four bytes of size, the bytes themselves.
            const Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'a', 'b', 'c'};
            frames.insert(frames.end(), skippable.begin(), skippable.end());
            continue;
        }
        const Bytes frame = CompressWithDictionary(SampleData(13, 4000, 2), dictionary == std::string("foreign")
                                                                                ? ForeignDictionary()
                                                                                : FixtureDictionary(dictionary));
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    // Frames may simply follow one another in a zstd file, so an unfitting frame can stand behind
    // a good or a skippable one.
    WriteFile(file, frames);
    try {
        Set().Decompress(file);
        FAIL() << "decompressed";
    } catch (const ZStdError& e) {
        const std::string message = e.what();
        std::size_t at = 0;
        for (const auto& part : GetParam().expected) {
            // Each search begins where the previous part was found, so the parts must appear in
            // the listed order. A part that stands earlier in the message does not count.
            at = message.find(part == "PATH" ? "'" + file.string() + "'" : part, at);
            ASSERT_NE(at, std::string::npos) << part << " in: " << message;
        }
        EXPECT_NE(e.Cause(), nullptr) << "zstd's own error stays as the cause";
    }
}

// In the first case the name is in upper case, so "zs.zsdic" is chosen for a frame made with
// "pack.zsdic", and the message must also quote the ending ".pack.zs" that goes with the needed
// dictionary.
INSTANTIATE_TEST_SUITE_P(
    Frames, DecompressNamesNeededDictionary,
    testing::Values(
        MismatchCase{
            "A.PACK.ZS", {"pack.zsdic"}, {"PATH", "made with \"pack.zsdic\"", "chose \"zs.zsdic\"", "\".pack.zs\""}},
        MismatchCase{"a.bcett.byml.zs", {"zs.zsdic"}, {"PATH", "made with \"zs.zsdic\"", "chose \"bcett.byml.zsdic\""}},
        MismatchCase{"b.pack.zs", {"bcett.byml.zsdic"}, {"made with \"bcett.byml.zsdic\"", "chose \"pack.zsdic\""}},
        // The first frame fits; the second is the one to name.
        MismatchCase{"two.zs", {"zs.zsdic", "pack.zsdic"}, {"PATH", "made with \"pack.zsdic\"", "chose \"zs.zsdic\""}},
        MismatchCase{
            "skip.zs", {"skippable", "pack.zsdic"}, {"PATH", "made with \"pack.zsdic\"", "chose \"zs.zsdic\""}},
        MismatchCase{
            "c.zs", {"foreign"}, {"PATH", "(ID 305419896) that is none of the game's three", "chose \"zs.zsdic\""}}));

TEST(CodecSetDecompress, DamageWithTheRightDictionaryKeepsZstdsMessage) {
    TempFolder temp;
    Bytes frame = CompressWithDictionary(SampleData(14, 20000, 0), FixtureDictionary("zs.zsdic"));
    // A zstd frame header takes at most 18 bytes, so the first 20 keep it whole. The frame still
    // names the right dictionary and only the data after the header is spoilt.
    std::fill(frame.begin() + 20, frame.end(), 0xA5);
    WriteFile(temp / "d.zs", frame);
    try {
        Set().Decompress(temp / "d.zs");
        FAIL() << "decompressed";
    } catch (const ZStdError& e) {
        // The dictionary fits, so the message must not put the failure down to a wrong one.
        EXPECT_EQ(std::string(e.what()).find("made with"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Could not decompress '" + (temp / "d.zs").string() + "'"),
                  std::string::npos)
            << e.what();
    }
}

TEST(CodecSetCompress, MatchesTheZstdCommandAtLevel16) {
    NIRK_REQUIRE_ZSTD();
    TempFolder temp;
    const Bytes data = VariedData(3, 1536 * 1024);
    // Each name has the ending that makes the set choose the dictionary beside it; the command is
    // handed that same dictionary by path.
    for (const auto& [name, dictionary] : {std::pair{"level.bcett.byml", "bcett.byml.zsdic"},
                                           std::pair{"level.pack", "pack.zsdic"}, std::pair{"level.bin", "zs.zsdic"}}) {
        const auto file = temp / name;
        WriteFile(file, data);
        const std::string dict = (TheGame().folder / "dictionaries" / dictionary).string();
        auto command = [&](int level) {
            // The command adds a content checksum by default. With it the header flag and the end
            // of the frame would differ from frames written without one, so it is switched off.
            return RunZstd("-" + std::to_string(level) + " --no-check -D " + dict + " " + file.string());
        };
        const Bytes expected = command(16);
        EXPECT_EQ(FirstDifference(Set().Compress(file), expected), "") << name;
        // The input tells the levels apart, so a wrong level could not pass.
        for (int level : {15, 17, 19}) EXPECT_NE(FirstDifference(command(level), expected), "") << level;
    }
}

// Up to this size the zstd command writes what one call of the library does;
// past it, it splits the input into jobs. The README states the size.
TEST(CodecSetCompress, MatchesTheZstdCommandUpTo16MiB) {
    NIRK_REQUIRE_ZSTD();
    TempFolder temp;
    const auto file = temp / "large.bin";
    // That is 16,777,216 bytes, exactly at the limit and not one byte past it.
    WriteFile(file, VariedData(4, std::size_t{16} << 20));
    const std::string dict = (TheGame().folder / "dictionaries" / "zs.zsdic").string();
    EXPECT_EQ(FirstDifference(Set().Compress(file), RunZstd("-16 --no-check -D " + dict + " " + file.string())), "");
}

// Every worker shares one set of tables per dictionary; the level's
// parameters must still come out as the zstd command's at every input size:
// around the sizes where the library changes its table rows (16, 128 and
// 256 KiB with the dictionary), where it stops attaching the dictionary's
// tables (8 and 32 KiB) and where a context's own loaded dictionary would be
// loaded afresh instead (six times the dictionary). Tables sized for the
// input must give what a library context that loads the dictionary itself
// gives.
TEST(CodecSetCompress, SharedTablesMatchAContextOfItsOwnAtEverySize) {
    NIRK_REQUIRE_ZSTD();
    TempFolder temp;
    const auto& dictionary = FixtureDictionary("zs.zsdic");
    const std::string dict = (TheGame().folder / "dictionaries" / "zs.zsdic").string();
    // Compresses with a fresh context at level 16 that loads the dictionary itself. An error comes
    // back as an empty buffer, which cannot be mistaken for a result, since even empty input gives
    // a frame with a header.
    auto ownContext = [&](const Bytes& data) {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 16);
        // Makes the library load the dictionary into the context's own tables. Left to itself it
        // may attach or copy prepared tables instead, depending on the input size, and the
        // comparison would no longer be with tables made for the input.
        ZSTD_CCtx_setParameter(context, ZSTD_c_forceAttachDict, ZSTD_dictForceLoad);
        ZSTD_CCtx_loadDictionary(context, dictionary.data(), dictionary.size());
        Bytes frame(ZSTD_compressBound(data.size()));
        const std::size_t size = ZSTD_compress2(context, frame.data(), frame.size(), data.data(), data.size());
        ZSTD_freeCCtx(context);
        frame.resize(ZSTD_isError(size) ? 0 : size);
        return frame;
    };
    const std::size_t six = 6 * dictionary.size();
    // Sizes come in pairs where a limit is to be tried from both sides, such as 8,192 and 8,193
    // bytes, or one byte below and one above six times the dictionary. Zero checks that empty
    // input still gives the same frame.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{100}, std::size_t{8} << 10, (std::size_t{8} << 10) + 1, std::size_t{12} << 10,
          std::size_t{32} << 10, (std::size_t{32} << 10) + 1, std::size_t{60} << 10, std::size_t{150} << 10,
          std::size_t{300} << 10, six - 1, six + 1, std::size_t{5} << 20}) {
        const auto file = temp / ("size" + std::to_string(size) + ".bin");
        const Bytes data = VariedData(static_cast<std::uint32_t>(size), size);
        WriteFile(file, data);
        // Two references are used for each size: the default tables must match the command, and
        // the tables sized for the input must match the context above.
        EXPECT_EQ(FirstDifference(Set().Compress(file), RunZstd("-16 --no-check -D " + dict + " " + file.string())), "")
            << size;
        const Bytes expected = ownContext(data);
        // Stops here if the reference itself failed, rather than blaming the set for the
        // difference.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(FirstDifference(Set().Compress(file, Helpers::CompressionTables::Input), expected), "") << size;
    }
}

// The window a frame header asks for (RFC 8878, 3.1.1.1), read by hand.
std::uint64_t WindowSize(std::span<const std::uint8_t> frame) {
    // The descriptor follows the four bytes of magic. The frame must start with a complete header,
    // as the fields below are read at the places the descriptor gives.
    const std::uint8_t descriptor = frame[4];
    if (descriptor & 0x20) { // a single segment: the window is the content size
        const int sizeBytes[] = {1, 2, 4, 8};
        // The top two bits select the width of the content size. In a single segment the value 0
        // means one byte, not an absent field.
        const int bytes = sizeBytes[descriptor >> 6];
        // The size field stands behind the dictionary ID, whose width is 0, 1, 2 or 4 bytes for
        // the low bits 0 to 3. With descriptor 0x63 the ID takes four bytes and the size two, so
        // the size starts at byte 9.
        const std::size_t at = 5 + ((descriptor & 3) == 0 ? 0 : (descriptor & 3) == 3 ? 4 : (descriptor & 3));
        std::uint64_t size = 0;
        // The field is stored lowest byte first, so the loop starts at its last byte and shifts
        // upwards.
        for (int i = bytes - 1; i >= 0; --i) size = size << 8 | frame[at + static_cast<std::size_t>(i)];
        // The two-byte form stores the size less 256: bytes E8 03 read as 1,000 and mean 1,256.
        return bytes == 2 ? size + 256 : size;
    }
    const std::uint8_t window = frame[5];
    // The upper five bits are an exponent and the lower three count eighths of the base. A byte of
    // 0x60 gives 1 << 22, or 4 MiB; 0x61 adds one eighth and gives 4.5 MiB.
    const std::uint64_t base = std::uint64_t{1} << (10 + (window >> 3));
    return base + base / 8 * (window & 7);
}

// Tables sized for the input: still one frame with the dictionary's ID and
// no larger a window, which the zstd command decodes, and smaller than the
// default's for an input of megabytes. The context's next default
// compression is the default's again.
TEST(CodecSetCompress, TablesSizedForTheInputMakeSmallerFramesOfTheSameKind) {
    NIRK_REQUIRE_ZSTD();
    TempFolder temp;
    const auto file = temp / "map.bin";
    const Bytes data = VariedData(6, std::size_t{6} << 20);
    WriteFile(file, data);
    const ByteBuffer standard = Set().Compress(file);
    const ByteBuffer sized = Set().Compress(file, Helpers::CompressionTables::Input);
    // Asks for a gain of more than two percent: against a default frame of 1,000,000 bytes the
    // sized one must stay below 980,000.
    EXPECT_LT(sized.size(), standard.size() - standard.size() / 50) << standard.size();
    EXPECT_EQ(FrameDictionaryId(sized), DictionaryId(FixtureDictionary("zs.zsdic")));
    EXPECT_LE(WindowSize(sized), WindowSize(standard));
    // The input is 6 MiB, so a single segment would report 6 MiB here. A value of 4 MiB must come
    // from the window byte.
    EXPECT_EQ(WindowSize(standard), std::uint64_t{4} << 20);
    WriteFile(temp / "map.bin.zs", sized);
    const std::string dict = (TheGame().folder / "dictionaries" / "zs.zsdic").string();
    EXPECT_EQ(FirstDifference(RunZstd("-d -D " + dict + " " + (temp / "map.bin.zs").string()), data), "");
    // Must come after the sized compression, since it checks that the choice of tables does not
    // stick to a context that is used again.
    EXPECT_EQ(FirstDifference(Set().Compress(file), standard.span()), "");
}

// Folder batches --------------------------------------------------------------

struct Recorder {
    std::vector<std::int32_t> totals, done;
    // The callbacks hold a pointer to this recorder, so it must stay in place until the batch
    // returns. They also append without a lock, which relies on the batch calling them one at a
    // time.
    BatchOptions Options(bool recursive) {
        BatchOptions options = Recursive(recursive);
        options.setCount = [this](const BatchTotals& t) { totals.push_back(t.files); };
        options.updateCount = [this](const BatchStep& s) { done.push_back(s.done); };
        return options;
    }
    // Gives 1 to count, so 3 gives {1, 2, 3} and 0 an empty list. A match with done shows that no
    // number was missed, repeated or out of order. It uses no state of the recorder, so a
    // temporary one will do.
    std::vector<std::int32_t> Sequence(std::int32_t count) const {
        std::vector<std::int32_t> expected;
        for (std::int32_t i = 1; i <= count; ++i) expected.push_back(i);
        return expected;
    }
};

// Collects regular files only, by their path below the folder and with forward slashes, so that
// results compare alike on all platforms. A folder that does not exist counts as empty, which
// batches that fail early depend on.
std::set<std::string> FilesBelow(const fs::path& folder) {
    std::set<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(folder).generic_string());
    return files;
}

// Raw files, compressed by the batch itself into `packed`.
void MakePackedTree(const fs::path& raw, const fs::path& packed, const std::vector<std::string>& names) {
    // Seed, size and kind all depend on the index, so files differ from one another: the first has
    // 3,000 bytes, the third 4,000.
    for (std::size_t i = 0; i < names.size(); ++i)
        WriteFile(raw / names[i],
                  SampleData(static_cast<std::uint32_t>(100 + i), 3000 + i * 500, static_cast<int>(i % 3)));
    Set().CompressFolder(raw, packed, Recursive());
}

TEST(CodecSetFolder, DecompressMirrorsTreeAndReportsProgress) {
    TempFolder temp;
    MakePackedTree(temp / "raw", temp / "in", {"a", "m.bcett.byml", "sub/deeper/x.pack", "sub/y"});
    // A batch takes ".ZS" for a compressed file too and removes the ending, so the output is still
    // called "a". Compressing is stricter and skips only the exact ".zs".
    fs::rename(temp / "in" / "a.zs", temp / "in" / "a.ZS");

    Recorder recursive;
    Set().DecompressFolder(temp / "in", temp / "out", recursive.Options(true));
    EXPECT_EQ(FilesBelow(temp / "out"), (std::set<std::string>{"a", "m.bcett.byml", "sub/deeper/x.pack", "sub/y"}));
    EXPECT_EQ(recursive.totals, std::vector<std::int32_t>{4});
    EXPECT_EQ(recursive.done, recursive.Sequence(4));
    for (const auto& name : FilesBelow(temp / "raw"))
        EXPECT_EQ(FirstDifference(ReadFile(temp / "out" / name), ReadFile(temp / "raw" / name)), "") << name;

    Recorder flat;
    Set().DecompressFolder(temp / "in", temp / "flat", flat.Options(false));
    // Without recursion only the two files at the top are converted; "sub" does not even appear in
    // the output.
    EXPECT_EQ(FilesBelow(temp / "flat"), (std::set<std::string>{"a", "m.bcett.byml"}));
    EXPECT_EQ(flat.done, flat.Sequence(2));
}

TEST(CodecSetFolder, CompressSkipsExactZsAndTheDictionaryArchive) {
    TempFolder temp;
    // The names that differ from a skipped one in letter case only sit in a
    // folder of their own: on Windows they would be the same file.
    for (const char* name :
         {"a.zs", "ZsDic.pack", "case/A.ZS", "case/zsdic.pack", "ZsDic.pack.bak", "noext", ".hidden"})
        WriteFile(temp / "in" / name, SampleData(7, 100));
    Recorder recorder;
    Set().CompressFolder(temp / "in", temp / "out", recorder.Options(true));
    // The ending is added to the whole name, so "A.ZS" becomes "A.ZS.zs".
    EXPECT_EQ(FilesBelow(temp / "out"), (std::set<std::string>{"case/A.ZS.zs", "case/zsdic.pack.zs",
                                                               "ZsDic.pack.bak.zs", "noext.zs", ".hidden.zs"}));
    // Seven files went in and two were skipped; skipped files are left out of the announced total.
    EXPECT_EQ(recorder.totals, std::vector<std::int32_t>{5});
}

TEST(CodecSetFolder, EmptyBatchCountsZeroAndCreatesNothing) {
    TempFolder temp;
    // The name does not end in ".zs", so the batch passes the file over and its content never
    // causes an error.
    WriteFile(temp / "in" / "raw.txt", "not a frame");
    Recorder recorder;
    Set().DecompressFolder(temp / "in", temp / "out", recorder.Options(true));
    // The total is announced once even when it is zero, while no step follows and the output
    // folder is not made.
    EXPECT_EQ(recorder.totals, std::vector<std::int32_t>{0});
    EXPECT_TRUE(recorder.done.empty());
    EXPECT_FALSE(fs::exists(temp / "out"));
}

TEST(CodecSetFolder, OutputInsideInputIsNotConvertedAgain) {
    TempFolder temp;
    for (const char* name : {"one", "two", "three"}) WriteFile(temp / "in" / name, SampleData(8, 500));
    Recorder recorder;
    // Input and output are the same folder. The sources stay beside their results, so three files
    // become six while the total remains three.
    Set().CompressFolder(temp / "in", temp / "in", recorder.Options(true));
    EXPECT_EQ(recorder.totals, std::vector<std::int32_t>{3});
    EXPECT_EQ(FilesBelow(temp / "in"), (std::set<std::string>{"one", "two", "three", "one.zs", "two.zs", "three.zs"}));
}

TEST(CodecSetFolder, FirstFailureEndsTheBatch) {
    TempFolder temp;
    MakePackedTree(temp / "raw", temp / "in", {"f1", "f2", "f3", "f4", "f5"});
    WriteFile(temp / "in" / "f3.zs", "damaged");
    Recorder recorder;
    EXPECT_THROW(Set().DecompressFolder(temp / "in", temp / "out", recorder.Options(true)), ZStdError);
    EXPECT_EQ(recorder.totals, std::vector<std::int32_t>{5});
    // Whatever the listing order, the files done before the damaged one are
    // written and counted, and nothing after it is.
    const auto written = FilesBelow(temp / "out");
    // If the damaged file is listed first there may be no output folder at all; the empty set then
    // goes with an empty list of steps.
    EXPECT_EQ(recorder.done, recorder.Sequence(static_cast<std::int32_t>(written.size())));
    EXPECT_LT(written.size(), 5u);
    EXPECT_EQ(written.count("f3"), 0u);
}

// Outputs are committed in groups of up to 1,024: a batch over several
// groups, ending or failing, with one worker or more, leaves every file it
// counted in place with its bytes and no temporary file anywhere.
TEST(CodecSetFolder, FilesCountedAreInPlaceAcrossGroups) {
    // With 2,500 files at least three groups are needed: two full ones of 1,024 and a rest of 452.
    TempFolder temp;
    std::vector<std::string> names;
    for (int i = 0; i < 2500; ++i) names.push_back("d" + std::to_string(i % 7) + "/f" + std::to_string(i));
    for (std::size_t i = 0; i < names.size(); ++i)
        WriteFile(temp / "raw" / names[i], SampleData(static_cast<std::uint32_t>(i), 200 + i % 300));
    BatchOptions packing = Recursive();
    packing.jobs = 4;
    Set().CompressFolder(temp / "raw", temp / "in", packing);
    // The undamaged round must come first, since the damage overwrites a file in the shared input
    // and stays there.
    for (const bool damaged : {false, true}) {
        // The remainder of 1998 divided by 7 is 3, so this path replaces one of the packed files
        // and does not add a new one.
        if (damaged) WriteFile(temp / "in" / "d3" / "f1998.zs", "damaged");
        for (const unsigned jobs : {1u, 4u}) {
            // Each of the four runs gets its own folder, or files from an earlier run would be
            // counted as written by a later one.
            const fs::path out = temp / ("out" + std::to_string(jobs) + (damaged ? "d" : ""));
            Recorder recorder;
            BatchOptions options = recorder.Options(true);
            options.jobs = jobs;
            if (damaged) EXPECT_THROW(Set().DecompressFolder(temp / "in", out, options), ZStdError);
            else Set().DecompressFolder(temp / "in", out, options);
            std::set<std::string> written;
            for (const auto& entry : fs::recursive_directory_iterator(out)) {
                if (!entry.is_regular_file()) continue;
                const std::string name = entry.path().filename().string();
                // Temporary names must be gone after a failed batch as well as after a finished
                // one.
                EXPECT_FALSE(name.ends_with(".nirk-tmp")) << entry.path();
                written.insert(entry.path().lexically_relative(out).generic_string());
            }
            EXPECT_EQ(recorder.done.size(), written.size()) << "jobs " << jobs << ", damaged " << damaged;
            if (!damaged) {
                EXPECT_EQ(written.size(), names.size());
            }
            // Expects one such file in the undamaged runs and none in the damaged ones; 0u makes
            // the sum unsigned like the count it is compared with.
            EXPECT_EQ(written.count("d3/f1998"), 0u + !damaged);
            // Compares every 37th file, 68 in all, with data made afresh from the same seed and
            // size; file 37 has 237 bytes. After a failure some of them may be absent and are
            // passed over.
            for (std::size_t i = 0; i < names.size(); i += 37)
                if (written.count(names[i])) {
                    EXPECT_EQ(FirstDifference(ReadFile(out / names[i]),
                                              SampleData(static_cast<std::uint32_t>(i), 200 + i % 300)),
                              "")
                        << names[i];
                }
        }
    }
}

TEST(CodecSetFolder, OutputFolderBlockedByAFileEndsTheBatch) {
    TempFolder temp;
    WriteFile(temp / "in" / "a", SampleData(10, 500));
    WriteFile(temp / "out", "a file, not a folder");
    Recorder recorder;
    try {
        Set().CompressFolder(temp / "in", temp / "out", recorder.Options(false));
        // Unlike FAIL, this does not leave the test, so the checks below still run.
        ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("Could not create the folder '" + (temp / "out").string() + "'"),
                  std::string::npos)
            << e.what();
    }
    // The total was announced before the folder was needed, so a caller sees a count and then the
    // error, without a step between them.
    EXPECT_EQ(recorder.totals, std::vector<std::int32_t>{1});
    EXPECT_TRUE(recorder.done.empty());
    EXPECT_EQ(ToText(ReadFile(temp / "out")), "a file, not a folder");
}

TEST(CodecSetFolder, MissingInputFolderFailsBeforeCounting) {
    TempFolder temp;
    Recorder recorder;
    EXPECT_THROW(Set().CompressFolder(temp / "absent", temp / "out", recorder.Options(true)), IoError);
    // A missing input, unlike a blocked output, fails before there is anything to announce.
    EXPECT_TRUE(recorder.totals.empty());
}

TEST(CodecSetFolder, RoundTripKeepsNamesButTheDictionaryArchive) {
    TempFolder temp;
    MakePackedTree(temp / "raw", temp / "packed", {"a", "s/b.pack", "s/c.bcett.byml"});
    // Unpacked, this becomes "ZsDic.pack", which compressing skips. It is therefore the one name
    // that does not return.
    WriteFile(temp / "packed" / "ZsDic.pack.zs", CompressPlain(SampleData(9, 100)));
    Set().DecompressFolder(temp / "packed", temp / "T", Recursive());
    Set().CompressFolder(temp / "T", temp / "again", Recursive());
    auto expected = FilesBelow(temp / "packed");
    expected.erase("ZsDic.pack.zs");
    EXPECT_EQ(FilesBelow(temp / "again"), expected);
}

// Batches with several jobs ---------------------------------------------------

struct StepRecorder {
    std::vector<BatchTotals> totals;
    std::vector<BatchStep> steps;
    // Keeps whole totals and steps, not just the counts, so that bytes can be added up. As with
    // Recorder, the object must stay in place during the batch.
    BatchOptions Options(unsigned jobs) {
        BatchOptions options = Recursive();
        options.jobs = jobs;
        options.setCount = [this](const BatchTotals& t) { totals.push_back(t); };
        options.updateCount = [this](const BatchStep& s) { steps.push_back(s); };
        return options;
    }
    std::vector<std::int32_t> Done() const {
        std::vector<std::int32_t> done;
        for (const auto& step : steps) done.push_back(step.done);
        return done;
    }
};

std::uint64_t BytesBelow(const fs::path& folder) {
    std::uint64_t bytes = 0;
    for (const auto& name : FilesBelow(folder)) bytes += fs::file_size(folder / name);
    return bytes;
}

TEST(CodecSetJobs, WriteWhatOneJobWritesAndReportBytes) {
    TempFolder temp;
    // All three families, and sizes far apart so that large-first order differs from listing order.
    for (int i = 0; i < 24; ++i) {
        const char* endings[] = {"", ".bcett.byml", ".pack"};
        // Files 0, 8 and 16 have 200,000 to 216,000 bytes; the others have between 800 and 7,400.
        const std::size_t size = i % 8 == 0 ? 200000 + i * 1000 : 500 + i * 300;
        WriteFile(temp / "raw" / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i) + endings[i % 3]),
                  VariedData(static_cast<std::uint32_t>(i), size));
    }
    Set().CompressFolder(temp / "raw", temp / "one", Recursive());

    StepRecorder compress;
    Set().CompressFolder(temp / "raw", temp / "four", compress.Options(4));
    // Stops on different sets of names, since the loop below opens each name in both folders.
    ASSERT_EQ(FilesBelow(temp / "four"), FilesBelow(temp / "one"));
    for (const auto& name : FilesBelow(temp / "one"))
        EXPECT_EQ(FirstDifference(ReadFile(temp / "four" / name), ReadFile(temp / "one" / name)), "") << name;

    ASSERT_EQ(compress.totals.size(), 1u);
    EXPECT_EQ(compress.totals[0].files, 24);
    // The announced bytes are those of the input, known before anything is converted.
    EXPECT_EQ(compress.totals[0].bytes, BytesBelow(temp / "raw"));
    EXPECT_EQ(compress.Done(), Recorder{}.Sequence(24));
    std::uint64_t in = 0, out = 0;
    // Steps may come in whatever order the workers finish, so only their sums are compared with
    // the sizes on disk.
    for (const auto& step : compress.steps) in += step.bytesIn, out += step.bytesOut;
    EXPECT_EQ(in, BytesBelow(temp / "raw"));
    EXPECT_EQ(out, BytesBelow(temp / "one"));

    StepRecorder decompress;
    Set().DecompressFolder(temp / "four", temp / "back", decompress.Options(3));
    EXPECT_EQ(decompress.Done(), Recorder{}.Sequence(24));
    for (const auto& name : FilesBelow(temp / "raw"))
        EXPECT_EQ(FirstDifference(ReadFile(temp / "back" / name), ReadFile(temp / "raw" / name)), "") << name;
}

TEST(CodecSetJobs, FirstFailureStopsStartingFiles) {
    TempFolder temp;
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) names.push_back("f" + std::to_string(i));
    MakePackedTree(temp / "raw", temp / "in", names);

    // The third report fails: the worker that made it may finish the file it
    // is still writing, each other worker the file it converts and the one
    // it is still writing, and none may start another.
    StepRecorder recorder;
    auto options = recorder.Options(4);
    // Replaces the recorder's own callback. The step is stored before the throw, so the third is
    // on record too, and later steps are still recorded because only the number 3 throws.
    options.updateCount = [&](const BatchStep& step) {
        recorder.steps.push_back(step);
        if (step.done == 3) throw std::runtime_error("third");
    };
    EXPECT_THROW(Set().DecompressFolder(temp / "in", temp / "out", options), std::runtime_error);
    const auto written = FilesBelow(temp / "out");
    EXPECT_EQ(recorder.Done(), Recorder{}.Sequence(static_cast<std::int32_t>(written.size())));
    EXPECT_GE(written.size(), 3u);
    // The limit is 10 of 60 files: three reported, one more from the worker that failed, and two
    // from each of the other three.
    EXPECT_LE(written.size(), 3u + 1u + 2u * 3u);

    // A file that fails to convert is the error raised; what was finished is whole.
    WriteFile(temp / "in" / "bad.zs", VariedData(5, 1 << 20));
    StepRecorder failing;
    EXPECT_THROW(Set().DecompressFolder(temp / "in", temp / "again", failing.Options(4)), ZStdError);
    const auto again = fs::exists(temp / "again") ? FilesBelow(temp / "again") : std::set<std::string>{};
    // The bad file is 1 MiB, far larger than the rest, and may fail before anything is written. No
    // output and no steps is then a valid result.
    EXPECT_EQ(failing.Done(), Recorder{}.Sequence(static_cast<std::int32_t>(again.size())));
    EXPECT_EQ(again.count("bad"), 0u);
    for (const auto& name : again)
        EXPECT_EQ(FirstDifference(ReadFile(temp / "again" / name), ReadFile(temp / "raw" / name)), "") << name;
}

// A test goes past every failure, each worker recording its own files, and
// writes nothing.
TEST(CodecSetJobs, TestRecordsEveryFileWhateverTheJobs) {
    TempFolder temp;
    const Bytes raw = SampleData(21, 30000);
    const Bytes good = CompressWithDictionary(raw, FixtureDictionary("zs.zsdic"));
    const Bytes level5 = CompressWithDictionary(raw, FixtureDictionary("zs.zsdic"), 5);
    // The "changed" files hold the same data packed at another level. If both levels gave equal
    // bytes, nothing would set them apart from the good ones.
    ASSERT_NE(level5, good);
    using Verdict = Helpers::FileTest::Verdict;
    std::map<std::string, Verdict> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i) + ".zs";
        // Of the 40 files 10 fail, 10 are changed and 20 are good: f0 fails, f1 is changed, f2 and
        // f3 are good, and so on.
        const int kind = i % 4;
        WriteFile(temp / "in" / name, kind == 0 ? ToBytes("not a frame") : kind == 1 ? level5 : good);
        expected[name] = kind == 0 ? Verdict::Failed : kind == 1 ? Verdict::Changed : Verdict::Good;
    }
    const auto before = FilesBelow(temp.Path());
    for (const unsigned jobs : {1u, 4u}) {
        BatchOptions options = Recursive();
        options.jobs = jobs;
        const auto result = Set().Test(temp / "in", options, true);
        EXPECT_EQ(result.batch.done, 40) << jobs;
        EXPECT_FALSE(result.batch.stopped);
        ASSERT_EQ(result.outcomes.size(), result.files.size());
        for (std::size_t i = 0; i < result.files.size(); ++i) {
            // Outcomes go with files by index. The verdict is looked up by name, so the test does
            // not depend on the order of the listing.
            const std::string name = result.files[i].filename().string();
            ASSERT_TRUE(result.outcomes[i].has_value()) << name;
            EXPECT_EQ(result.outcomes[i]->verdict, expected.at(name)) << name << " with " << jobs;
            // A failure is attached exactly when the verdict is Failed; a changed file carries
            // none.
            EXPECT_EQ(result.outcomes[i]->failure != nullptr, expected.at(name) == Verdict::Failed) << name;
        }
    }
    EXPECT_EQ(FilesBelow(temp.Path()), before);
}

} // namespace
} // namespace Nirk::ZStdTool::Testing

namespace Nirk::ZStdTool::Testing {
namespace {

// Stop requests ---------------------------------------------------------------

class CodecSetStop : public testing::TestWithParam<unsigned> {};

// Asked after the second file: the worker that counted it may finish the
// file it is still writing, each other worker the file it converts and the
// one it is still writing; nothing further starts, and what was written is
// whole and counted.
TEST_P(CodecSetStop, StartsNoFurtherFileAndCountsWhatWasDone) {
    TempFolder temp;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("f" + std::to_string(i));
    MakePackedTree(temp / "raw", temp / "in", names);

    const unsigned jobs = GetParam();
    std::stop_source source;
    StepRecorder recorder;
    auto options = recorder.Options(jobs);
    options.stop = source.get_token();
    // Asks for the stop from inside the callback, on the thread that reports the second file,
    // while other workers may be busy.
    options.updateCount = [&](const BatchStep& step) {
        recorder.steps.push_back(step);
        if (step.done == 2) source.request_stop();
    };
    const auto result = Set().DecompressFolder(temp / "in", temp / "out", options);
    const auto written = FilesBelow(temp / "out");
    // A stop is not an error: the call returns normally, with the full total and the number of
    // files really done.
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.total, 40);
    EXPECT_EQ(result.done, static_cast<std::int32_t>(written.size()));
    EXPECT_EQ(recorder.Done(), Recorder{}.Sequence(result.done));
    EXPECT_GE(result.done, 2);
    // One job may finish 3 files at most, and four jobs 2 + 1 + 6, or 9.
    EXPECT_LE(result.done, static_cast<std::int32_t>(2 + 1 + 2 * (jobs - 1)));
    for (const auto& name : written)
        EXPECT_EQ(FirstDifference(ReadFile(temp / "out" / name), ReadFile(temp / "raw" / name)), "") << name;

    // Asked before the batch: it lists and counts, and converts nothing.
    std::stop_source early;
    // The stop is requested before the batch receives the token, so no worker can start a file
    // first.
    early.request_stop();
    StepRecorder none;
    auto before = none.Options(jobs);
    before.stop = early.get_token();
    const auto nothing = Set().CompressFolder(temp / "raw", temp / "none", before);
    EXPECT_TRUE(nothing.stopped);
    EXPECT_EQ(nothing.done, 0);
    EXPECT_EQ(nothing.total, 40);
    EXPECT_FALSE(fs::exists(temp / "none"));

    // Never asked, or asked once all is done: not stopped.
    std::stop_source late;
    auto after = Recursive();
    after.jobs = jobs;
    after.stop = late.get_token();
    after.updateCount = [&](const BatchStep& step) {
        // The request comes with the last file, when nothing is left to leave out. The stopped
        // flag thus tells that files were left undone, not merely that a stop was requested.
        if (step.done == 40) late.request_stop();
    };
    const auto all = Set().DecompressFolder(temp / "in", temp / "all", after);
    EXPECT_FALSE(all.stopped);
    EXPECT_EQ(all.done, 40);
}

INSTANTIATE_TEST_SUITE_P(Jobs, CodecSetStop, testing::Values(1u, 4u));

} // namespace
} // namespace Nirk::ZStdTool::Testing
