/*
 * Picks dictionaries and output names from the text of a path alone. The two kind choosers test
 * the same endings with and without ".zs", so a file keeps its dictionary both ways: "x.pack.zs"
 * and "x.pack" both give Pack.
 */
#include "Helpers/ZStdHelper/FileNames.hpp"

#include "Helpers/FileSystem/FileSystem.hpp"

#include <algorithm>
#include <array>

namespace Nirk::ZStdTool::Helpers {

namespace {
// Indexed by the enum's value, so the order must stay that of DictionaryKind.
constexpr std::array<std::string_view, DictionaryKindCount> Names = {"zs.zsdic", "bcett.byml.zsdic", "pack.zsdic"};

std::string_view LastComponent(std::string_view path) noexcept {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
} // namespace

std::string_view DictionaryName(DictionaryKind kind) noexcept { return Names[static_cast<std::size_t>(kind)]; }

DictionaryKind DecompressKind(std::string_view path) noexcept {
    if (FileSystem::EndsWith(path, ".bcett.byml.zs")) return DictionaryKind::Map;
    if (FileSystem::EndsWith(path, ".pack.zs")) return DictionaryKind::Pack;
    return DictionaryKind::Common;
}

DictionaryKind CompressKind(std::string_view path) noexcept {
    if (FileSystem::EndsWith(path, ".bcett.byml")) return DictionaryKind::Map;
    if (FileSystem::EndsWith(path, ".pack")) return DictionaryKind::Pack;
    return DictionaryKind::Common;
}

bool IsZsName(std::string_view path) noexcept { return FileSystem::EndsWith(LastComponent(path), ".zs"); }

bool IsDecompressFolderInput(std::string_view fileName) noexcept {
    return FileSystem::EndsWithIgnoreCase(fileName, ".zs");
}

// Only an exact ".zs" is left out, so "a.ZS" is taken and becomes "a.ZS.zs".
bool IsCompressFolderInput(std::string_view fileName) noexcept {
    return !IsZsName(fileName) && fileName != "ZsDic.pack";
}

// Without a dot rfind gives npos, which min cuts to the whole length. ".zs" gives an empty name,
// which a batch plan refuses.
std::string DecompressedName(std::string_view fileName) {
    return std::string(fileName.substr(0, std::min(fileName.rfind('.'), fileName.size())));
}

std::string CompressedName(std::string_view fileName) { return std::string(fileName) + ".zs"; }

std::string DecompressedPath(std::string_view path) {
    const std::size_t nameStart = path.size() - LastComponent(path).size();
    const auto dot = path.rfind('.');
    // A dot before the name belongs to a folder: "a.b/c" stays whole.
    if (dot == std::string_view::npos || dot < nameStart) return std::string(path);
    // For "x..zs" the last dot is at 2; the loop steps back to 1, leaving "x". It stops at
    // nameStart, so the folder part is never cut.
    std::size_t end = dot;
    while (end > nameStart && (path[end - 1] == '.' || path[end - 1] == ' ')) --end;
    return std::string(path.substr(0, end));
}

std::filesystem::path DictionaryArchiveInGame() { return std::filesystem::path("Pack") / "ZsDic.pack.zs"; }

} // namespace Nirk::ZStdTool::Helpers
