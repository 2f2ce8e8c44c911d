#pragma once

#include "Helpers/FileSystem/ByteBuffer.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
#include "Helpers/ZStdHelper/FileNames.hpp"
#include "Helpers/ZStdHelper/FolderBatch.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct ZSTD_DCtx_s; // zstd's decompression context

namespace Nirk::ZStdTool::Helpers {

// Both directions' contexts of one worker, one per dictionary, each made on
// its first use. A context holds working state: one conversion at a time.
class CodecContexts {
public:
    CodecContexts();
    ~CodecContexts();
    CodecContexts(CodecContexts&&) noexcept;
    CodecContexts& operator=(CodecContexts&&) noexcept;

private:
    friend class CodecSet;
    struct Slots;
    std::unique_ptr<Slots> _slots;
};

// The sizes of one conversion.
struct Converted {
    std::size_t bytesIn = 0;
    std::size_t bytesOut = 0;
};

// The three-dictionary codec set, built from the game's dictionary archive:
// a zstd frame made without a dictionary, holding a SARC archive with the
// members "zs.zsdic", "bcett.byml.zsdic" and "pack.zsdic".
//
// Building reads, unpacks and parses the archive once and checks all three
// members; the dictionaries are then used in place inside the unpacked
// archive, which the set keeps. Contexts are made per direction and
// dictionary when a conversion first needs one, so that a run pays only for
// what it converts. Not locked: one operation at a time, apart from the
// workers a batch starts itself.
class CodecSet {
public:
    // Throws CodecSetError naming the archive, with the first failure as its cause.
    explicit CodecSet(const std::filesystem::path& archivePath);
    ~CodecSet();
    CodecSet(const CodecSet&) = delete;
    CodecSet& operator=(const CodecSet&) = delete;

    std::uint32_t DictionaryId(DictionaryKind kind) const noexcept;

    // Whole-file conversions with the set's own contexts; the dictionary is
    // chosen from the end of the path as given.
    ByteBuffer Decompress(const std::filesystem::path& file);
    ByteBuffer Compress(const std::filesystem::path& file, CompressionTables tables = CompressionTables::Dictionary);

    // Reads `file` into the front of `input`, converts it into the front of
    // `output` with `contexts`; both buffers only grow, so that a batch
    // worker allocates for its largest file alone.
    // A batch reads regular files only, never waiting in an open.
    Converted Decompress(CodecContexts& contexts, const std::filesystem::path& file, ByteBuffer& input,
                         ByteBuffer& output, FileSystem::ReadMode mode = FileSystem::ReadMode::AnyFile) const;
    Converted Compress(CodecContexts& contexts, const std::filesystem::path& file, ByteBuffer& input,
                       ByteBuffer& output, CompressionTables tables,
                       FileSystem::ReadMode mode = FileSystem::ReadMode::AnyFile) const;

    // Decodes `file` in pieces straight into the temporary file that `open`
    // makes when the first piece is decoded (or at the end, for an empty
    // result): an input refused from its header leaves nothing behind.
    // `writer` writes the pieces while the next are decoded; the file comes
    // back with its last pieces possibly still being written, for the caller
    // to hand to the writer's Finish, or to commit after the writer's Drain.
    // `input` is the pieces' buffer.
    using OpenOutput = std::function<std::unique_ptr<FileSystem::TemporaryFile>()>;
    std::unique_ptr<FileSystem::TemporaryFile>
    DecompressToFile(CodecContexts& contexts, const std::filesystem::path& file, const OpenOutput& open,
                     ByteBuffer& input, ByteBuffer& output, FileSystem::ReadMode mode, Converted& sizes,
                     FileSystem::WriteBehind& writer) const;
    // One file into `destination`, with the folders it needs, committed
    // after the last read of `file`, which it may therefore replace. On
    // failure nothing is left: no temporary file, no folder it made.
    Converted DecompressToFile(const std::filesystem::path& file, const std::filesystem::path& destination);

    // Every "*.zs" file of `path` (any case), into `output` without the ".zs".
    BatchResult DecompressFolder(const std::filesystem::path& path, const std::filesystem::path& output,
                                 const BatchOptions& options);
    // Every file but "*.zs" (exact case) and "ZsDic.pack", into `output` with ".zs" added.
    BatchResult CompressFolder(const std::filesystem::path& path, const std::filesystem::path& output,
                               const BatchOptions& options);
    // Decodes a file, or every "*.zs" file of a folder (any case), with the
    // dictionary its name chooses, writing nothing; with `roundtrip` each
    // decoded file is also compressed again with that dictionary and the
    // library's defaults and compared with the file. A file that fails is
    // recorded and the test goes on.
    TestResult Test(const std::filesystem::path& path, const BatchOptions& options, bool roundtrip);

private:
    struct Prepared;

    // The worker's decompression context for `kind`, made on first use.
    ZSTD_DCtx_s* DecompressorFor(CodecContexts& contexts, DictionaryKind kind) const;
    std::size_t CompressWith(CodecContexts& contexts, DictionaryKind kind, std::span<const std::uint8_t> input,
                             ByteBuffer& output, CompressionTables tables, std::string_view what) const;

    // A frame made with another of the three dictionaries fails with zstd's
    // bare "Dictionary mismatch": say which one it needs instead.
    [[noreturn]] void ExplainFailure(DictionaryKind chosen, std::span<const std::uint8_t> input,
                                     const std::string& name) const;

    ByteBuffer _archive; // the unpacked archive; the dictionaries point into it
    std::unique_ptr<Prepared> _prepared;
    CodecContexts _contexts;
};

} // namespace Nirk::ZStdTool::Helpers
