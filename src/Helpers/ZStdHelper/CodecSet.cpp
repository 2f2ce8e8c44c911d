#include "Helpers/ZStdHelper/CodecSet.hpp"

#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
#include "Helpers/Sarc/SarcArchive.hpp"
#include "Helpers/ZStdHelper/ZStdCodec.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Helpers {

namespace {

constexpr std::array<std::string_view, DictionaryKindCount> Names = {"zs.zsdic", "bcett.byml.zsdic", "pack.zsdic"};
// Which names choose each dictionary, for messages.
constexpr std::array<const char*, DictionaryKindCount> DecompressEndings = {
    "ending in neither \".bcett.byml.zs\" nor \".pack.zs\"", "ending in \".bcett.byml.zs\"", "ending in \".pack.zs\""};

std::size_t Index(DictionaryKind kind) { return static_cast<std::size_t>(kind); }
std::string Named(DictionaryKind kind) { return "\"" + std::string(DictionaryName(kind)) + "\""; }

} // namespace

std::string_view DictionaryName(DictionaryKind kind) noexcept { return Names[Index(kind)]; }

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

namespace {
std::string_view LastComponent(std::string_view path) noexcept {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
} // namespace

bool IsZsName(std::string_view path) noexcept { return FileSystem::EndsWith(LastComponent(path), ".zs"); }

bool IsDecompressFolderInput(std::string_view fileName) noexcept {
    return FileSystem::EndsWithIgnoreCase(fileName, ".zs");
}

bool IsCompressFolderInput(std::string_view fileName) noexcept {
    return !IsZsName(fileName) && fileName != "ZsDic.pack";
}

std::string DecompressedName(std::string_view fileName) {
    return std::string(fileName.substr(0, std::min(fileName.rfind('.'), fileName.size())));
}

std::string CompressedName(std::string_view fileName) { return std::string(fileName) + ".zs"; }

fs::path DictionaryArchiveInGame() { return fs::path("Pack") / "ZsDic.pack.zs"; }

// What the build makes of the archive: the three members in place, their
// IDs, and the decompression dictionaries digested from them, which every
// context shares. Digesting is also what checks that a member is a
// dictionary at all, so it happens in the build.
struct CodecSet::Prepared {
    std::array<std::span<const std::uint8_t>, DictionaryKindCount> members;
    std::array<std::uint32_t, DictionaryKindCount> ids{};
    std::array<ZStdCodec::DecompressionDictionary, DictionaryKindCount> decompression;
};

struct CodecContexts::Slots {
    std::array<ZStdCodec::Decompressor, DictionaryKindCount> decompressors;
    std::array<ZStdCodec::Compressor, DictionaryKindCount> compressors;
};

CodecContexts::CodecContexts() : _slots(std::make_unique<Slots>()) {}
CodecContexts::~CodecContexts() = default;
CodecContexts::CodecContexts(CodecContexts&&) noexcept = default;
CodecContexts& CodecContexts::operator=(CodecContexts&&) noexcept = default;

CodecSet::CodecSet(const fs::path& archivePath) {
    try {
        const ByteBuffer packed =
            FileSystem::ReadWholeFile(archivePath, ZStdCodec::MaxFrameSize, FileSystem::ReadMode::RegularFile);
        const auto unpacker = ZStdCodec::CreateDecompressor();
        _archive = ZStdCodec::Decompress(unpacker.get(), packed, ZStdCodec::MaxDecompressedSize,
                                         FileSystem::Quoted(archivePath));
        const Sarc::SarcArchive archive(_archive);
        auto prepared = std::make_unique<Prepared>();
        for (std::size_t kind = 0; kind < DictionaryKindCount; ++kind)
            prepared->members[kind] = archive.Member(Names[kind]);
        for (std::size_t kind = 0; kind < DictionaryKindCount; ++kind) {
            prepared->decompression[kind] = ZStdCodec::PrepareDictionary(prepared->members[kind], Names[kind]);
            prepared->ids[kind] = ZStdCodec::DictionaryId(prepared->members[kind]);
        }
        _prepared = std::move(prepared);
    } catch (...) {
        throw CodecSetError("Could not load the game's dictionaries from " + FileSystem::Quoted(archivePath),
                            std::current_exception());
    }
}

CodecSet::~CodecSet() = default;

std::uint32_t CodecSet::DictionaryId(DictionaryKind kind) const noexcept { return _prepared->ids[Index(kind)]; }

void CodecSet::ExplainFailure(DictionaryKind chosen, std::span<const std::uint8_t> input,
                              const std::string& name) const {
    const std::uint32_t id = ZStdCodec::ForeignDictionaryId(input, DictionaryId(chosen));
    if (id == 0) throw;
    const auto& ids = _prepared->ids;
    const auto found = std::find(ids.begin(), ids.end(), id);
    if (found == ids.end())
        throw ZStdError("Could not decompress " + FileSystem::QuotedText(name) +
                            ": it holds a frame made with a dictionary (ID " + std::to_string(id) +
                            ") that is none of the game's three; its name chose " + Named(chosen),
                        std::current_exception());
    const auto needed = static_cast<DictionaryKind>(found - ids.begin());
    throw ZStdError("Could not decompress " + FileSystem::QuotedText(name) + ": it holds a frame made with " +
                        Named(needed) + " while its name chose " + Named(chosen) + " (" + Named(needed) +
                        " is chosen by names " + DecompressEndings[Index(needed)] + ", letter case included)",
                    std::current_exception());
}

Converted CodecSet::Decompress(CodecContexts& contexts, const fs::path& file, ByteBuffer& input, ByteBuffer& output,
                               FileSystem::ReadMode mode) const {
    const std::size_t bytesIn = FileSystem::ReadWholeFile(file, input, ZStdCodec::MaxFrameSize, mode);
    const std::span<const std::uint8_t> read(input.data(), bytesIn);
    const std::string name = FileSystem::PathToUtf8(file);
    const DictionaryKind kind = DecompressKind(name);
    auto& context = contexts._slots->decompressors[Index(kind)];
    if (!context) {
        auto made = ZStdCodec::CreateDecompressor();
        ZStdCodec::UseDictionary(made.get(), _prepared->decompression[Index(kind)].get(), DictionaryName(kind));
        context = std::move(made);
    }
    try {
        return {bytesIn, ZStdCodec::DecompressInto(context.get(), read, output, ZStdCodec::MaxDecompressedSize,
                                                   FileSystem::Quoted(file))};
    } catch (const ZStdError&) {
        ExplainFailure(kind, read, name);
    }
}

Converted CodecSet::Compress(CodecContexts& contexts, const fs::path& file, ByteBuffer& input, ByteBuffer& output,
                             CompressionTables tables, FileSystem::ReadMode mode) const {
    // Nothing larger could be decompressed again within the limit.
    const std::size_t bytesIn = FileSystem::ReadWholeFile(file, input, ZStdCodec::MaxDecompressedSize, mode);
    const std::string name = FileSystem::PathToUtf8(file);
    const DictionaryKind kind = CompressKind(name);
    auto& context = contexts._slots->compressors[Index(kind)];
    if (!context) {
        auto made = ZStdCodec::CreateCompressor(ZStdCodec::CompressionLevel);
        ZStdCodec::UseDictionary(made.get(), _prepared->members[Index(kind)], DictionaryName(kind));
        context = std::move(made);
    }
    ZStdCodec::SizeTablesForInput(context.get(), tables == CompressionTables::Input);
    return {bytesIn, ZStdCodec::CompressInto(context.get(), {input.data(), bytesIn}, output, FileSystem::Quoted(file))};
}

ByteBuffer CodecSet::Decompress(const fs::path& file) {
    ByteBuffer input, output;
    output.resize(Decompress(_contexts, file, input, output).bytesOut);
    return output;
}

ByteBuffer CodecSet::Compress(const fs::path& file, CompressionTables tables) {
    ByteBuffer input, output;
    output.resize(Compress(_contexts, file, input, output, tables).bytesOut);
    return output;
}

namespace {

// Each worker's contexts and buffers, reused from file to file: allocating
// and freeing for every file makes the workers queue on the process's
// memory map. Worker 0 uses the set's own contexts.
struct Workers {
    struct Scratch {
        std::optional<CodecContexts> ownContexts;
        ByteBuffer input, output;
    };
    CodecContexts& shared;
    std::vector<Scratch> scratch;

    Workers(CodecContexts& contexts, std::size_t count) : shared(contexts), scratch(count) {}
    CodecContexts& ContextsOf(std::size_t worker) {
        if (worker == 0) return shared;
        auto& own = scratch[worker].ownContexts;
        return own ? *own : own.emplace();
    }
};

// Converts every file of `batch` with `convert(contexts, file, input, output)`
// and writes it to its planned place below `output`.
template <typename Convert>
BatchResult RunBatch(const FolderBatch& batch, CodecContexts& own, const fs::path& output, Convert convert) {
    Workers workers(own, batch.Workers());
    FileSystem::OutputTree tree(output);
    return batch.Run([&](std::size_t worker, std::size_t index) {
        const fs::path& file = batch.Files()[index];
        auto& scratch = workers.scratch[worker];
        const Converted sizes = convert(workers.ContextsOf(worker), file, scratch.input, scratch.output);
        tree.Replace(batch.Outputs()[index], {scratch.output.data(), sizes.bytesOut});
        return BatchStep{0, sizes.bytesIn, sizes.bytesOut};
    });
}

} // namespace

BatchResult CodecSet::DecompressFolder(const fs::path& path, const fs::path& output, const BatchOptions& options) {
    return RunBatch(FolderBatch(PlanDecompression(path, output, options.recursive), options), _contexts, output,
                    [this](CodecContexts& contexts, const fs::path& file, ByteBuffer& input, ByteBuffer& result) {
                        return Decompress(contexts, file, input, result, FileSystem::ReadMode::RegularFile);
                    });
}

BatchResult CodecSet::CompressFolder(const fs::path& path, const fs::path& output, const BatchOptions& options) {
    return RunBatch(
        FolderBatch(PlanCompression(path, output, options.recursive), options), _contexts, output,
        [this, &options](CodecContexts& contexts, const fs::path& file, ByteBuffer& input, ByteBuffer& result) {
            return Compress(contexts, file, input, result, options.tables, FileSystem::ReadMode::RegularFile);
        });
}

} // namespace Nirk::ZStdTool::Helpers
