#pragma once

#include "Helpers/FileSystem/ByteBuffer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace Nirk::ZStdTool::Helpers {

// The game's three-dictionary codec set and the conversions on top of it.
// The set is built once per run, at the first call of any operation, from
// the dictionary archive below App::Config().GamePath; a failed build is
// final and every later call raises the same CodecSetError.
// The contexts are not locked: callers run one operation at a time.
class ZStdHelper {
public:
    using CountCallback = std::function<void(std::int32_t)>;

    ZStdHelper() = delete;

    // The dictionary is chosen from the end of the path as given, exact case:
    // ".bcett.byml.zs", ".pack.zs", anything else.
    static ByteBuffer Decompress(const std::filesystem::path& file);
    // ".bcett.byml", ".pack", anything else; one frame at level 16.
    static ByteBuffer Compress(const std::filesystem::path& file);

    // Every "*.zs" file of `path` (any case), into `output` without the ".zs".
    static void DecompressFolder(const std::filesystem::path& path, const std::filesystem::path& output, bool recursive,
                                 const CountCallback& setCount = {}, const CountCallback& updateCount = {});
    // Every file but "*.zs" (exact case) and "ZsDic.pack", into `output` with ".zs" added.
    static void CompressFolder(const std::filesystem::path& path, const std::filesystem::path& output, bool recursive,
                               const CountCallback& setCount = {}, const CountCallback& updateCount = {});

private:
    struct CodecSet;
    static CodecSet& Set();
};

} // namespace Nirk::ZStdTool::Helpers
