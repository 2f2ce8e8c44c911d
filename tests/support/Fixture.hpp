#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Builds, at test time, everything the tests need of the game: three trained
// dictionaries, a SARC archive holding them and the compressed archive below
// a game folder. Nothing here comes from the real game.
namespace Nirk::ZStdTool::Testing {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text);
std::string ToText(std::span<const std::uint8_t> bytes);

// For assertions on large buffers: says where they first differ instead of
// printing them whole.
std::string FirstDifference(std::span<const std::uint8_t> actual, std::span<const std::uint8_t> expected);

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void WriteFile(const std::filesystem::path& path, std::string_view text);

// Deterministic, varied, compressible bytes; `flavour` 0, 1, 2 give three
// families with little in common, like the game's three kinds of files.
Bytes SampleData(std::uint32_t seed, std::size_t size, int flavour = 0);

// Deterministic bytes shaped like real binary data: literal runs mixed with
// repeats at many lengths and distances, where the compression level matters.
Bytes VariedData(std::uint32_t seed, std::size_t size);

// The SFAT hash (multiplier 0x65) of each member name the fixtures use,
// worked out by hand and written here as numbers, so that the writer never
// shares a fault with the reader's hash. Throws for any other name.
std::uint32_t KnownNameHash(std::string_view name);

struct SarcMember {
    std::string name;
    Bytes data;
    // Written as the entry's hash as it is; give it for names KnownNameHash
    // lacks, or for another multiplier.
    std::uint32_t hash = KnownNameHash(name);
};
// A well-formed archive; members are sorted by their given hash as readers
// expect. Nothing here computes a hash.
Bytes WriteSarc(std::vector<SarcMember> members, bool littleEndian = true, std::uint32_t multiplier = 0x65);

Bytes CompressPlain(std::span<const std::uint8_t> data, bool declareSize = true);
Bytes CompressWithDictionary(std::span<const std::uint8_t> data, std::span<const std::uint8_t> dictionary,
                             int level = 16);
// One zstd frame of `size` zero bytes, written block by block without the
// library: a few bytes per 128 KiB, so that a frame of gigabytes costs
// nothing to make. With `declareSize` the header states the size, otherwise
// the frame is shaped like one written from a pipe.
Bytes ZeroFrame(std::uint64_t size, bool declareSize);

std::uint32_t DictionaryId(std::span<const std::uint8_t> dictionary);
std::uint32_t FrameDictionaryId(std::span<const std::uint8_t> frame);

// "zs.zsdic", "bcett.byml.zsdic", "pack.zsdic" with their trained contents;
// trained once per process.
const std::vector<SarcMember>& FixtureDictionaries();
const Bytes& FixtureDictionary(std::string_view name);

// Dictionaries of about `size` bytes each, the size of the game's own, with
// the fixture's three names: generated content finalised with entropy
// tables from samples of the same three families, in a second or so.
std::vector<SarcMember> LargeDictionaries(std::size_t size);

// Writes <folder>/Pack/ZsDic.pack.zs holding the fixture's dictionaries, or
// `dictionaries`, and, for cross-checks with the zstd command,
// <folder>/dictionaries/<name>. Returns the game folder.
std::filesystem::path MakeGameFolder(const std::filesystem::path& folder);
std::filesystem::path MakeGameFolder(const std::filesystem::path& folder, const std::vector<SarcMember>& dictionaries);

// The program's settings folder: <DataHomeVariable>/Nirk/config.json.
constexpr const char* DataHomeVariable = "NIRK_DATA_HOME";

std::string Utf8(const std::filesystem::path& path);

// The settings document naming `game`, with the path escaped for JSON.
std::string SettingsDocument(const std::filesystem::path& game);
// Writes <data>/Nirk/config.json naming `game`; returns that file.
std::filesystem::path WriteSettings(const std::filesystem::path& data, const std::filesystem::path& game);

// Points this process's settings at `game`: writes <data>/Nirk/config.json
// naming it and sets DataHomeVariable to `data`; the codec front takes its
// archive from those settings, as the program's does. Returns the settings file.
// Call before the first use of the settings, which loads them once.
std::filesystem::path UseSettingsNaming(const std::filesystem::path& data, const std::filesystem::path& game);

// A fresh folder below the system's temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder();
    // One inside `parent` instead of the system's folder for temporary files.
    explicit TempFolder(const std::filesystem::path& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return _path; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return _path / child; }

private:
    std::filesystem::path _path;
};

} // namespace Nirk::ZStdTool::Testing
