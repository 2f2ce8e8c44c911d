#include "Helpers/ZStdHelper/ZStdCodec.hpp"

#include "Helpers/Error/Error.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

namespace Nirk::ZStdTool::ZStdCodec {

namespace {

std::size_t Check(std::size_t result, std::string_view doing, std::string_view what) {
    if (ZSTD_isError(result))
        throw ZStdError("Could not " + std::string(doing) + " " + std::string(what) + ": " + ZSTD_getErrorName(result));
    return result;
}

[[noreturn]] void TooLarge(std::string_view what, std::size_t bound) {
    throw ZStdError("Could not decompress " + std::string(what) + ": the result would be larger than " +
                    std::to_string(bound) + " bytes");
}

[[noreturn]] void Truncated(std::string_view what) {
    throw ZStdError("Could not decompress " + std::string(what) + ": the data ends inside a frame");
}

// Decoding in one call reserves its whole room before the first byte, and a
// few hostile bytes can claim gigabytes of it; past this budget the output
// grows only with what is actually decoded.
std::size_t OneCallBudget(std::size_t inputSize) noexcept {
    constexpr std::size_t fixed = std::size_t{64} << 20, perInputByte = 16;
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    if (inputSize > (most - fixed) / perInputByte) return most;
    return fixed + perInputByte * inputSize;
}

std::size_t DecompressStreaming(ZSTD_DCtx* context, std::span<const std::uint8_t> input, ByteBuffer& output,
                                std::size_t bound, std::string_view what) {
    Check(ZSTD_DCtx_reset(context, ZSTD_reset_session_only), "decompress", what);
    // Never more than one byte past the bound: that byte proves the overflow.
    const std::size_t ceiling = bound + 1;
    const std::size_t first = std::min(ceiling, std::max<std::size_t>(ZSTD_DStreamOutSize(), input.size() * 4));
    if (output.size() < first) output.resize(first);
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    std::size_t produced = 0;
    std::size_t pending = 1;
    for (;;) {
        std::size_t room = std::min(output.size(), ceiling);
        if (produced == room) {
            if (room >= ceiling) TooLarge(what, bound);
            output.resize(std::min(ceiling, output.size() * 2));
            room = output.size();
        }
        ZSTD_outBuffer out{output.data(), room, produced};
        pending = Check(ZSTD_decompressStream(context, &out, &in), "decompress", what);
        produced = out.pos;
        if (produced > bound) TooLarge(what, bound);
        // A frame that ends exactly where the buffer does is complete; asking
        // again would only return the hint for a next frame's header.
        if (in.pos == in.size && (pending == 0 || produced < room)) break;
    }
    if (pending != 0) Truncated(what);
    return produced;
}

} // namespace

Decompressor CreateDecompressor() {
    Decompressor context(ZSTD_createDCtx());
    if (!context) throw std::bad_alloc();
    return context;
}

Compressor CreateCompressor(int level) {
    Compressor context(ZSTD_createCCtx());
    if (!context) throw std::bad_alloc();
    Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level), "set up compression for",
          "the codec set");
    return context;
}

DecompressionDictionary PrepareDictionary(std::span<const std::uint8_t> dictionary, std::string_view name) {
    DecompressionDictionary prepared(ZSTD_createDDict_byReference(dictionary.data(), dictionary.size()));
    // The library reports no reason; its tables are small, so a bad header is what fails.
    if (!prepared)
        throw ZStdError("Could not load the dictionary '" + std::string(name) +
                        "': zstd could not read its header and entropy tables");
    return prepared;
}

void UseDictionary(ZSTD_DCtx* context, const ZSTD_DDict* dictionary, std::string_view name) {
    Check(ZSTD_DCtx_refDDict(context, dictionary), "load the dictionary", "'" + std::string(name) + "'");
}

// A context that loads a dictionary itself digests it into tables marked as
// made without a level, and such tables always serve the input as they are
// (attached or copied, whatever its size), which is what the zstd command
// writes. The same tables made once for every context keep that mark, but a
// context that refers to tables without a level then takes its parameters
// from the default level instead of its own. Of those parameters, only the
// window survives when the tables serve as they are, and it is the smaller
// of the level's largest window and what the input needs, at every input
// size; so the context is given the level's parameters for inputs of
// unknown size, which keep exactly that window.
//
// Tables sized for each input load the dictionary's content afresh, with all
// of the level's parameters for that input: tables made with the level give
// the context exactly those.
CompressionDictionary PrepareDictionary(std::span<const std::uint8_t> dictionary, int level, bool forInput,
                                        std::string_view name) {
    ZSTD_CDict* made = nullptr;
    if (forInput) {
        made = ZSTD_createCDict_byReference(dictionary.data(), dictionary.size(), level);
    } else {
        ZSTD_CCtx_params* params = ZSTD_createCCtxParams();
        if (!params) throw std::bad_alloc();
        const std::size_t set = ZSTD_CCtxParams_setParameter(params, ZSTD_c_compressionLevel, level);
        if (!ZSTD_isError(set))
            made = ZSTD_createCDict_advanced2(dictionary.data(), dictionary.size(), ZSTD_dlm_byRef, ZSTD_dct_auto,
                                              params, ZSTD_defaultCMem);
        ZSTD_freeCCtxParams(params);
        Check(set, "set up compression for", "the codec set");
    }
    if (!made)
        throw ZStdError("Could not load the dictionary '" + std::string(name) +
                        "' for compression: zstd could not read it or make its tables");
    return CompressionDictionary(made);
}

void UseDictionary(ZSTD_CCtx* context, const ZSTD_CDict* dictionary, int level, bool forInput,
                   std::string_view name) {
    const std::string what = "'" + std::string(name) + "'";
    Check(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level), "set up compression with", what);
    Check(ZSTD_CCtx_setParameter(context, ZSTD_c_forceAttachDict, forInput ? ZSTD_dictForceLoad : ZSTD_dictDefaultAttach),
          "set up compression with", what);
    if (!forInput) {
        const ZSTD_compressionParameters p = ZSTD_getCParams(level, ZSTD_CONTENTSIZE_UNKNOWN, 0);
        for (const auto& [parameter, value] : {std::pair{ZSTD_c_windowLog, static_cast<int>(p.windowLog)},
                                               {ZSTD_c_chainLog, static_cast<int>(p.chainLog)},
                                               {ZSTD_c_hashLog, static_cast<int>(p.hashLog)},
                                               {ZSTD_c_searchLog, static_cast<int>(p.searchLog)},
                                               {ZSTD_c_minMatch, static_cast<int>(p.minMatch)},
                                               {ZSTD_c_targetLength, static_cast<int>(p.targetLength)},
                                               {ZSTD_c_strategy, static_cast<int>(p.strategy)}})
            Check(ZSTD_CCtx_setParameter(context, parameter, value), "set up compression with", what);
    }
    Check(ZSTD_CCtx_refCDict(context, dictionary), "load the dictionary", what);
}

std::size_t DecompressInto(ZSTD_DCtx* context, std::span<const std::uint8_t> input, ByteBuffer& output,
                           std::size_t bound, std::string_view what) {
    std::size_t declared = 0;
    bool allDeclared = true;
    for (std::size_t at = 0; at < input.size();) {
        const auto frame = input.subspan(at);
        // The header alone tells a declared size; refuse an oversized one
        // before looking any further.
        const unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
        if (content == ZSTD_CONTENTSIZE_UNKNOWN) {
            allDeclared = false;
        } else if (content != ZSTD_CONTENTSIZE_ERROR) {
            if (content > bound - declared) TooLarge(what, bound);
            declared += static_cast<std::size_t>(content);
        }
        const std::size_t frameSize = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
        if (ZSTD_isError(frameSize) && ZSTD_getErrorCode(frameSize) == ZSTD_error_srcSize_wrong) Truncated(what);
        at += Check(frameSize, "decompress", what);
        if (content == ZSTD_CONTENTSIZE_ERROR)
            throw ZStdError("Could not decompress " + std::string(what) + ": a frame header is damaged");
    }
    if (input.empty())
        throw ZStdError("Could not decompress " + std::string(what) + ": the data is empty, not a zstd frame");

    std::size_t capacity = declared;
    if (!allDeclared) {
        // The library's streaming decoder refuses some valid frames that it
        // decodes in one call, so streaming is kept for what no room fits.
        const unsigned long long most = ZSTD_decompressBound(input.data(), input.size());
        if (most == ZSTD_CONTENTSIZE_ERROR || most > bound || most > OneCallBudget(input.size()))
            return DecompressStreaming(context, input, output, bound, what);
        capacity = static_cast<std::size_t>(most);
    }
    // Pages are made in one go only for a room that the result fills.
    if (output.size() < capacity) output.resize(capacity, allDeclared);
    const std::size_t size = ZSTD_decompressDCtx(context, output.data(), capacity, input.data(), input.size());
    // The room is all that the headers allow, so running out of it means a
    // damaged frame, not a small buffer.
    if (ZSTD_isError(size) && ZSTD_getErrorCode(size) == ZSTD_error_dstSize_tooSmall)
        throw ZStdError("Could not decompress " + std::string(what) +
                        ": a frame holds more data than its header allows");
    return Check(size, "decompress", what);
}

ByteBuffer Decompress(ZSTD_DCtx* context, std::span<const std::uint8_t> input, std::size_t bound,
                      std::string_view what) {
    ByteBuffer output;
    output.resize(DecompressInto(context, input, output, bound, what));
    return output;
}

std::size_t CompressInto(ZSTD_CCtx* context, std::span<const std::uint8_t> input, ByteBuffer& output,
                         std::string_view what) {
    const std::size_t capacity = ZSTD_compressBound(input.size());
    if (capacity == 0 || ZSTD_isError(capacity))
        throw ZStdError("Could not compress " + std::string(what) + ": it is too large for one zstd frame");
    if (output.size() < capacity) output.resize(capacity);
    return Check(ZSTD_compress2(context, output.data(), output.size(), input.data(), input.size()), "compress", what);
}

std::uint32_t DictionaryId(std::span<const std::uint8_t> dictionary) noexcept {
    return ZSTD_getDictID_fromDict(dictionary.data(), dictionary.size());
}

std::uint32_t ForeignDictionaryId(std::span<const std::uint8_t> input, std::uint32_t expected) noexcept {
    for (std::size_t at = 0; at < input.size();) {
        const auto frame = input.subspan(at);
        // Skippable frames and frames made without a dictionary ID give 0.
        const std::uint32_t id = ZSTD_getDictID_fromFrame(frame.data(), frame.size());
        if (id != 0 && id != expected) return id;
        const std::size_t size = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
        if (ZSTD_isError(size) || size == 0) break;
        at += size;
    }
    return 0;
}

} // namespace Nirk::ZStdTool::ZStdCodec
