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
void UseDictionary(ZSTD_CCtx* context, const ZSTD_CDict* dictionary, int level, bool forInput,
                   std::string_view name);

// All frames of `input`, concatenated, decoded in one call into room for
// their declared sizes or, when a frame declares none, for the most their
// blocks can yield, if that is at most 64 MiB plus 16 bytes per input byte;
// past that budget the output grows while streaming. Either way it fails
// before the result passes `bound`. `what` names the input in errors.
ByteBuffer Decompress(ZSTD_DCtx* context, std::span<const std::uint8_t> input, std::size_t bound,
                      std::string_view what);

// The same into the front of `output`, which grows when it is too small and
// never shrinks, and returning the result's size: a batch worker then
// allocates only for its largest file.
std::size_t DecompressInto(ZSTD_DCtx* context, std::span<const std::uint8_t> input, ByteBuffer& output,
                           std::size_t bound, std::string_view what);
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
