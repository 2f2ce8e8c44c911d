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
// The contexts are not locked: callers run one operation at a time, and a
// batch with several jobs gives every worker but the first its own.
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

    struct BatchTotals {
        std::int32_t files = 0;
        std::uint64_t bytes = 0;  // sizes as listed; a file may change before it is read
    };
    struct BatchStep {
        std::int32_t done = 0;  // files finished so far, counting from 1
        std::uint64_t bytesIn = 0;   // of the file just finished
        std::uint64_t bytesOut = 0;
    };
    struct BatchOptions {
        bool recursive = false;
        // Up to this many files at once, each worker with contexts of its own
        // made from the loaded dictionaries. 1 converts the files one after
        // the other in listing order on the calling thread, as the overloads
        // above do; more start workers beside it, largest files first.
        unsigned jobs = 1;
        std::function<void(const BatchTotals&)> setCount;
        // Called one at a time, on whichever worker finished the file.
        std::function<void(const BatchStep&)> updateCount;
    };

    // The same batches with more to report and optional workers. The output
    // bytes do not depend on `jobs`. The first failure stops the batch: no
    // further file is started, files in flight are finished and counted,
    // and that failure is raised once every worker has stopped.
    static void DecompressFolder(const std::filesystem::path& path, const std::filesystem::path& output,
                                 const BatchOptions& options);
    static void CompressFolder(const std::filesystem::path& path, const std::filesystem::path& output,
                               const BatchOptions& options);

private:
    struct Contexts;
    struct CodecSet;
    static CodecSet& Set();
};

} // namespace Nirk::ZStdTool::Helpers
