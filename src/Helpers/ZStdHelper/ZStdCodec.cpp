#include "Helpers/ZStdHelper/ZStdCodec.hpp"

#include "Helpers/Error/Error.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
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

// Pieces of input and output: a megabyte each keeps both in the caches, and
// a frame of up to a megabyte that is wholly in the input piece is decoded
// straight into the output piece without the decoder's own window.
constexpr std::size_t Piece = std::size_t{1} << 20;
// Streaming needs the whole window in memory; a frame's window may be as
// large as its declared size, which one call never needed.
constexpr int WidestWindowLog = 31;
// A frame that does not declare its size reserves its whole window, which its
// header alone can set to gigabytes; past the zstd command's own limit such a
// frame is decoded only in one call, within the budget.
constexpr unsigned long long WidestUndeclaredWindow = 1ull << 27;
constexpr std::size_t WindowTooLarge = static_cast<std::size_t>(-ZSTD_error_frameParameter_windowTooLarge);
constexpr std::size_t Corrupted = static_cast<std::size_t>(-ZSTD_error_corruption_detected);

// Follows the frames and blocks of the input as the streaming decoder takes
// it, to find what that decoder passes over but decoding in one call refuses:
// a compressed block of no bytes, which it takes as an empty block. Formats
// other than zstd's own frames and skippable frames are not followed.
class BlockWalk {
public:
    // False once the bytes so far hold such a block.
    bool Feed(std::span<const std::uint8_t> bytes) {
        for (std::size_t at = 0; at < bytes.size() && _stage != Stage::Off;) {
            if (_skip) {
                const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(_skip, bytes.size() - at));
                _skip -= count;
                at += count;
                if (_skip == 0 && _stage == Stage::Skip) Next(Stage::Magic, 4);
                continue;
            }
            _held[_count++] = bytes[at++];
            if (_count == _need && !Step()) return false;
        }
        return true;
    }

private:
    enum class Stage { Magic, Descriptor, Header, Block, SkipSize, Skip, Off };

    void Next(Stage stage, std::size_t need) {
        _stage = stage;
        _need = need;
        _count = 0;
    }

    std::uint32_t Little(std::size_t from, std::size_t bytes) const {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(_held[from + i]) << (8 * i);
        return value;
    }

    bool Step() {
        switch (_stage) {
        case Stage::Magic: {
            const std::uint32_t magic = Little(0, 4);
            if (magic == ZSTD_MAGICNUMBER) {
                // The descriptor joins the magic number: the header's size counts both.
                _stage = Stage::Descriptor;
                _need = 5;
            } else if ((magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START) {
                Next(Stage::SkipSize, 4);
            } else {
                _stage = Stage::Off;
            }
            return true;
        }
        case Stage::Descriptor: {
            _checksum = (_held[4] & 4) != 0;
            const std::size_t header = ZSTD_frameHeaderSize(_held.data(), 5);
            if (ZSTD_isError(header) || header > _held.size()) {
                _stage = Stage::Off;
            } else {
                _stage = Stage::Header;
                _need = header;
            }
            return true;
        }
        case Stage::Header: Next(Stage::Block, 3); return true;
        case Stage::Block: {
            const std::uint32_t header = Little(0, 3);
            const bool last = header & 1;
            const std::uint32_t type = (header >> 1) & 3, size = header >> 3;
            if (type == 2 && size == 0) return false;
            _skip = type == 1 ? 1 : size;
            if (last) _skip += _checksum ? 4 : 0;
            if (last) Next(Stage::Skip, 0);
            else Next(Stage::Block, 3);
            if (last && _skip == 0) Next(Stage::Magic, 4);
            return true;
        }
        case Stage::SkipSize:
            _skip = Little(0, 4);
            Next(Stage::Skip, 0);
            if (_skip == 0) Next(Stage::Magic, 4);
            return true;
        case Stage::Skip:
        case Stage::Off: return true;
        }
        return true;
    }

    Stage _stage = Stage::Magic;
    std::array<std::uint8_t, ZSTD_FRAMEHEADERSIZE_MAX> _held{};
    std::size_t _count = 0, _need = 4;
    std::uint64_t _skip = 0;
    bool _checksum = false;
};

// Room for decoding all of `input` in one call, after refusing an oversized
// declared size and a damaged or truncated frame; none when that room is past
// the bound or the budget, or unknown.
std::optional<std::size_t> OneCallRoom(std::span<const std::uint8_t> input, std::size_t bound, std::string_view what) {
    std::size_t declared = 0;
    bool allDeclared = true;
    for (std::size_t at = 0; at < input.size();) {
        const auto frame = input.subspan(at);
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
    std::size_t room = declared;
    if (!allDeclared) {
        const unsigned long long most = ZSTD_decompressBound(input.data(), input.size());
        if (most == ZSTD_CONTENTSIZE_ERROR || most > bound) return std::nullopt;
        room = static_cast<std::size_t>(most);
    }
    if (room > OneCallBudget(input.size())) return std::nullopt;
    return room;
}

// Decodes `input` in one call into `output`, which has room for it all. Only
// the pages written are ever touched.
std::size_t DecodeInOneCall(ZSTD_DCtx* context, std::span<const std::uint8_t> input, ByteBuffer& output,
                            std::size_t room, std::string_view what) {
    if (output.size() < room) output.resize(room);
    const std::size_t size = ZSTD_decompressDCtx(context, output.data(), room, input.data(), input.size());
    // The room is all that the headers allow, so running out of it means a
    // damaged frame, not a small buffer.
    if (ZSTD_isError(size) && ZSTD_getErrorCode(size) == ZSTD_error_dstSize_tooSmall)
        throw ZStdError("Could not decompress " + std::string(what) +
                        ": a frame holds more data than its header allows");
    return Check(size, "decompress", what);
}

// Reads the whole of `source` into the front of `buffer`; its size.
std::size_t ReadAll(Source& source, ByteBuffer& buffer, std::string_view what) {
    source.Rewind();
    std::size_t used = 0;
    for (;;) {
        if (used == buffer.size()) {
            if (used > MaxFrameSize) throw ZStdError("Could not decompress " + std::string(what) + ": it is too large");
            buffer.resize(std::max(Piece, used * 2));
        }
        const std::size_t count = source.Read({buffer.data() + used, buffer.size() - used});
        if (count == 0) return used;
        used += count;
    }
}

// The decoder refused the input with `refusal`: once more in one call, when
// that is within the budget; otherwise, or when that fails too, the input is
// not valid.
std::size_t Retry(ZSTD_DCtx* context, Source& source, Sink& sink, DecodeScratch& scratch, std::size_t bound,
                  std::string_view what, std::size_t refusal) {
    const std::size_t size = ReadAll(source, scratch.in, what);
    const std::span<const std::uint8_t> input(scratch.in.data(), size);
    const auto room = OneCallRoom(input, bound, what);
    if (!room) Check(refusal, "decompress", what);
    ByteBuffer output;
    const std::size_t produced = DecodeInOneCall(context, input, output, *room, what);
    sink.Restart();
    sink.Write({output.data(), produced});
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

void UseDictionary(ZSTD_CCtx* context, const ZSTD_CDict* dictionary, int level, bool forInput, std::string_view name) {
    const std::string what = "'" + std::string(name) + "'";
    Check(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level), "set up compression with", what);
    Check(
        ZSTD_CCtx_setParameter(context, ZSTD_c_forceAttachDict, forInput ? ZSTD_dictForceLoad : ZSTD_dictDefaultAttach),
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

std::size_t MemorySource::Read(std::span<std::uint8_t> into) {
    const std::size_t count = std::min(into.size(), _bytes.size() - _at);
    if (count) std::memcpy(into.data(), _bytes.data() + _at, count);
    _at += count;
    return count;
}

void BufferSink::Write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (_buffer.size() - _size < bytes.size()) {
        const std::size_t needed = _size + bytes.size();
        _buffer.resize(std::max(needed, std::min(MaxDecompressedSize + 1, _buffer.size() * 2)));
    }
    std::memcpy(_buffer.data() + _size, bytes.data(), bytes.size());
    _size += bytes.size();
}

std::size_t Decompress(ZSTD_DCtx* context, Source& source, Sink& sink, DecodeScratch& scratch, std::size_t bound,
                       std::string_view what) {
    Check(ZSTD_DCtx_reset(context, ZSTD_reset_session_only), "decompress", what);
    Check(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, WidestWindowLog), "decompress", what);
    const std::size_t pieceIn = std::min(Piece, std::max<std::size_t>(source.SizeHint(), ZSTD_FRAMEHEADERSIZE_MAX));
    if (scratch.in.size() < pieceIn) scratch.in.resize(pieceIn);
    if (scratch.out.size() < Piece) scratch.out.resize(Piece);
    ZSTD_inBuffer in{scratch.in.data(), 0, 0};
    std::size_t produced = 0, pending = 0, frameStart = 0;
    unsigned long long declared = ZSTD_CONTENTSIZE_UNKNOWN;
    bool atFrameStart = true, ended = false, flushing = false, any = false;
    BlockWalk walk;
    for (;;) {
        // A frame's header is looked at whole before the frame is decoded.
        const std::size_t want = atFrameStart ? ZSTD_FRAMEHEADERSIZE_MAX : 1;
        if (!ended && in.size - in.pos < want) {
            const std::size_t left = in.size - in.pos;
            std::memmove(scratch.in.data(), scratch.in.data() + in.pos, left);
            in = {scratch.in.data(), left, 0};
            while (!ended && in.size < want) {
                const std::size_t count =
                    source.Read({scratch.in.data() + in.size, std::min(pieceIn, scratch.in.size()) - in.size});
                ended = count == 0;
                in.size += count;
            }
            any = any || in.size > 0;
        }
        if (in.pos == in.size && ended && !flushing) break;
        if (atFrameStart && in.pos < in.size) {
            const auto* frame = static_cast<const std::uint8_t*>(in.src) + in.pos;
            const unsigned long long content = ZSTD_getFrameContentSize(frame, in.size - in.pos);
            if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR && content > bound - produced)
                TooLarge(what, bound);
            ZSTD_frameHeader header{};
            if (content == ZSTD_CONTENTSIZE_UNKNOWN && ZSTD_getFrameHeader(&header, frame, in.size - in.pos) == 0 &&
                header.frameType == ZSTD_frame && header.windowSize > WidestUndeclaredWindow)
                return Retry(context, source, sink, scratch, bound, what, WindowTooLarge);
            frameStart = produced;
            declared = content;
            atFrameStart = false;
        }
        const std::span<std::uint8_t> room = sink.Room({scratch.out.data(), Piece});
        ZSTD_outBuffer out{room.data(), room.size(), 0};
        const std::size_t from = in.pos;
        pending = ZSTD_decompressStream(context, &out, &in);
        if (ZSTD_isError(pending)) return Retry(context, source, sink, scratch, bound, what, pending);
        if (!walk.Feed({static_cast<const std::uint8_t*>(in.src) + from, in.pos - from}))
            return Retry(context, source, sink, scratch, bound, what, Corrupted);
        if (out.pos > bound - produced) TooLarge(what, bound);
        if (out.pos) sink.Write({room.data(), out.pos});
        produced += out.pos;
        flushing = out.pos == out.size;
        if (pending == 0) {
            // With little room left in the output piece, the library's
            // streaming decoder can end a frame short of its declared size.
            if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR &&
                produced - frameStart != declared)
                return Retry(context, source, sink, scratch, bound, what, Corrupted);
            atFrameStart = true;
        }
    }
    if (!any) throw ZStdError("Could not decompress " + std::string(what) + ": the data is empty, not a zstd frame");
    if (!atFrameStart) Truncated(what);
    return produced;
}

ByteBuffer Decompress(ZSTD_DCtx* context, std::span<const std::uint8_t> input, std::size_t bound,
                      std::string_view what) {
    // Already whole in memory: within the budget for one call, decoded
    // straight into the result, without the copies through the pieces of
    // the streaming decoder (the game's dictionaries load in two thirds of
    // the time). What the streaming way accepts is the same, since a frame
    // it refuses is tried in one call too. Anything else, or what fails so,
    // goes the streaming way, which says what is wrong with it.
    std::optional<std::size_t> room;
    try {
        if (!input.empty()) room = OneCallRoom(input, bound, what);
    } catch (const ZStdError&) {}
    ByteBuffer output;
    if (room) {
        try {
            output.resize(DecodeInOneCall(context, input, output, *room, what));
            return output;
        } catch (const ZStdError&) {}
    }
    MemorySource source(input);
    BufferSink sink(output);
    ByteBuffer in, out;
    DecodeScratch scratch{in, out};
    output.resize(Decompress(context, source, sink, scratch, bound, what));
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
