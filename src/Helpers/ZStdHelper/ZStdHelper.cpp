#include "Helpers/ZStdHelper/ZStdHelper.hpp"

#include "App/App.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
#include "Helpers/Sarc/SarcArchive.hpp"
#include "Helpers/ZStdHelper/ZStdCodec.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Helpers {

namespace {

// The three dictionaries, in the order the build loads them.
enum Kind : std::size_t { Common, Map, Pack, KindCount };
constexpr std::array<const char*, KindCount> DictionaryNames = {"zs.zsdic", "bcett.byml.zsdic", "pack.zsdic"};
// Which names choose each dictionary, for messages.
constexpr std::array<const char*, KindCount> DecompressEndings = {
    "ending in neither \".bcett.byml.zs\" nor \".pack.zs\"", "ending in \".bcett.byml.zs\"", "ending in \".pack.zs\""};

enum class Direction { Decompress, Compress };

std::string Quoted(const fs::path& path) { return "'" + FileSystem::PathToUtf8(path) + "'"; }
std::string Named(Kind kind) { return std::string("\"") + DictionaryNames[kind] + "\""; }

std::int32_t Count(std::size_t count) {
    if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Error("The folder holds more files than a batch can count");
    return static_cast<std::int32_t>(count);
}

Kind DecompressKind(std::string_view path) {
    if (FileSystem::EndsWith(path, ".bcett.byml.zs")) return Map;
    if (FileSystem::EndsWith(path, ".pack.zs")) return Pack;
    return Common;
}

Kind CompressKind(std::string_view path) {
    if (FileSystem::EndsWith(path, ".bcett.byml")) return Map;
    if (FileSystem::EndsWith(path, ".pack")) return Pack;
    return Common;
}

} // namespace

// One context of each kind per direction. Single-file operations and the
// first batch worker use the set's own; further workers get new ones.
struct ZStdHelper::Contexts {
    ZStdCodec::Decompressor _commonDecompressor;
    ZStdCodec::Decompressor _mapDecompressor;
    ZStdCodec::Decompressor _packDecompressor;
    ZStdCodec::Compressor _commonCompressor;
    ZStdCodec::Compressor _mapCompressor;
    ZStdCodec::Compressor _packCompressor;

    ZSTD_DCtx* Decompressor(Kind kind) const {
        return (kind == Map ? _mapDecompressor : kind == Pack ? _packDecompressor : _commonDecompressor).get();
    }
    ZSTD_CCtx* Compressor(Kind kind) const {
        return (kind == Map ? _mapCompressor : kind == Pack ? _packCompressor : _commonCompressor).get();
    }
};

struct ZStdHelper::CodecSet {
    fs::path _zsDicPath;
    Contexts _contexts;
    // Kept for the contexts of further batch workers and to tell which
    // dictionary a frame was made with.
    std::array<ByteBuffer, KindCount> _dictionaries;
    std::array<std::uint32_t, KindCount> _dictionaryIds{};

    void Build() {
        const auto& gamePath = App::Config().GamePath;
        if (!gamePath)
            throw SettingsError("The game path is not set: \"GamePath\" is null in the settings file " +
                                Quoted(NirkConfig::SettingsPath()));
        _zsDicPath = FileSystem::PathFromUtf8(*gamePath) / "Pack" / "ZsDic.pack.zs";

        auto& c = _contexts;
        c._commonDecompressor = ZStdCodec::CreateDecompressor();
        c._mapDecompressor = ZStdCodec::CreateDecompressor();
        c._packDecompressor = ZStdCodec::CreateDecompressor();
        c._commonCompressor = ZStdCodec::CreateCompressor(ZStdCodec::CompressionLevel);
        c._mapCompressor = ZStdCodec::CreateCompressor(ZStdCodec::CompressionLevel);
        c._packCompressor = ZStdCodec::CreateCompressor(ZStdCodec::CompressionLevel);

        const ByteBuffer packed = FileSystem::ReadWholeFile(_zsDicPath, ZStdCodec::MaxFrameSize);
        const ByteBuffer unpacked = ZStdCodec::Decompress(c._commonDecompressor.get(), packed,
                                                          ZStdCodec::MaxDecompressedSize, Quoted(_zsDicPath));
        // The archive views `unpacked`; both go when this scope ends, loaded or not.
        const Sarc::SarcArchive archive(unpacked);
        for (std::size_t kind = 0; kind < KindCount; ++kind)
            ZStdCodec::LoadDictionary(c.Decompressor(Kind(kind)), archive.Member(DictionaryNames[kind]),
                                      DictionaryNames[kind]);
        for (std::size_t kind = 0; kind < KindCount; ++kind)
            ZStdCodec::LoadDictionary(c.Compressor(Kind(kind)), archive.Member(DictionaryNames[kind]),
                                      DictionaryNames[kind]);
        for (std::size_t kind = 0; kind < KindCount; ++kind) {
            _dictionaries[kind] = ByteBuffer(archive.Member(DictionaryNames[kind]));
            _dictionaryIds[kind] = ZStdCodec::DictionaryId(_dictionaries[kind]);
        }
    }

    // Only the direction a batch needs: a context costs a copy of its dictionary.
    Contexts NewContexts(Direction direction) const {
        Contexts c;
        if (direction == Direction::Decompress) {
            c._commonDecompressor = ZStdCodec::CreateDecompressor();
            c._mapDecompressor = ZStdCodec::CreateDecompressor();
            c._packDecompressor = ZStdCodec::CreateDecompressor();
            for (std::size_t kind = 0; kind < KindCount; ++kind)
                ZStdCodec::LoadDictionary(c.Decompressor(Kind(kind)), _dictionaries[kind], DictionaryNames[kind]);
        } else {
            c._commonCompressor = ZStdCodec::CreateCompressor(ZStdCodec::CompressionLevel);
            c._mapCompressor = ZStdCodec::CreateCompressor(ZStdCodec::CompressionLevel);
            c._packCompressor = ZStdCodec::CreateCompressor(ZStdCodec::CompressionLevel);
            for (std::size_t kind = 0; kind < KindCount; ++kind)
                ZStdCodec::LoadDictionary(c.Compressor(Kind(kind)), _dictionaries[kind], DictionaryNames[kind]);
        }
        return c;
    }

    // A frame made with another of the three dictionaries fails with zstd's
    // bare "Dictionary mismatch"; say which one it needs instead.
    [[noreturn]] void ExplainFailure(Kind chosen, std::span<const std::uint8_t> input, const std::string& name) const {
        const std::uint32_t id = ZStdCodec::ForeignDictionaryId(input, _dictionaryIds[chosen]);
        if (id == 0) throw;
        const auto found = std::find(_dictionaryIds.begin(), _dictionaryIds.end(), id);
        if (found == _dictionaryIds.end())
            throw ZStdError("Could not decompress '" + name + "': it holds a frame made with a dictionary (ID " +
                                std::to_string(id) + ") that is none of the game's three; its name chose " +
                                Named(chosen),
                            std::current_exception());
        const Kind needed = Kind(found - _dictionaryIds.begin());
        throw ZStdError("Could not decompress '" + name + "': it holds a frame made with " + Named(needed) +
                            " while its name chose " + Named(chosen) + " (" + Named(needed) + " is chosen by names " +
                            DecompressEndings[needed] + ", letter case included)",
                        std::current_exception());
    }

    // Both conversions: reads `file` into `input`, converts it into `output`
    // and returns the result's size. The buffers only grow.
    std::size_t Decompress(const Contexts& contexts, const fs::path& file, ByteBuffer& input, std::size_t& bytesRead,
                           ByteBuffer& output) const {
        bytesRead = FileSystem::ReadWholeFile(file, input, ZStdCodec::MaxFrameSize);
        const std::span<const std::uint8_t> read(input.data(), bytesRead);
        const std::string name = FileSystem::PathToUtf8(file);
        const Kind kind = DecompressKind(name);
        try {
            return ZStdCodec::DecompressInto(contexts.Decompressor(kind), read, output, ZStdCodec::MaxDecompressedSize,
                                             "'" + name + "'");
        } catch (const ZStdError&) {
            ExplainFailure(kind, read, name);
        }
    }

    std::size_t Compress(const Contexts& contexts, const fs::path& file, ByteBuffer& input, std::size_t& bytesRead,
                         ByteBuffer& output) const {
        // Nothing larger could be decompressed again within the limit.
        bytesRead = FileSystem::ReadWholeFile(file, input, ZStdCodec::MaxDecompressedSize);
        const std::string name = FileSystem::PathToUtf8(file);
        return ZStdCodec::CompressInto(contexts.Compressor(CompressKind(name)), {input.data(), bytesRead}, output,
                                       "'" + name + "'");
    }
};

ZStdHelper::CodecSet& ZStdHelper::Set() {
    struct Outcome {
        CodecSet set;
        std::exception_ptr failure;
    };
    // A function-local static is built exactly once; a second thread waits.
    static Outcome outcome = [] {
        Outcome built;
        try {
            built.set.Build();
        } catch (...) {
            const std::string from = built.set._zsDicPath.empty() ? "" : " from " + Quoted(built.set._zsDicPath);
            built.failure = std::make_exception_ptr(
                CodecSetError("Could not load the game's dictionaries" + from, std::current_exception()));
            built.set = CodecSet{};
        }
        return built;
    }();
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    return outcome.set;
}

ByteBuffer ZStdHelper::Decompress(const fs::path& file) {
    const auto& set = Set();
    ByteBuffer input, output;
    std::size_t read = 0;
    output.resize(set.Decompress(set._contexts, file, input, read, output));
    return output;
}

ByteBuffer ZStdHelper::Compress(const fs::path& file) {
    const auto& set = Set();
    ByteBuffer input, output;
    std::size_t read = 0;
    output.resize(set.Compress(set._contexts, file, input, read, output));
    return output;
}

namespace {

struct Batch {
    const fs::path& path;
    const fs::path& output;
    const ZStdHelper::BatchOptions& options;
    std::vector<fs::path> files;
    std::string (*outputName)(std::string relative);

    fs::path Target(const fs::path& file) const {
        return output / FileSystem::PathFromUtf8(outputName(FileSystem::PathToUtf8(file.lexically_relative(path))));
    }
};

// The listed sizes, for the progress total and for starting large files
// first; a file that cannot be measured counts 0 and fails when it is read.
std::vector<std::uint64_t> ListedSizes(const std::vector<fs::path>& files) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(files.size());
    for (const auto& file : files) {
        std::error_code error;
        const auto size = fs::file_size(file, error);
        sizes.push_back(error ? 0 : static_cast<std::uint64_t>(size));
    }
    return sizes;
}

// `Convert` is CodecSet::Decompress or CodecSet::Compress; `NewContexts`
// makes a further worker's contexts.
template <typename Contexts, typename Convert, typename NewContexts>
void RunBatch(const Batch& batch, const Contexts& own, Convert convert, NewContexts newContexts) {
    const auto& files = batch.files;
    const auto& options = batch.options;
    const std::int32_t total = Count(files.size());
    const auto sizes = ListedSizes(files);
    if (options.setCount) options.setCount({total, std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0})});

    // Each worker's buffers, reused from file to file: allocating and freeing
    // for every file makes the workers queue on the process's memory map.
    struct Scratch {
        ByteBuffer input, output;
    };
    auto convertOne = [&](const Contexts& contexts, Scratch& scratch, std::size_t index) {
        std::size_t bytesIn = 0;
        const std::size_t size = convert(contexts, files[index], scratch.input, bytesIn, scratch.output);
        const fs::path target = batch.Target(files[index]);
        FileSystem::CreateFolders(target.parent_path());
        FileSystem::ReplaceFile(target, {scratch.output.data(), size});
        return ZStdHelper::BatchStep{0, bytesIn, size};
    };

    const std::size_t workers = std::min<std::size_t>(std::max(1u, options.jobs), files.size());
    if (workers <= 1) {
        Scratch scratch;
        for (std::size_t i = 0; i < files.size(); ++i) {
            auto step = convertOne(own, scratch, i);
            step.done = Count(i + 1);
            if (options.updateCount) options.updateCount(step);
        }
        return;
    }

    // Largest first, so that no big file is left to run alone at the end.
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex report;  // guards `done` and `failure`, and keeps the callbacks one at a time
    std::int32_t done = 0;
    std::exception_ptr failure;
    // With `report` held.
    auto record = [&] {
        stop.store(true);
        if (!failure) failure = std::current_exception();
    };
    auto work = [&](const Contexts* contexts) {
        try {
            std::optional<Contexts> made;
            if (!contexts) contexts = &made.emplace(newContexts());
            Scratch scratch;
            while (!stop.load()) {
                const std::size_t at = next.fetch_add(1);
                if (at >= order.size()) break;
                auto step = convertOne(*contexts, scratch, order[at]);
                const std::lock_guard hold(report);
                step.done = ++done;
                // A failing callback stops the batch before any other worker can report.
                try {
                    if (options.updateCount) options.updateCount(step);
                } catch (...) {
                    record();
                }
            }
        } catch (...) {
            stop.store(true);
            const std::lock_guard hold(report);
            record();
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(workers - 1);
        try {
            for (std::size_t i = 1; i < workers; ++i) helpers.emplace_back(work, nullptr);
        } catch (...) {
            const std::lock_guard hold(report);
            record();
        }
        work(&own);
    }
    if (failure) std::rethrow_exception(failure);
}

std::vector<fs::path> ListCompressed(const fs::path& path, bool recursive) {
    return FileSystem::ListFiles(path, recursive,
                                 [](std::string_view name) { return FileSystem::EndsWithIgnoreCase(name, ".zs"); });
}

std::vector<fs::path> ListRaw(const fs::path& path, bool recursive) {
    return FileSystem::ListFiles(path, recursive, [](std::string_view name) {
        const auto dot = name.rfind('.');
        const auto extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
        return extension != ".zs" && name != "ZsDic.pack";
    });
}

ZStdHelper::BatchOptions WithCounts(bool recursive, const ZStdHelper::CountCallback& setCount,
                                    const ZStdHelper::CountCallback& updateCount) {
    ZStdHelper::BatchOptions options;
    options.recursive = recursive;
    if (setCount) options.setCount = [&setCount](const ZStdHelper::BatchTotals& totals) { setCount(totals.files); };
    if (updateCount)
        options.updateCount = [&updateCount](const ZStdHelper::BatchStep& step) { updateCount(step.done); };
    return options;
}

} // namespace

void ZStdHelper::DecompressFolder(const fs::path& path, const fs::path& output, const BatchOptions& options) {
    const auto& set = Set();
    const Batch batch{path, output, options, ListCompressed(path, options.recursive),
                      [](std::string relative) { return relative.substr(0, relative.size() - 3); }};
    RunBatch(
        batch, set._contexts,
        [&set](const Contexts& contexts, const fs::path& file, ByteBuffer& input, std::size_t& read,
               ByteBuffer& output) { return set.Decompress(contexts, file, input, read, output); },
        [&set] { return set.NewContexts(Direction::Decompress); });
}

void ZStdHelper::CompressFolder(const fs::path& path, const fs::path& output, const BatchOptions& options) {
    const auto& set = Set();
    const Batch batch{path, output, options, ListRaw(path, options.recursive),
                      [](std::string relative) { return relative + ".zs"; }};
    RunBatch(
        batch, set._contexts,
        [&set](const Contexts& contexts, const fs::path& file, ByteBuffer& input, std::size_t& read,
               ByteBuffer& output) { return set.Compress(contexts, file, input, read, output); },
        [&set] { return set.NewContexts(Direction::Compress); });
}

void ZStdHelper::DecompressFolder(const fs::path& path, const fs::path& output, bool recursive,
                                  const CountCallback& setCount, const CountCallback& updateCount) {
    DecompressFolder(path, output, WithCounts(recursive, setCount, updateCount));
}

void ZStdHelper::CompressFolder(const fs::path& path, const fs::path& output, bool recursive,
                                const CountCallback& setCount, const CountCallback& updateCount) {
    CompressFolder(path, output, WithCounts(recursive, setCount, updateCount));
}

} // namespace Nirk::ZStdTool::Helpers
