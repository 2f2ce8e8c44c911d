/*
 * Builds test data in memory and puts it on disk. Seeded generators give repeatable bytes, those
 * bytes train or finalise zstd dictionaries, and the dictionaries are packed into a SARC archive,
 * compressed without a dictionary and written below a game folder. The flavour number ties the
 * steps together: it picks the vocabulary, the record shape and the dictionary name, so samples
 * compress well with the dictionary of their own flavour. The trained set is kept for the life of
 * the process, and library errors become exceptions.
 */
#include "Fixture.hpp"

#include "App/App.hpp"
#include "ChildProcess.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"

#include <nlohmann/json.hpp>

#include <zdict.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {

namespace {

// zstd returns sizes and error codes in the same size_t, so a result has to pass through here
// before it is used as a length.
void Check(std::size_t result, const char* what) {
    if (ZSTD_isError(result)) throw std::runtime_error(std::string(what) + ": " + ZSTD_getErrorName(result));
}

// Makes 600 words of 3 to 11 letters. The three alphabets differ, so text built from different
// flavours shares few substrings.
std::vector<std::string> Vocabulary(std::mt19937& random, int flavour) {
    static const char* const alphabets[] = {"aeioulmnrst", "bcdfghkpqvwxyz", "0123456789abcdef"};
    const std::string letters = alphabets[flavour % 3];
    std::vector<std::string> words(600);
    for (auto& word : words) {
        const int length = 3 + static_cast<int>(random() % 9);
        for (int i = 0; i < length; ++i) word += letters[random() % letters.size()];
    }
    return words;
}

// Overwrites two bytes that must already exist. 0xFEFF becomes FF FE when little and FE FF
// otherwise.
void Put16(Bytes& out, std::size_t at, std::uint16_t value, bool little) {
    out[at + (little ? 0 : 1)] = static_cast<std::uint8_t>(value);
    out[at + (little ? 1 : 0)] = static_cast<std::uint8_t>(value >> 8);
}

// Byte i of the value, counted from the low end, goes to position i or 3 - i: 0x11CF7C38 is stored
// as 38 7C CF 11 when little, and as 11 CF 7C 38 when not.
void Put32(Bytes& out, std::size_t at, std::uint32_t value, bool little) {
    for (int i = 0; i < 4; ++i) out[at + (little ? i : 3 - i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Pads with zeros counted from the start of the buffer, and adds nothing when the size is already
// a multiple.
void Align(Bytes& out, std::size_t alignment) {
    while (out.size() % alignment) out.push_back(0);
}

} // namespace

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string ToText(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Returns an empty string for equal buffers, so a test can compare the result with "". When one
// buffer is a prefix of the other, the position is the shorter length: sizes 3 and 5 with equal
// beginnings report byte 3.
std::string FirstDifference(std::span<const std::uint8_t> actual, std::span<const std::uint8_t> expected) {
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (mismatch.first == actual.end() && mismatch.second == expected.end()) return "";
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at byte " + std::to_string(mismatch.first - actual.begin());
}

Bytes ReadFile(const fs::path& path) {
    // Opening at the end lets tellg give the size, so the buffer is allocated once; the read then
    // needs the seek back to 0.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A read that ends early sets the fail bit, so a file that shrank in between throws instead of
    // returning a zero-filled tail.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void WriteFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also ends here, since it leaves the stream in a failed state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// ToBytes yields a vector, which converts to a span and not to a string_view, so this reaches the
// other overload and does not call itself.
void WriteFile(const fs::path& path, std::string_view text) { WriteFile(path, ToBytes(text)); }

Bytes SampleData(std::uint32_t seed, std::size_t size, int flavour) {
    // The vocabulary has a generator of its own, seeded by flavour alone. Every seed of a flavour
    // therefore draws on the same words, which gives a trained dictionary something to match in
    // samples it has not seen.
    std::mt19937 words(1000 + static_cast<std::uint32_t>(flavour));
    const auto vocabulary = Vocabulary(words, flavour);
    std::mt19937 random(seed * 7919u + static_cast<std::uint32_t>(flavour));
    std::string text;
    // The loop may overshoot by part of one record; the extra 64 bytes hold the longest one, so
    // the text does not reallocate.
    text.reserve(size + 64);
    while (text.size() < size) {
        switch (flavour % 3) {
        case 0: // prose-like records
            text += vocabulary[random() % vocabulary.size()];
            text += random() % 9 ? ' ' : '\n';
            break;
        case 1: // map entries with coordinates
            text += "{\"Name\":\"" + vocabulary[random() % vocabulary.size()] + "\",\"Pos\":[" +
                    std::to_string(random() % 100000) + "," + std::to_string(random() % 1000) + "]}\n";
            break;
        default: // binary records with a header and noise
            text += "PK";
            for (int i = 0; i < 6; ++i) text += static_cast<char>(random() % 256);
            text += vocabulary[random() % vocabulary.size()];
            break;
        }
    }
    // Cuts the last record wherever the size falls, so the data may end inside a word or a JSON
    // entry.
    text.resize(size);
    return ToBytes(text);
}

Bytes VariedData(std::uint32_t seed, std::size_t size) {
    std::mt19937 random(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        // The first 64 bytes are literals, so that repeats have something to copy; after that
        // about one step in three is a literal run.
        if (out.size() < 64 || random() % 3 == 0) {
            const std::size_t run = 1 + random() % 24;
            // The upper limit is itself random, from 64 to 255, so low byte values are more
            // frequent and the literals can still be entropy coded.
            for (std::size_t i = 0; i < run; ++i)
                out.push_back(static_cast<std::uint8_t>(random() % (64 + random() % 192)));
        } else {
            // Half of the repeats look back at most 4 KiB, the others up to 1 MiB. The cap at the
            // current size keeps the start index from going below zero.
            const std::size_t reach = std::min<std::size_t>(out.size(), random() % 2 ? 4096 : 1u << 20);
            const std::size_t from = out.size() - 1 - random() % reach;
            // Three lengths in four are 3 to 18 bytes, the rest 3 to 202.
            const std::size_t length = 3 + random() % (random() % 4 ? 16 : 200);
            // Copies byte by byte because source and target may overlap: starting at the last byte
            // with length 5 repeats that byte five times.
            for (std::size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
        }
    }
    out.resize(size);
    return out;
}

// Also the default of SarcMember::hash, so creating a member with an unlisted name and no hash
// throws at that point, before any archive is written.
std::uint32_t KnownNameHash(std::string_view name) {
    static const std::pair<std::string_view, std::uint32_t> known[] = {
        {"zs.zsdic", 0x11CF7C38},
        {"bcett.byml.zsdic", 0x167B2B67},
        {"pack.zsdic", 0x78F00AF6},
        {"other.bin", 0x8A668CD9},
        {"a", 0x61},
    };
    for (const auto& [knownName, hash] : known)
        if (knownName == name) return hash;
    throw std::invalid_argument("no known SARC hash for '" + std::string(name) + "': give it with the member");
}

// Appends names and data first and fills in the headers last, when the offsets and the total size
// are known. The order is SARC header (0x14 bytes), SFAT header (0x0C), one 0x10-byte entry per
// member, SFNT header (8), names, then data. The member count must fit in 16 bits.
Bytes WriteSarc(std::vector<SarcMember> members, bool little, std::uint32_t multiplier) {
    // Being stable, the sort keeps members with equal hashes in the caller's order, and it places
    // them side by side as the collision count below requires.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.hash < b.hash; });
    Bytes names;
    std::vector<std::uint32_t> nameOffsets;
    for (const auto& member : members) {
        nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
        names.insert(names.end(), member.name.begin(), member.name.end());
        names.push_back(0);
        // Entries store name offsets in units of 4 bytes, so each name has to start on a multiple
        // of 4.
        Align(names, 4);
    }
    // Zero-filled, so reserved fields that are not written below stay 0.
    Bytes out(0x14 + 0x0C + members.size() * 0x10 + 0x08, 0);
    out.insert(out.end(), names.begin(), names.end());
    // Data starts on a multiple of 0x80. For the three fixture dictionaries the tables take 88
    // bytes and the padded names 44, so 132 is rounded up to 256.
    Align(out, 0x80);
    const std::size_t dataOffset = out.size();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (const auto& member : members) {
        // The data area starts on a multiple of 0x80, so aligning the absolute position also
        // aligns the stored offset, which is relative to that area.
        Align(out, 8);
        const auto begin = static_cast<std::uint32_t>(out.size() - dataOffset);
        out.insert(out.end(), member.data.begin(), member.data.end());
        ranges.emplace_back(begin, static_cast<std::uint32_t>(out.size() - dataOffset));
    }

    std::copy_n("SARC", 4, out.begin());
    Put16(out, 0x04, 0x14, little);
    // The byte-order mark, written in the archive's own order, is what tells a reader which order
    // the other fields use.
    Put16(out, 0x06, 0xFEFF, little);
    Put32(out, 0x08, static_cast<std::uint32_t>(out.size()), little);
    Put32(out, 0x0C, static_cast<std::uint32_t>(dataOffset), little);
    Put16(out, 0x10, 0x0100, little);
    std::copy_n("SFAT", 4, out.begin() + 0x14);
    Put16(out, 0x18, 0x0C, little);
    Put16(out, 0x1A, static_cast<std::uint16_t>(members.size()), little);
    Put32(out, 0x1C, multiplier, little);
    std::uint32_t shared = 0; // entries before this one with the same hash
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::size_t at = 0x20 + i * 0x10;
        shared = i > 0 && members[i].hash == members[i - 1].hash ? shared + 1 : 0;
        Put32(out, at, members[i].hash, little);
        // The top byte numbers entries of equal hash from 1, the low bits hold the name offset
        // divided by 4. The second of two equal hashes with its name at offset 12 gets 0x02000003.
        Put32(out, at + 4, (shared + 1) << 24 | (nameOffsets[i] / 4), little);
        Put32(out, at + 8, ranges[i].first, little);
        Put32(out, at + 12, ranges[i].second, little);
    }
    const std::size_t sfnt = 0x20 + members.size() * 0x10;
    std::copy_n("SFNT", 4, out.begin() + static_cast<std::ptrdiff_t>(sfnt));
    Put16(out, sfnt + 4, 0x08, little);
    return out;
}

namespace {
// Compresses with a context set up by the caller, and frees it.
Bytes CompressAndFree(ZSTD_CCtx* context, std::span<const std::uint8_t> data) {
    // The bound covers incompressible input, so one call has enough room for the whole frame.
    Bytes out(ZSTD_compressBound(data.size()));
    const std::size_t size = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
    // Freed before the check, which may throw; the size or error code is already held in a local.
    ZSTD_freeCCtx(context);
    Check(size, "compress");
    out.resize(size);
    return out;
}
} // namespace

Bytes CompressPlain(std::span<const std::uint8_t> data, bool declareSize) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // Without the flag the header leaves the size out, so a reader learns the length by decoding.
    Check(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, declareSize ? 1 : 0), "content size flag");
    return CompressAndFree(context, data);
}

Bytes CompressWithDictionary(std::span<const std::uint8_t> data, std::span<const std::uint8_t> dictionary, int level) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    Check(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level), "level");
    Check(ZSTD_CCtx_loadDictionary(context, dictionary.data(), dictionary.size()), "dictionary");
    return CompressAndFree(context, data);
}

Bytes ZeroFrame(std::uint64_t size, bool declareSize) {
    constexpr std::uint32_t blockSize = 128 * 1024;
    Bytes out = {0x28, 0xB5, 0x2F, 0xFD};
    // Frame header: an 8-byte content size or none, and a 128 KiB window.
    out.push_back(declareSize ? 0xC0 : 0x00);
    // Window exponent 7 and mantissa 0, which means 2^(10 + 7) bytes, or 128 KiB, the size of a
    // full block here.
    out.push_back(0x38);
    if (declareSize)
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    std::uint64_t left = size;
    // Runs at least once, so size 0 still gets the last block a frame must have. A full last block
    // has the header 131072 << 3 | 2 | 1 = 0x100003, stored as 03 00 10. A declared 1 MiB frame is
    // 14 header bytes and 8 blocks of 4 bytes, 46 in all.
    do {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, blockSize));
        left -= length;
        // Block header: last-block bit, type 1 (one byte repeated), regenerated size.
        const std::uint32_t header = (left == 0 ? 1u : 0u) | 1u << 1 | length << 3;
        for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(header >> (8 * i)));
        out.push_back(0);
    } while (left > 0);
    return out;
}

std::uint32_t DictionaryId(std::span<const std::uint8_t> dictionary) {
    return ZSTD_getDictID_fromDict(dictionary.data(), dictionary.size());
}

std::uint32_t FrameDictionaryId(std::span<const std::uint8_t> frame) {
    return ZSTD_getDictID_fromFrame(frame.data(), frame.size());
}

namespace {

// Indexed by flavour, so the order here decides which family of samples each dictionary is made
// from.
const char* const DictionaryNames[] = {"zs.zsdic", "bcett.byml.zsdic", "pack.zsdic"};

// Samples of one family to train or finalise a dictionary with: `count` of
// them, from `base` bytes up to `base + spread`.
struct Samples {
    // The samples end to end with no separator; `sizes` gives their lengths in the same order and
    // must add up to this size, as ZDICT walks the buffer by them.
    Bytes bytes;
    std::vector<std::size_t> sizes;
};

// Sample i uses seed i and a length that steps by 37 and wraps at `spread`, which must not be 0.
// With base 256 and spread 768, sample 1 has 293 bytes and sample 21 has 256 + 777 % 768 = 265.
Samples MakeSamples(int flavour, std::uint32_t count, std::size_t base, std::size_t spread) {
    Samples samples;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto sample = SampleData(i, base + (i * 37) % spread, flavour);
        samples.bytes.insert(samples.bytes.end(), sample.begin(), sample.end());
        samples.sizes.push_back(sample.size());
    }
    return samples;
}

} // namespace

const std::vector<SarcMember>& FixtureDictionaries() {
    // Initialised on first use, with concurrent callers waiting; if training throws, the next call
    // tries again. References to the result stay valid until the process exits.
    static const std::vector<SarcMember> dictionaries = [] {
        std::vector<SarcMember> trained;
        for (int flavour = 0; flavour < 3; ++flavour) {
            const Samples samples = MakeSamples(flavour, 300, 256, 768);
            Bytes dictionary(8 * 1024);
            const std::size_t size =
                ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), samples.bytes.data(), samples.sizes.data(),
                                      static_cast<unsigned>(samples.sizes.size()));
            if (ZDICT_isError(size)) throw std::runtime_error(std::string("train: ") + ZDICT_getErrorName(size));
            dictionary.resize(size);
            // No hash is given, so KnownNameHash supplies it from the name.
            trained.push_back({DictionaryNames[flavour], std::move(dictionary)});
        }
        return trained;
    }();
    return dictionaries;
}

const Bytes& FixtureDictionary(std::string_view name) {
    for (const auto& member : FixtureDictionaries())
        if (member.name == name) return member.data;
    throw std::invalid_argument("no fixture dictionary " + std::string(name));
}

std::vector<SarcMember> LargeDictionaries(std::size_t size) {
    std::vector<SarcMember> made;
    for (int flavour = 0; flavour < 3; ++flavour) {
        const Samples samples = MakeSamples(flavour, 2000, 512, 4096);
        // Seeds from 7000 up lie outside the sample seeds 0 to 1999, so the content is not a copy
        // of a sample.
        const Bytes content = SampleData(7000 + static_cast<std::uint32_t>(flavour), size, flavour);
        // The extra 64 KiB leaves room for the dictionary header and entropy tables in front of
        // the content.
        Bytes dictionary(size + 64 * 1024);
        ZDICT_params_t params{};
        params.compressionLevel = 16;
        // A fixed ID per flavour keeps the three apart and lets a frame be matched to its
        // dictionary.
        params.dictID = 0x4E000000u + static_cast<unsigned>(flavour);
        const std::size_t length = ZDICT_finalizeDictionary(dictionary.data(), dictionary.size(), content.data(),
                                                            content.size(), samples.bytes.data(), samples.sizes.data(),
                                                            static_cast<unsigned>(samples.sizes.size()), params);
        if (ZDICT_isError(length)) throw std::runtime_error(std::string("finalize: ") + ZDICT_getErrorName(length));
        dictionary.resize(length);
        made.push_back({DictionaryNames[flavour], std::move(dictionary)});
    }
    return made;
}

fs::path MakeGameFolder(const fs::path& folder) { return MakeGameFolder(folder, FixtureDictionaries()); }

fs::path MakeGameFolder(const fs::path& folder, const std::vector<SarcMember>& dictionaries) {
    // Compressed without a dictionary, because the dictionaries are inside and a reader has none
    // before it opens this archive.
    WriteFile(folder / "Pack" / "ZsDic.pack.zs", CompressPlain(WriteSarc(dictionaries)));
    for (const auto& member : dictionaries) WriteFile(folder / "dictionaries" / member.name, member.data);
    return folder;
}

// Copies the UTF-8 bytes from char8_t to char; path::string() could use another encoding on
// Windows.
std::string Utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string SettingsDocument(const fs::path& game) {
    // dump() adds the quotes and escapes backslashes, so C:\g is written as "C:\\g".
    return "{\"GamePath\":" + nlohmann::json(Utf8(game)).dump() + "}";
}

fs::path WriteSettings(const fs::path& data, const fs::path& game) {
    const fs::path settings = data / "Nirk" / "config.json";
    WriteFile(settings, SettingsDocument(game));
    return settings;
}

fs::path UseSettingsNaming(const fs::path& data, const fs::path& game) {
    const fs::path settings = WriteSettings(data, game);
    SetEnvironment(DataHomeVariable, Utf8(data));
    Helpers::ZStdHelper::SetArchiveLocator(&App::DictionaryArchivePath);
    return settings;
}

TempFolder::TempFolder() : TempFolder(fs::temp_directory_path()) {}

TempFolder::TempFolder(const fs::path& parent) {
    // Made by name, so that no two processes or threads share one.
    std::random_device seed;
    // The clock is mixed in because random_device may repeat its values on some platforms.
    std::mt19937_64 random(seed() ^
                           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path = parent / ("nirk-test-" + std::to_string(random() % 1000000000000));
        // Creation is the test for a free name: false means the folder exists and another number
        // is tried, so no gap opens between checking and creating. Other errors, such as a missing
        // parent, throw at once.
        if (fs::create_directory(path)) {
            _path = path;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor; what
    // could not be removed stays on disk.
    std::error_code ignored;
    fs::remove_all(_path, ignored);
}

} // namespace Nirk::ZStdTool::Testing
