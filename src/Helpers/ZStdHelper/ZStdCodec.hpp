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
using Decompressor = std::unique_ptr<ZSTD_DCtx, DCtxFree>;
using Compressor = std::unique_ptr<ZSTD_CCtx, CCtxFree>;

Decompressor CreateDecompressor();
Compressor CreateCompressor(int level);

// The context keeps its own copy of the dictionary.
void LoadDictionary(ZSTD_DCtx* context, std::span<const std::uint8_t> dictionary, std::string_view name);
void LoadDictionary(ZSTD_CCtx* context, std::span<const std::uint8_t> dictionary, std::string_view name);

// All frames of `input`, concatenated. Output is sized from the frame headers
// when every frame declares its size, else grown while streaming; either way
// it fails before the result passes `bound`. `what` names the input in errors.
ByteBuffer Decompress(ZSTD_DCtx* context, std::span<const std::uint8_t> input, std::size_t bound,
                      std::string_view what);

// One frame, with the context's level and dictionary.
ByteBuffer Compress(ZSTD_CCtx* context, std::span<const std::uint8_t> input, std::string_view what);

} // namespace Nirk::ZStdTool::ZStdCodec
