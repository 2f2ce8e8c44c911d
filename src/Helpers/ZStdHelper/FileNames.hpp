#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace Nirk::ZStdTool::Helpers {

// The game's three dictionaries, in the order the archive is checked.
enum class DictionaryKind : std::size_t { Common, Map, Pack };
inline constexpr std::size_t DictionaryKindCount = 3;

// "zs.zsdic", "bcett.byml.zsdic", "pack.zsdic"
std::string_view DictionaryName(DictionaryKind kind) noexcept;

// The first match wins, exact case, on the path as given:
// ".bcett.byml.zs" → Map, ".pack.zs" → Pack, anything else → Common.
DictionaryKind DecompressKind(std::string_view path) noexcept;
// ".bcett.byml" → Map, ".pack" → Pack, anything else → Common.
DictionaryKind CompressKind(std::string_view path) noexcept;

// The names the program takes and gives, beside the choice above.
// A file to decompress when it is converted alone: its name ends in ".zs",
// exact case ("a.ZS" is a raw file).
bool IsZsName(std::string_view path) noexcept;
// What folder batches take, by file name: decompression lists "*.zs" as the
// wildcard does, any letter case; compression every other file but the
// dictionary archive's own raw name, "ZsDic.pack".
bool IsDecompressFolderInput(std::string_view fileName) noexcept;
bool IsCompressFolderInput(std::string_view fileName) noexcept;
// The default output names: the last extension removed ("x.bcett.byml" for
// "x.bcett.byml.zs"; a name without a dot stays), or ".zs" added.
std::string DecompressedName(std::string_view fileName);
std::string CompressedName(std::string_view fileName);
// A file decompressed alone from the command line: `path` without the last
// extension of its file name, and without the dots and blanks then left at
// the name's end, which Windows would drop ("x..zs" gives "x").
std::string DecompressedPath(std::string_view path);
// Where the game keeps the dictionary archive, below its folder: "Pack/ZsDic.pack.zs".
std::filesystem::path DictionaryArchiveInGame();

} // namespace Nirk::ZStdTool::Helpers
