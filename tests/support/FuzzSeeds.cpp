/*
 * Encodes and decodes the input formats of the fuzz targets and writes a starting set of inputs
 * for each. WriteSeeds builds all seeds in memory from the fixture dictionaries and sample data,
 * then writes one file per seed into a folder per target. The command-line seeds name files from
 * CommandLineWorkFiles, so a renamed work file changes what those seeds exercise.
 */
#include "FuzzSeeds.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing::Fuzz {

namespace {

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Overwrites four existing bytes, low byte first whatever the host's order.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

Bytes DecompressInput(int context, int bound, std::span<const std::uint8_t> data) {
    Bytes input(data.size() + 1);
    // The masks keep each number inside its bits, so context 4 would wrap to 0. Context 3 with
    // bound 2 gives 3 | 2 << 2 = 0x0B: no dictionary and an output bound of 65536 bytes.
    input[0] = static_cast<std::uint8_t>((context & 3) | (bound & 7) << 2);
    std::copy(data.begin(), data.end(), input.begin() + 1);
    return input;
}

// An empty argument becomes a lone NUL, so SplitArguments gets it back. {"d", "a.zs"} takes 7
// bytes. An argument that itself contains a NUL would come back as two.
Bytes JoinArguments(const std::vector<std::string>& args) {
    Bytes joined;
    for (const auto& arg : args) {
        joined.insert(joined.end(), arg.begin(), arg.end());
        joined.push_back(0);
    }
    return joined;
}

std::vector<std::string> SplitArguments(std::span<const std::uint8_t> input) {
    std::vector<std::string> args;
    std::string current;
    for (std::uint8_t byte : input) {
        if (byte == 0) {
            args.push_back(std::move(current));
            // A moved-from string has an unspecified value; clearing it makes it empty for the
            // next argument.
            current.clear();
        } else {
            current.push_back(static_cast<char>(byte));
        }
    }
    // Takes a last argument without its NUL. Input that ends in NUL adds nothing here, so a, NUL,
    // NUL, b gives "a", "" and "b", while a, NUL gives just "a".
    if (!current.empty()) args.push_back(std::move(current));
    return args;
}

const std::vector<std::pair<std::string, Bytes>>& CommandLineWorkFiles() {
    static const std::vector<std::pair<std::string, Bytes>> files = [] {
        const auto& common = FixtureDictionary("zs.zsdic");
        // Sample flavour and dictionary are chosen to match the name: 1 for .bcett.byml, 2 for
        // .pack, 0 for the rest. `abc` is a compressed file without an extension, and `bad.zs` has
        // the extension without a frame.
        return std::vector<std::pair<std::string, Bytes>>{
            {"in.bin", SampleData(1, 2000)},
            {"a.zs", CompressWithDictionary(SampleData(2, 1500), common)},
            {"m.bcett.byml.zs", CompressWithDictionary(SampleData(3, 1500, 1), FixtureDictionary("bcett.byml.zsdic"))},
            {"p.pack.zs", CompressWithDictionary(SampleData(4, 1500, 2), FixtureDictionary("pack.zsdic"))},
            {"abc", CompressWithDictionary(SampleData(5, 800), common)},
            {"c", SampleData(6, 300)},
            {"bad.zs", ToBytes("not a zstd frame")},
            {"sub/x.pack", SampleData(7, 900, 2)},
        };
    }();
    return files;
}

void WriteSeeds(const fs::path& folder) {
    const auto& dictionaries = FixtureDictionaries();
    // Tiny contents that are no real dictionaries, one of them empty, plus a member with a name
    // outside the usual three. Each name must be one KnownNameHash lists.
    const std::vector<SarcMember> small = {{"zs.zsdic", ToBytes("common")},
                                           {"bcett.byml.zsdic", ToBytes("map")},
                                           {"pack.zsdic", ToBytes("")},
                                           {"other.bin", ToBytes("x")}};
    Bytes hashOnly = WriteSarc({{"pack.zsdic", ToBytes("hashed only")}});
    // The first entry starts at 0x20 and its second word holds the collision count and name
    // offset. Zeroing it leaves an entry that can be found by hash alone; zero reads the same in
    // both byte orders.
    Put32(hashOnly, 0x20 + 4, 0);
    const std::vector<std::pair<std::string, Bytes>> sarc = {
        {"dictionaries-le", WriteSarc(dictionaries, true)},
        {"dictionaries-be", WriteSarc(dictionaries, false)},
        {"small-le", WriteSarc(small, true)},
        {"small-be", WriteSarc(small, false)},
        {"hash-only", hashOnly},
        {"empty", WriteSarc({})},
    };

    // Raw strings pass backslashes through to the JSON parser. The seeds with a byte-order mark,
    // control whitespace or UTF-8 bytes use ordinary literals, so that the compiler turns their
    // escapes into bytes.
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"default", R"({"GamePath":""})"},
        {"windows", R"({"GamePath":"C:\\Games\\Nirk"})"},
        {"bom", "\xEF\xBB\xBF{\"GamePath\":\"g\"}"},
        {"whitespace", " \r\n\t{ \"GamePath\" : \"g\" }\n "},
        {"further", R"({"Other":[1,{"x":null},-2.5e3,true],"GamePath":"g","More":false})"},
        {"null-path", R"({"GamePath":null})"},
        {"null", "null"},
        {"escapes", R"({"GamePath":"\u00E9\uD83D\uDE00\n\"\\\/\b\f\r\t\u0026"})"},
        {"utf8", "{\"GamePath\":\"/home/j\xC3\xA9r\xC3\xB4me/\xE6\xB8\xB8\"}"},
        {"lower-case", R"({"gamepath":"g"})"},
    };

    std::vector<std::pair<std::string, Bytes>> decompress;
    // One number serves as flavour, dictionary index and context. This works because the fixture
    // names are already in ascending hash order, so WriteSarc's sorting leaves the archive in the
    // same order as this vector.
    for (int context = 0; context < 3; ++context) {
        const Bytes data = SampleData(static_cast<std::uint32_t>(20 + context), 3000, context);
        decompress.push_back(
            {"dictionary-" + std::to_string(context),
             DecompressInput(context, 0,
                             CompressWithDictionary(data, dictionaries[static_cast<std::size_t>(context)].data))});
    }
    const Bytes plain = SampleData(30, 5000);
    decompress.push_back({"plain", DecompressInput(3, 0, CompressPlain(plain))});
    decompress.push_back({"streamed", DecompressInput(3, 0, CompressPlain(plain, false))});
    // Two frames back to back, one with its size declared and one without. Together they give
    // 10000 bytes, well inside bound 2 (65536).
    decompress.push_back(
        {"concatenated", DecompressInput(3, 2, Joined({CompressPlain(plain), CompressPlain(plain, false)}))});
    // 1 MiB is above the largest bound, 262144 bytes. Here the header already shows it; in the
    // streamed seed below it comes out during decoding.
    decompress.push_back({"zeros-declared", DecompressInput(3, 0, ZeroFrame(1u << 20, true))});
    decompress.push_back({"zeros-streamed", DecompressInput(3, 0, ZeroFrame(1u << 20, false))});
    decompress.push_back({"empty-frame", DecompressInput(0, 5, CompressPlain(Bytes{}))});
    // A skippable frame: its magic number, a little-endian length of 2, then two bytes of payload
    // that decode to no output.
    decompress.push_back({"skippable", DecompressInput(3, 0, Bytes{0x50, 0x2A, 0x4D, 0x18, 2, 0, 0, 0, 'h', 'i'})});

    // Some seeds rely on what the work folder holds: `missing.zs` is not there, `sub` exists as
    // the parent of `x.pack`, and `c` is a regular file, so `c/x.zs` cannot be created below it.
    const std::vector<std::pair<std::string, std::vector<std::string>>> commandLine = {
        {"compress", {"cat", "in.bin"}},
        {"compress-out", {"compress", "in.bin", "--output", "out/sub/x.zs"}},
        {"in-place", {"compress", "in.bin", "-o", "in.bin"}},
        {"decompress", {"d", "a.zs"}},
        {"decompress-map", {"decompress", "m.bcett.byml.zs", "-o", "m"}},
        {"decompress-pack", {"d", "p.pack.zs", "-x", "y"}},
        {"no-extension", {"d", "abc"}},
        {"shell-input", {"a.zs"}},
        {"shell-command-file", {"c", "in.bin"}}, // the work folder has a file named c
        {"shell-compress", {"sub/x.pack", "-o", "ignored"}},
        {"damaged", {"d", "bad.zs", "-o", "new/bad"}},
        {"help", {"--help"}},
        {"invalid", {"C", "in.bin"}},
        {"repeated-flag", {"compress", "in.bin", "-o", "a.zs", "--output", "b.zs"}},
        {"flag-without-value", {"compress", "in.bin", "-h"}},
        {"no-letter", {"compress", "in.bin", "--", "x"}},
        {"missing-input", {"d", "missing.zs"}},
        {"folder-input", {"compress", "sub"}},
        {"blocked-folder", {"compress", "in.bin", "-o", "c/x.zs"}},
    };

    // WriteFile creates the target folders and replaces seeds of the same name; other files
    // already there are kept.
    for (const auto& [name, bytes] : sarc) WriteFile(folder / "sarc" / name, bytes);
    for (const auto& [name, text] : settings) WriteFile(folder / "settings" / name, text);
    for (const auto& [name, bytes] : decompress) WriteFile(folder / "decompress" / name, bytes);
    for (const auto& [name, args] : commandLine) WriteFile(folder / "command_line" / name, JoinArguments(args));
}

} // namespace Nirk::ZStdTool::Testing::Fuzz
