// One buffer through the codec's decompression, with a context that holds
// one of the test dictionaries (or none) and a small output bound, so that
// bombs show up within a fuzzer's memory. The outcome is checked against the
// library decoding into one fixed buffer just past the bound.
#include "FuzzCheck.hpp"
#include "FuzzSeeds.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/ZStdHelper/ZStdCodec.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

using namespace Nirk::ZStdTool;
namespace Fuzz = Nirk::ZStdTool::Testing::Fuzz;

namespace {

struct Contexts {
    ZStdCodec::Decompressor tested[4];
    ZStdCodec::Decompressor reference[4];
    std::array<ZStdCodec::DecompressionDictionary, 3> prepared;
    std::vector<std::uint8_t> scratch;
};

Contexts& Shared() {
    static Contexts contexts = [] {
        Contexts made;
        const auto& dictionaries = Testing::FixtureDictionaries();
        for (int i = 0; i < 4; ++i) {
            made.tested[i] = ZStdCodec::CreateDecompressor();
            made.reference[i] = ZStdCodec::CreateDecompressor();
            ZSTD_DCtx_setParameter(made.reference[i].get(), ZSTD_d_windowLogMax, 31);
            if (i < 3) {
                const auto& dictionary = dictionaries[static_cast<std::size_t>(i)];
                // The codec's way, digested in place; the reference loads its own copy.
                made.prepared[i] = ZStdCodec::PrepareDictionary(dictionary.data, dictionary.name);
                ZStdCodec::UseDictionary(made.tested[i].get(), made.prepared[i].get(), dictionary.name);
                ZSTD_DCtx_loadDictionary(made.reference[i].get(), dictionary.data.data(), dictionary.data.size());
            }
        }
        made.scratch.resize(*std::max_element(Fuzz::DecompressBounds.begin(), Fuzz::DecompressBounds.end()) + 1);
        return made;
    }();
    return contexts;
}

struct Frames {
    bool delimited = true;       // the library finds where every frame ends
    bool everySized = true;      // every frame header declares its size
    bool legacy = false;         // a frame of a pre-1.0 format
    bool wideUndeclared = false; // a frame without a size whose window passes 128 MiB
    unsigned long long declared = 0;
    struct Frame {
        std::size_t at, size;
        unsigned long long content;
    };
    std::vector<Frame> each;
};

Frames Walk(std::span<const std::uint8_t> input) {
    Frames frames;
    for (std::size_t at = 0; at < input.size();) {
        if (input.size() - at >= 4) {
            const std::uint32_t magic =
                input[at] | input[at + 1] << 8 | input[at + 2] << 16 | static_cast<std::uint32_t>(input[at + 3]) << 24;
            frames.legacy |= magic >= 0xFD2FB51E && magic <= 0xFD2FB527;
        }
        const auto content = ZSTD_getFrameContentSize(input.data() + at, input.size() - at);
        ZSTD_frameHeader header{};
        if (content == ZSTD_CONTENTSIZE_UNKNOWN &&
            ZSTD_getFrameHeader(&header, input.data() + at, input.size() - at) == 0)
            frames.wideUndeclared |= header.frameType == ZSTD_frame && header.windowSize > (1ull << 27);
        if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR) frames.everySized = false;
        else frames.declared += content;
        const std::size_t size = ZSTD_findFrameCompressedSize(input.data() + at, input.size() - at);
        if (ZSTD_isError(size)) {
            frames.delimited = false;
            break;
        }
        frames.each.push_back({at, size, content});
        at += size;
    }
    return frames;
}

// Whether a frame of the zstd format holds a compressed block of no bytes,
// which the streaming decoder passes over and one call refuses.
bool HoldsEmptyCompressedBlock(std::span<const std::uint8_t> input, const Frames& frames) {
    for (const auto& frame : frames.each) {
        const auto bytes = input.subspan(frame.at, frame.size);
        if (bytes.size() < 5 ||
            (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t{bytes[3]} << 24) != ZSTD_MAGICNUMBER)
            continue;
        const std::size_t header = ZSTD_frameHeaderSize(bytes.data(), bytes.size());
        if (ZSTD_isError(header)) continue;
        for (std::size_t at = header; at + 3 <= bytes.size();) {
            const std::uint32_t block = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16;
            const std::uint32_t type = (block >> 1) & 3, size = block >> 3;
            if (type == 2 && size == 0) return true;
            if (block & 1) break;
            at += 3 + (type == 1 ? 1 : size);
        }
    }
    return false;
}

// The decoded size, or nothing when the result passes the bound or the
// library refuses the input. Headers that declare more than the bound count
// as passing it; data whose frames cannot be delimited is refused (the
// streaming decoder of legacy formats would take a cut frame). Decodes the
// way the codec does: in one call when every frame declares its size or the
// most the frames can yield is within the bound (the codec's budget for one
// call is far above every bound here), else streaming. The room for one call
// is that most: with more, the library takes a block larger than its frame's
// window allows, which streaming refuses. Streaming takes windows of up to
// 2 GiB, but not a frame without a declared size whose window passes the
// zstd command's 128 MiB, and every frame that declares its size must yield
// that size, also where the library's streaming decoder takes less; nor does
// it take the empty compressed blocks that decoder passes over.
std::optional<std::size_t> Reference(ZSTD_DCtx* context, std::span<const std::uint8_t> input, std::uint8_t* out,
                                     std::size_t bound) {
    const Frames frames = Walk(input);
    if (frames.declared > bound || !frames.delimited) return std::nullopt;
    const unsigned long long most = ZSTD_decompressBound(input.data(), input.size());
    if (frames.everySized || (most != ZSTD_CONTENTSIZE_ERROR && most <= bound)) {
        const std::size_t room = frames.everySized ? bound : static_cast<std::size_t>(most);
        const std::size_t size = ZSTD_decompressDCtx(context, out, room, input.data(), input.size());
        if (ZSTD_isError(size)) return std::nullopt;
        return size;
    }
    if (frames.wideUndeclared || HoldsEmptyCompressedBlock(input, frames)) return std::nullopt;
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    ZSTD_outBuffer output{out, bound + 1, 0};
    for (const auto& frame : frames.each) {
        const bool sized = frame.content != ZSTD_CONTENTSIZE_UNKNOWN;
        if (sized && frame.content > bound - output.pos) return std::nullopt;
        const std::size_t start = output.pos;
        ZSTD_inBuffer in{input.data() + frame.at, frame.size, 0};
        for (;;) {
            const std::size_t pending = ZSTD_decompressStream(context, &output, &in);
            if (ZSTD_isError(pending) || output.pos > bound) return std::nullopt;
            if (pending == 0) break;
            if (in.pos == in.size && output.pos < output.size) return std::nullopt;
        }
        if (in.pos != in.size || (sized && output.pos - start != frame.content)) return std::nullopt;
    }
    return output.pos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return -1;
    auto& contexts = Shared();
    const int which = data[0] & 3;
    const std::size_t bound = Fuzz::DecompressBounds[(data[0] >> 2) & 7];
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    // The decoders of the old formats are lenient: they may take a frame
    // that yields more or less than its header says, which the codec refuses.
    // For those only the bound is checked.
    const bool legacy = Walk(input).legacy;
    const auto expected = Reference(contexts.reference[which].get(), input, contexts.scratch.data(), bound);
    try {
        const ByteBuffer output = ZStdCodec::Decompress(contexts.tested[which].get(), input, bound, "'fuzz input'");
        NIRK_FUZZ_CHECK(output.size() <= bound);
        if (legacy) return 0;
        NIRK_FUZZ_CHECK(expected.has_value());
        NIRK_FUZZ_CHECK(output.size() == *expected);
        NIRK_FUZZ_CHECK(output.empty() || std::memcmp(output.data(), contexts.scratch.data(), output.size()) == 0);
    } catch (const ZStdError& e) {
        NIRK_FUZZ_CHECK(std::string(e.what()).find("'fuzz input'") != std::string::npos);
        NIRK_FUZZ_CHECK(legacy || !expected.has_value());
    }
    return 0;
}
