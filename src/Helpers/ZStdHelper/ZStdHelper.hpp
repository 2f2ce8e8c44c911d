#pragma once

#include "Helpers/FileSystem/ByteBuffer.hpp"
#include "Helpers/ZStdHelper/CodecSet.hpp"
#include "Helpers/ZStdHelper/FolderBatch.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace Nirk::ZStdTool::Helpers {

// The run's one codec set, behind class-level operations. The set is built
// at the first call of any operation, from the archive that the locator
// names at that moment; a failed build is final and every later call raises
// the same CodecSetError without reading anything.
class ZStdHelper {
public:
    using CountCallback = std::function<void(std::int32_t)>;
    using BatchTotals = Helpers::BatchTotals;
    using BatchStep = Helpers::BatchStep;
    using BatchOptions = Helpers::BatchOptions;
    using BatchResult = Helpers::BatchResult;
    // Where the dictionary archive is; may throw, which fails the build.
    using ArchiveLocator = std::function<std::filesystem::path()>;

    ZStdHelper() = delete;

    // Set once at start-up, before the first conversion; the layer that owns
    // the settings says where the game is.
    static void SetArchiveLocator(ArchiveLocator locator);

    struct SetState {
        enum class Kind { NotBuilt, Built, Failed } kind = Kind::NotBuilt;
        std::filesystem::path archive; // empty when the locator itself failed
    };
    static SetState State();

    // The dictionary is chosen from the end of the path as given, exact case:
    // ".bcett.byml.zs", ".pack.zs", anything else.
    static ByteBuffer Decompress(const std::filesystem::path& file);
    // ".bcett.byml", ".pack", anything else; one frame at level 16.
    static ByteBuffer Compress(const std::filesystem::path& file,
                               CompressionTables tables = CompressionTables::Dictionary);

    static void DecompressFolder(const std::filesystem::path& path, const std::filesystem::path& output, bool recursive,
                                 const CountCallback& setCount = {}, const CountCallback& updateCount = {});
    static void CompressFolder(const std::filesystem::path& path, const std::filesystem::path& output, bool recursive,
                               const CountCallback& setCount = {}, const CountCallback& updateCount = {});

    // The same batches with more to report, optional workers and a stop request.
    static BatchResult DecompressFolder(const std::filesystem::path& path, const std::filesystem::path& output,
                                        const BatchOptions& options);
    static BatchResult CompressFolder(const std::filesystem::path& path, const std::filesystem::path& output,
                                      const BatchOptions& options);

    // What a batch with these settings leaves out of the folder: files it
    // would take that lie in sub-folders it does not enter, and files of the
    // folders it enters that its name rule does not take. Reads no file.
    struct LeftOut {
        std::int32_t inSubFolders = 0;
        std::int32_t byName = 0;
    };
    static LeftOut LeftOutOf(const std::filesystem::path& path, bool recursive, bool decompress);

private:
    static CodecSet& Set();
};

} // namespace Nirk::ZStdTool::Helpers
