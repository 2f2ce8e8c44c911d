#include "Helpers/ZStdHelper/CodecSet.hpp"

#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
#include "Helpers/Sarc/SarcArchive.hpp"
#include "Helpers/ZStdHelper/ZStdCodec.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Helpers {

namespace {

// Which names choose each dictionary, for messages.
constexpr std::array<const char*, DictionaryKindCount> DecompressEndings = {
    "ending in neither \".bcett.byml.zs\" nor \".pack.zs\"", "ending in \".bcett.byml.zs\"", "ending in \".pack.zs\""};

std::size_t Index(DictionaryKind kind) { return static_cast<std::size_t>(kind); }
DictionaryKind KindAt(std::size_t at) { return static_cast<DictionaryKind>(at); }
std::string Named(DictionaryKind kind) { return "\"" + std::string(DictionaryName(kind)) + "\""; }

} // namespace

// What the build makes of the archive: the three members in place, their
// IDs, and the decompression dictionaries digested from them, which every
// context shares. Digesting is also what checks that a member is a
// dictionary at all, so it happens in the build. The compression tables of a
// large dictionary cost far more, so each is made at the first compression
// that needs it, once for every worker.
struct CodecSet::Prepared {
    std::array<std::span<const std::uint8_t>, DictionaryKindCount> members;
    std::array<std::uint32_t, DictionaryKindCount> ids{};
    std::array<ZStdCodec::DecompressionDictionary, DictionaryKindCount> decompression;
    // By table sizing, then kind.
    std::array<std::array<std::once_flag, DictionaryKindCount>, 2> compressionOnce;
    std::array<std::array<ZStdCodec::CompressionDictionary, DictionaryKindCount>, 2> compression;

    const ZSTD_CDict* Compression(DictionaryKind kind, bool forInput) {
        const std::size_t at = Index(kind);
        auto& made = compression[forInput][at];
        // A failed attempt throws out of call_once and leaves it to the next caller.
        std::call_once(compressionOnce[forInput][at], [&] {
            made =
                ZStdCodec::PrepareDictionary(members[at], ZStdCodec::CompressionLevel, forInput, DictionaryName(kind));
        });
        return made.get();
    }
};

struct CodecContexts::Slots {
    std::array<ZStdCodec::Decompressor, DictionaryKindCount> decompressors;
    // By table sizing, then kind.
    std::array<std::array<ZStdCodec::Compressor, DictionaryKindCount>, 2> compressors;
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
            prepared->members[kind] = archive.Member(DictionaryName(KindAt(kind)));
        for (std::size_t kind = 0; kind < DictionaryKindCount; ++kind) {
            prepared->decompression[kind] =
                ZStdCodec::PrepareDictionary(prepared->members[kind], DictionaryName(KindAt(kind)));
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

ZSTD_DCtx_s* CodecSet::DecompressorFor(CodecContexts& contexts, DictionaryKind kind) const {
    auto& context = contexts._slots->decompressors[Index(kind)];
    if (!context) {
        auto made = ZStdCodec::CreateDecompressor();
        ZStdCodec::UseDictionary(made.get(), _prepared->decompression[Index(kind)].get(), DictionaryName(kind));
        context = std::move(made);
    }
    return context.get();
}

Converted CodecSet::Decompress(CodecContexts& contexts, const fs::path& file, ByteBuffer& input, ByteBuffer& output,
                               FileSystem::ReadMode mode) const {
    const std::size_t bytesIn = FileSystem::ReadWholeFile(file, input, ZStdCodec::MaxFrameSize, mode);
    const std::span<const std::uint8_t> read(input.data(), bytesIn);
    const std::string name = FileSystem::PathToUtf8(file);
    const DictionaryKind kind = DecompressKind(name);
    ZSTD_DCtx* const context = DecompressorFor(contexts, kind);
    try {
        ZStdCodec::MemorySource source(read);
        ZStdCodec::BufferSink sink(output);
        ByteBuffer in, out;
        ZStdCodec::DecodeScratch scratch{in, out};
        return {bytesIn, ZStdCodec::Decompress(context, source, sink, scratch, ZStdCodec::MaxDecompressedSize,
                                               FileSystem::Quoted(file))};
    } catch (const ZStdError&) {
        ExplainFailure(kind, read, name);
    }
}

namespace {

// The processors this process may run on, which a CPU mask may have narrowed.
unsigned Processors() {
#ifdef __linux__
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
#endif
    return std::max(std::thread::hardware_concurrency(), 1u);
}

// One worker's writes go to a second processor; several workers keep the
// processors busy already (measured: the same time at -j 4, a fifth more
// processor time), and a writer each would only add thread switches.
bool WritesBehind(std::size_t workers) { return workers == 1 && Processors() >= 2; }

class FileSource final : public ZStdCodec::Source {
public:
    FileSource(const fs::path& path, FileSystem::ReadMode mode) : _file(path, ZStdCodec::MaxFrameSize, mode) {}
    std::size_t Read(std::span<std::uint8_t> into) override {
        const std::size_t count = _file.Read(into);
        _position += count;
        _most = std::max(_most, _position);
        return count;
    }
    void Rewind() override {
        _file.Rewind();
        _position = 0;
    }
    std::size_t SizeHint() const override { return _file.Size(); }
    std::size_t BytesRead() const noexcept { return _most; }

private:
    FileSystem::InputFile _file;
    std::size_t _position = 0, _most = 0;
};

// Opens its file at the first write, and hands the pieces to a writer that
// writes them while the next ones are decoded.
class FileSink final : public ZStdCodec::Sink {
public:
    FileSink(const CodecSet::OpenOutput& open, FileSystem::WriteBehind& writer) : _open(open), _writer(writer) {}
    // The writer lets go of the file before it is removed.
    ~FileSink() override {
        if (_file) _writer.Settle();
    }
    std::span<std::uint8_t> Room(std::span<std::uint8_t>) override { return _room = _writer.Piece(); }
    void Write(std::span<const std::uint8_t> bytes) override {
        FileSystem::TemporaryFile& file = File();
        if (bytes.data() == _room.data()) {
            _writer.Write(file, bytes.size());
        } else {
            _writer.Drain();
            file.Write(bytes);
        }
    }
    void Restart() override {
        _writer.Drain();
        if (_file) _file->Restart();
    }
    // The file, still being written: for the writer's Finish, or for its owner after Drain.
    std::unique_ptr<FileSystem::TemporaryFile> Take() {
        File();
        return std::move(_file);
    }

private:
    FileSystem::TemporaryFile& File() {
        if (!_file) _file = _open();
        return *_file;
    }
    const CodecSet::OpenOutput& _open;
    FileSystem::WriteBehind& _writer;
    std::span<std::uint8_t> _room;
    std::unique_ptr<FileSystem::TemporaryFile> _file;
};

} // namespace

std::unique_ptr<FileSystem::TemporaryFile> CodecSet::DecompressToFile(CodecContexts& contexts, const fs::path& file,
                                                                      const OpenOutput& open, ByteBuffer& input,
                                                                      ByteBuffer& output, FileSystem::ReadMode mode,
                                                                      Converted& sizes,
                                                                      FileSystem::WriteBehind& writer) const {
    FileSource source(file, mode);
    const std::string name = FileSystem::PathToUtf8(file);
    const DictionaryKind kind = DecompressKind(name);
    ZSTD_DCtx* const context = DecompressorFor(contexts, kind);
    FileSink sink(open, writer);
    ZStdCodec::DecodeScratch scratch{input, output};
    try {
        sizes.bytesOut = ZStdCodec::Decompress(context, source, sink, scratch, ZStdCodec::MaxDecompressedSize,
                                               FileSystem::Quoted(file));
    } catch (const ZStdError&) {
        // The frame headers at the start say which dictionary the file needs.
        std::array<std::uint8_t, 4096> head{};
        std::size_t got = 0;
        try {
            source.Rewind();
            for (std::size_t count = 1; count && got < head.size(); got += count)
                count = source.Read({head.data() + got, head.size() - got});
        } catch (...) {
            got = 0; // the decoder's own error then stands
        }
        ExplainFailure(kind, {head.data(), got}, name);
    }
    sizes.bytesIn = source.BytesRead();
    return sink.Take();
}

Converted CodecSet::DecompressToFile(const fs::path& file, const fs::path& destination) {
    std::vector<fs::path> made;
    const OpenOutput open = [&] { return FileSystem::CreateReplacement(destination, &made); };
    ByteBuffer input, output;
    Converted sizes;
    try {
        FileSystem::WriteBehind writer(WritesBehind(1));
        const auto written = DecompressToFile(_contexts, file, open, input, output, FileSystem::ReadMode::AnyFile,
                                              sizes, writer);
        writer.Drain();
        written->Commit();
    } catch (...) {
        FileSystem::RemoveEmptyFolders(made);
        throw;
    }
    return sizes;
}

Converted CodecSet::Compress(CodecContexts& contexts, const fs::path& file, ByteBuffer& input, ByteBuffer& output,
                             CompressionTables tables, FileSystem::ReadMode mode) const {
    // Nothing larger could be decompressed again within the limit.
    const std::size_t bytesIn = FileSystem::ReadWholeFile(file, input, ZStdCodec::MaxDecompressedSize, mode);
    const DictionaryKind kind = CompressKind(FileSystem::PathToUtf8(file));
    return {bytesIn, CompressWith(contexts, kind, {input.data(), bytesIn}, output, tables, FileSystem::Quoted(file))};
}

std::size_t CodecSet::CompressWith(CodecContexts& contexts, DictionaryKind kind, std::span<const std::uint8_t> input,
                                   ByteBuffer& output, CompressionTables tables, std::string_view what) const {
    const bool forInput = tables == CompressionTables::Input;
    auto& context = contexts._slots->compressors[forInput][Index(kind)];
    if (!context) {
        auto made = ZStdCodec::CreateCompressor(ZStdCodec::CompressionLevel);
        ZStdCodec::UseDictionary(made.get(), _prepared->Compression(kind, forInput), ZStdCodec::CompressionLevel,
                                 forInput, DictionaryName(kind));
        context = std::move(made);
    }
    return ZStdCodec::CompressInto(context.get(), input, output, what);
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

// Each worker's contexts, buffers and writer, reused from file to file:
// allocating and freeing for every file makes the workers queue on the
// process's memory map. Worker 0 uses the set's own contexts.
struct Workers {
    struct Scratch {
        std::optional<CodecContexts> ownContexts;
        ByteBuffer input, output;
        ByteBuffer again; // a test's round trip
        std::optional<FileSystem::WriteBehind> writer;
        void Release() {
            writer.reset();
            ownContexts.reset();
            input = {};
            output = {};
            again = {};
        }
    };
    CodecContexts& shared;
    std::vector<Scratch> scratch;
    bool behind;

    Workers(CodecContexts& contexts, std::size_t count)
        : shared(contexts), scratch(count), behind(WritesBehind(count)) {}
    CodecContexts& ContextsOf(std::size_t worker) {
        if (worker == 0) return shared;
        auto& own = scratch[worker].ownContexts;
        return own ? *own : own.emplace();
    }
    FileSystem::WriteBehind& WriterOf(std::size_t worker) {
        auto& writer = scratch[worker].writer;
        return writer ? *writer : writer.emplace(behind);
    }
    void Settle(std::size_t worker, bool last) {
        auto& writer = scratch[worker].writer;
        if (writer) {
            if (last) writer->Drain();
            else writer->Report(1);
        }
        // A worker that is done gives its memory back on its own thread,
        // beside the others still converting: unmapping the buffers of
        // every worker at the end, one after another, costs a batch in
        // memory a tenth of its time.
        if (last) scratch[worker].Release();
    }
};

// Converts every file of `batch` with `convert(contexts, file, relative,
// scratch, writer, tree, done)`, which writes it to its planned place
// `relative` below the tree and calls `done` with its sizes once it is
// written. The files finished are committed before the batch returns,
// whether it ended, stopped or failed, so that its summary comes after they
// are durable; nothing else is left.
template <typename Convert>
BatchResult RunBatch(const FolderBatch& batch, CodecContexts& own, const fs::path& output, Convert convert) {
    // Before the workers, whose writers hand it their files until they stop.
    FileSystem::OutputTree tree(output);
    Workers workers(own, batch.Workers());
    BatchResult result;
    try {
        result = batch.Run(
            [&](std::size_t worker, std::size_t index, const FolderBatch::Done& done) {
                convert(workers.ContextsOf(worker), batch.Files()[index], batch.Outputs()[index],
                        workers.scratch[worker], [&]() -> FileSystem::WriteBehind& { return workers.WriterOf(worker); },
                        tree, [&done](const Converted& sizes) { done(BatchStep{0, sizes.bytesIn, sizes.bytesOut}); });
            },
            [&](std::size_t worker, bool last) { workers.Settle(worker, last); });
    } catch (...) {
        try {
            tree.Flush();
        } catch (...) {}
        throw;
    }
    tree.Flush();
    return result;
}

} // namespace

BatchResult CodecSet::DecompressFolder(const fs::path& path, const fs::path& output, const BatchOptions& options) {
    return RunBatch(FolderBatch(PlanDecompression(path, output, options.recursive, options.jobs), options), _contexts,
                    output,
                    [this](CodecContexts& contexts, const fs::path& file, const fs::path& relative,
                           Workers::Scratch& scratch, const auto& writerOf, FileSystem::OutputTree& tree,
                           const auto& done) {
                        const OpenOutput open = [&] { return tree.Create(relative); };
                        FileSystem::WriteBehind& writer = writerOf();
                        Converted sizes;
                        auto written = DecompressToFile(contexts, file, open, scratch.input, scratch.output,
                                                        FileSystem::ReadMode::RegularFile, sizes, writer);
                        // Closed and grouped on the writer's thread once written, then
                        // counted on this one as it settles.
                        writer.Finish(
                            std::move(written),
                            [&tree](std::unique_ptr<FileSystem::TemporaryFile> finished) {
                                tree.Finish(std::move(finished));
                            },
                            [done, sizes] { done(sizes); });
                    });
}

BatchResult CodecSet::CompressFolder(const fs::path& path, const fs::path& output, const BatchOptions& options) {
    return RunBatch(FolderBatch(PlanCompression(path, output, options.recursive, options.jobs), options), _contexts,
                    output,
                    [this, &options](CodecContexts& contexts, const fs::path& file, const fs::path& relative,
                                     Workers::Scratch& scratch, const auto&, FileSystem::OutputTree& tree,
                                     const auto& done) {
                        const Converted sizes = Compress(contexts, file, scratch.input, scratch.output, options.tables,
                                                         FileSystem::ReadMode::RegularFile);
                        tree.Replace(relative, {scratch.output.data(), sizes.bytesOut});
                        done(sizes);
                    });
}

TestResult CodecSet::Test(const fs::path& path, const BatchOptions& options, bool roundtrip) {
    // A folder's files are listed, a file named by the user is read as it is.
    const bool folder = FileSystem::IsFolder(path);
    BatchPlan plan;
    if (folder) plan = PlanTest(path, options.recursive, options.jobs);
    else plan.inputs.push_back(path);
    const auto mode = folder ? FileSystem::ReadMode::RegularFile : FileSystem::ReadMode::AnyFile;
    const FolderBatch batch(std::move(plan), options);
    Workers workers(_contexts, batch.Workers());
    // Each slot is written by the one worker that tests its file.
    std::vector<std::optional<FileTest>> outcomes(batch.Files().size());
    const BatchResult result = batch.Run([&](std::size_t worker, std::size_t index, const FolderBatch::Done& done) {
        const fs::path& file = batch.Files()[index];
        auto& scratch = workers.scratch[worker];
        auto& contexts = workers.ContextsOf(worker);
        FileTest test;
        BatchStep step;
        try {
            const Converted decoded = Decompress(contexts, file, scratch.input, scratch.output, mode);
            step = {0, decoded.bytesIn, decoded.bytesOut};
            test.size = decoded.bytesIn;
            if (roundtrip) {
                const DictionaryKind kind = DecompressKind(FileSystem::PathToUtf8(file));
                test.sizeAgain = CompressWith(contexts, kind, {scratch.output.data(), decoded.bytesOut}, scratch.again,
                                              CompressionTables::Dictionary, FileSystem::Quoted(file));
                if (test.sizeAgain != decoded.bytesIn ||
                    !std::equal(scratch.again.data(), scratch.again.data() + decoded.bytesIn, scratch.input.data()))
                    test.verdict = FileTest::Verdict::Changed;
            }
        } catch (...) {
            test.verdict = FileTest::Verdict::Failed;
            test.failure = std::current_exception();
        }
        outcomes[index] = std::move(test);
        done(step);
    });
    return {result, batch.Files(), std::move(outcomes)};
}

} // namespace Nirk::ZStdTool::Helpers
