#include "Helpers/ZStdHelper/ZStdHelper.hpp"

#include "App/App.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
#include "Helpers/Sarc/SarcArchive.hpp"
#include "Helpers/ZStdHelper/ZStdCodec.hpp"

#include <limits>
#include <string>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Helpers {

namespace {
constexpr const char* CommonDictionary = "zs.zsdic";
constexpr const char* MapDictionary = "bcett.byml.zsdic";
constexpr const char* PackDictionary = "pack.zsdic";

std::string Quoted(const fs::path& path) { return "'" + FileSystem::PathToUtf8(path) + "'"; }

std::int32_t Count(std::size_t count) {
    if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Error("The folder holds more files than a batch can count");
    return static_cast<std::int32_t>(count);
}
} // namespace

struct ZStdHelper::CodecSet {
    fs::path _zsDicPath;
    ZStdCodec::Decompressor _commonDecompressor;
    ZStdCodec::Decompressor _mapDecompressor;
    ZStdCodec::Decompressor _packDecompressor;
    ZStdCodec::Compressor _commonCompressor;
    ZStdCodec::Compressor _mapCompressor;
    ZStdCodec::Compressor _packCompressor;

    void Build() {
        const auto& gamePath = App::Config().GamePath;
        if (!gamePath)
            throw SettingsError("The game path is not set: \"GamePath\" is null in the settings file " +
                                Quoted(NirkConfig::SettingsPath()));
        _zsDicPath = FileSystem::PathFromUtf8(*gamePath) / "Pack" / "ZsDic.pack.zs";

        _commonDecompressor = ZStdCodec::CreateDecompressor();
        _mapDecompressor = ZStdCodec::CreateDecompressor();
        _packDecompressor = ZStdCodec::CreateDecompressor();
        _commonCompressor = ZStdCodec::CreateCompressor(ZStdCodec::CompressionLevel);
        _mapCompressor = ZStdCodec::CreateCompressor(ZStdCodec::CompressionLevel);
        _packCompressor = ZStdCodec::CreateCompressor(ZStdCodec::CompressionLevel);

        const ByteBuffer packed = FileSystem::ReadWholeFile(_zsDicPath, ZStdCodec::MaxFrameSize);
        const ByteBuffer unpacked = ZStdCodec::Decompress(_commonDecompressor.get(), packed,
                                                          ZStdCodec::MaxDecompressedSize, Quoted(_zsDicPath));
        // The archive views `unpacked`; both go when this scope ends, loaded or not.
        const Sarc::SarcArchive archive(unpacked);
        ZStdCodec::LoadDictionary(_commonDecompressor.get(), archive.Member(CommonDictionary), CommonDictionary);
        ZStdCodec::LoadDictionary(_mapDecompressor.get(), archive.Member(MapDictionary), MapDictionary);
        ZStdCodec::LoadDictionary(_packDecompressor.get(), archive.Member(PackDictionary), PackDictionary);
        ZStdCodec::LoadDictionary(_commonCompressor.get(), archive.Member(CommonDictionary), CommonDictionary);
        ZStdCodec::LoadDictionary(_mapCompressor.get(), archive.Member(MapDictionary), MapDictionary);
        ZStdCodec::LoadDictionary(_packCompressor.get(), archive.Member(PackDictionary), PackDictionary);
    }

    ZSTD_DCtx* DecompressorFor(std::string_view path) const {
        if (FileSystem::EndsWith(path, ".bcett.byml.zs")) return _mapDecompressor.get();
        if (FileSystem::EndsWith(path, ".pack.zs")) return _packDecompressor.get();
        return _commonDecompressor.get();
    }

    ZSTD_CCtx* CompressorFor(std::string_view path) const {
        if (FileSystem::EndsWith(path, ".bcett.byml")) return _mapCompressor.get();
        if (FileSystem::EndsWith(path, ".pack")) return _packCompressor.get();
        return _commonCompressor.get();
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
    auto& set = Set();
    const ByteBuffer input = FileSystem::ReadWholeFile(file, ZStdCodec::MaxFrameSize);
    const std::string name = FileSystem::PathToUtf8(file);
    return ZStdCodec::Decompress(set.DecompressorFor(name), input, ZStdCodec::MaxDecompressedSize, "'" + name + "'");
}

ByteBuffer ZStdHelper::Compress(const fs::path& file) {
    auto& set = Set();
    const ByteBuffer input = FileSystem::ReadWholeFile(file, ZStdCodec::MaxDecompressedSize);
    const std::string name = FileSystem::PathToUtf8(file);
    return ZStdCodec::Compress(set.CompressorFor(name), input, "'" + name + "'");
}

namespace {

template <typename Convert, typename OutputName>
void RunBatch(const std::vector<fs::path>& files, const fs::path& path, const fs::path& output,
              const ZStdHelper::CountCallback& setCount, const ZStdHelper::CountCallback& updateCount,
              Convert convert, OutputName outputName) {
    if (setCount) setCount(Count(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ByteBuffer bytes = convert(files[i]);
        const fs::path target =
            output / FileSystem::PathFromUtf8(outputName(FileSystem::PathToUtf8(files[i].lexically_relative(path))));
        FileSystem::CreateFolders(target.parent_path());
        FileSystem::ReplaceFile(target, bytes);
        if (updateCount) updateCount(Count(i + 1));
    }
}

} // namespace

void ZStdHelper::DecompressFolder(const fs::path& path, const fs::path& output, bool recursive,
                                  const CountCallback& setCount, const CountCallback& updateCount) {
    Set();
    const auto files = FileSystem::ListFiles(path, recursive, [](std::string_view name) {
        return FileSystem::EndsWithIgnoreCase(name, ".zs");
    });
    RunBatch(files, path, output, setCount, updateCount, &ZStdHelper::Decompress,
             [](std::string relative) { return relative.substr(0, relative.size() - 3); });
}

void ZStdHelper::CompressFolder(const fs::path& path, const fs::path& output, bool recursive,
                                const CountCallback& setCount, const CountCallback& updateCount) {
    Set();
    const auto files = FileSystem::ListFiles(path, recursive, [](std::string_view name) {
        const auto dot = name.rfind('.');
        const auto extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
        return extension != ".zs" && name != "ZsDic.pack";
    });
    RunBatch(files, path, output, setCount, updateCount, &ZStdHelper::Compress,
             [](std::string relative) { return relative + ".zs"; });
}

} // namespace Nirk::ZStdTool::Helpers
