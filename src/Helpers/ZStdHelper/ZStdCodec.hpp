#pragma once

#include "Helpers/FileSystem/ByteBuffer.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

// Thin, checked wrappers over the zstd calls the codec set makes. Every zstd
// return is checked; failures are ZStdError naming what was being converted.
namespace Nirk::ZStdTool::ZStdCodec {

// Largest decompressed result: the largest signed 32-bit value.
inline constexpr std::size_t MaxDecompressedSize = 2147483647;
// Largest input worth reading: no frame that zstd makes of a result within
// the limit is larger, and a raw file to compress is such a result itself.
inline constexpr std::size_t MaxFrameSize = ZSTD_COMPRESSBOUND(MaxDecompressedSize);
inline constexpr int CompressionLevel = 16;

struct DCtxFree {
    void operator()(ZSTD_DCtx* context) const noexcept { ZSTD_freeDCtx(context); }
};
struct CCtxFree {
    void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};
struct DDictFree {
    void operator()(ZSTD_DDict* dictionary) const noexcept { ZSTD_freeDDict(dictionary); }
};
using Decompressor = std::unique_ptr<ZSTD_DCtx, DCtxFree>;
using Compressor = std::unique_ptr<ZSTD_CCtx, CCtxFree>;
struct CDictFree {
    void operator()(ZSTD_CDict* dictionary) const noexcept { ZSTD_freeCDict(dictionary); }
};
using DecompressionDictionary = std::unique_ptr<ZSTD_DDict, DDictFree>;
using CompressionDictionary = std::unique_ptr<ZSTD_CDict, CDictFree>;

Decompressor CreateDecompressor();
Compressor CreateCompressor(int level);

// Digests `dictionary` for decompression, in place: the bytes must outlive
// the result, which any number of contexts may share.
DecompressionDictionary PrepareDictionary(std::span<const std::uint8_t> dictionary, std::string_view name);
void UseDictionary(ZSTD_DCtx* context, const ZSTD_DDict* dictionary, std::string_view name);
// Digests `dictionary` for compression at `level`, in place (the bytes must
// outlive the result), once for any number of contexts, which share it
// read-only. `forInput`: tables sized for each input, with the dictionary
// loaded into them, instead of the dictionary's own tables (the frame format
// is the same):
// their bytes are then those of a context that loaded the dictionary itself.
CompressionDictionary PrepareDictionary(std::span<const std::uint8_t> dictionary, int level, bool forInput,
                                        std::string_view name);
// `context` compresses at `level` with `dictionary`, made by PrepareDictionary
// with the same `forInput`.
void UseDictionary(ZSTD_CCtx* context, const ZSTD_CDict* dictionary, int level, bool forInput, std::string_view name);

// Where compressed bytes come from, piece by piece.
class Source {
public:
    virtual ~Source() = default;
    // Fills the front of `into` with the next bytes; 0 at the end.
    virtual std::size_t Read(std::span<std::uint8_t> into) = 0;
    // Starts again from the first byte.
    virtual void Rewind() = 0;
    // The number of bytes in all, as far as known before reading.
    virtual std::size_t SizeHint() const = 0;
};

// Where decoded bytes go, piece by piece.
class Sink {
public:
    virtual ~Sink() = default;
    // Where the next piece is decoded: the decoder's own `scratch`, unless
    // the sink keeps pieces after Write returns and lends its own.
    virtual std::span<std::uint8_t> Room(std::span<std::uint8_t> scratch) { return scratch; }
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    // Forgets everything written so far.
    virtual void Restart() = 0;
};

// A source over bytes in memory, and a sink into the front of a buffer that
// grows and never shrinks.
class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) noexcept : _bytes(bytes) {}
    std::size_t Read(std::span<std::uint8_t> into) override;
    void Rewind() override { _at = 0; }
    std::size_t SizeHint() const override { return _bytes.size(); }

private:
    std::span<const std::uint8_t> _bytes;
    std::size_t _at = 0;
};

class BufferSink final : public Sink {
public:
    explicit BufferSink(ByteBuffer& buffer) noexcept : _buffer(buffer) {}
    void Write(std::span<const std::uint8_t> bytes) override;
    void Restart() override { _size = 0; }
    std::size_t Size() const noexcept { return _size; }

private:
    ByteBuffer& _buffer;
    std::size_t _size = 0;
};

// A worker's buffers for decoding, kept from file to file; they only grow.
struct DecodeScratch {
    ByteBuffer& in;
    ByteBuffer& out;
};

// All frames of `source`, concatenated, decoded in pieces of at most a
// megabyte into `sink`: memory stays that of the pieces and the frames'
// windows, whatever the size of the result. A frame that declares its size
// is refused before any of it is decoded when it would take the result past
// `bound`, and a result that grows past `bound` stops there. The library's
// streaming decoder refuses some valid frames, so a refused input is decoded
// again in one call (the sink restarted first) when its room, the declared
// sizes or else the most its blocks can yield, is within the bound and a
// budget of 64 MiB plus 16 bytes per input byte; the budget keeps a few
// hostile bytes from claiming gigabytes. Returns the result's size; `what`
// names the input in errors.
std::size_t Decompress(ZSTD_DCtx* context, Source& source, Sink& sink, DecodeScratch& scratch, std::size_t bound,
                       std::string_view what);

// The same from and into memory.
ByteBuffer Decompress(ZSTD_DCtx* context, std::span<const std::uint8_t> input, std::size_t bound,
                      std::string_view what);

// One frame, with the context's level and dictionary.
std::size_t CompressInto(ZSTD_CCtx* context, std::span<const std::uint8_t> input, ByteBuffer& output,
                         std::string_view what);

// The ID a dictionary declares in its header; 0 for a raw-content dictionary.
std::uint32_t DictionaryId(std::span<const std::uint8_t> dictionary) noexcept;

// The dictionary ID of the first frame of `input` that names one other than
// `expected`; 0 when every frame names `expected` or none. Stops at the first
// frame that cannot be measured, since nothing after it can be read either.
std::uint32_t ForeignDictionaryId(std::span<const std::uint8_t> input, std::uint32_t expected) noexcept;

} // namespace Nirk::ZStdTool::ZStdCodec
