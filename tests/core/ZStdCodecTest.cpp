#include "Fixture.hpp"
#include "ZstdCommand.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/ZStdHelper/ZStdCodec.hpp"

#include <gtest/gtest.h>

// For the most a frame can yield.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

using namespace ZStdCodec;

std::string Decompressed(std::span<const std::uint8_t> input, std::size_t bound = MaxDecompressedSize,
                         std::span<const std::uint8_t> dictionary = {}) {
    DecompressionDictionary prepared;
    auto context = CreateDecompressor();
    if (!dictionary.empty()) {
        prepared = PrepareDictionary(dictionary, "test");
        UseDictionary(context.get(), prepared.get(), "test");
    }
    return ToText(Decompress(context.get(), input, bound, "'input'"));
}

std::string ErrorOf(std::span<const std::uint8_t> input, std::size_t bound = MaxDecompressedSize) {
    try {
        Decompressed(input, bound);
    } catch (const ZStdError& e) {
        return e.what();
    }
    return "no error";
}

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

TEST(ZStdCodec, FramesWithAndWithoutDeclaredSizeAndConcatenated) {
    const Bytes a = SampleData(1, 300000), b = SampleData(2, 5000);
    const std::string both = ToText(a) + ToText(b);
    EXPECT_EQ(Decompressed(CompressPlain(a)), ToText(a));
    EXPECT_EQ(Decompressed(CompressPlain(a, false)), ToText(a)) << "frame written from a pipe";
    EXPECT_EQ(Decompressed(Joined({CompressPlain(a), CompressPlain(b)})), both);
    EXPECT_EQ(Decompressed(Joined({CompressPlain(a, false), CompressPlain(b)})), both);
    EXPECT_EQ(Decompressed(CompressPlain(Bytes{})), "");
}

TEST(ZStdCodec, OutputBoundHoldsOnBothPaths) {
    const Bytes data = SampleData(3, 100000);
    for (bool declared : {true, false}) {
        const Bytes frame = CompressPlain(data, declared);
        EXPECT_EQ(Decompressed(frame, data.size()), ToText(data)) << "exactly at the bound, declared=" << declared;
        EXPECT_NE(ErrorOf(frame, data.size() - 1).find("larger than 99999 bytes"), std::string::npos)
            << ErrorOf(frame, data.size() - 1);
        // Two frames that pass the bound only together.
        EXPECT_NE(ErrorOf(Joined({frame, frame}), data.size() + 10).find("larger than"), std::string::npos);
    }
}

TEST(ZStdCodec, FrameEndingExactlyWhereTheBufferDoes) {
    // A streamed output buffer starts at 128 KiB and doubles: a frame without
    // a declared size that ends right at one of those sizes is complete.
    // Frames this small are decoded in one call, into room of just their size.
    for (std::size_t size : {std::size_t{1} << 17, std::size_t{1} << 18, std::size_t{1} << 19}) {
        const Bytes repeated(size, 'a');
        EXPECT_EQ(Decompressed(CompressPlain(repeated, false)), ToText(repeated)) << size;
        EXPECT_EQ(Decompressed(ZeroFrame(size, false)), std::string(size, '\0')) << size;
        EXPECT_EQ(Decompressed(ZeroFrame(size, false), size), std::string(size, '\0')) << "at the bound, " << size;
    }
    // 128 MiB of zeros from 4 KiB of frame is past the budget for one call
    // (64 MiB + 16 bytes per input byte), so it streams.
    const std::size_t streamed = std::size_t{1} << 27;
    const Bytes frame = ZeroFrame(streamed, false);
    for (std::size_t bound : {MaxDecompressedSize, streamed}) {
        auto context = CreateDecompressor();
        const ByteBuffer output = Decompress(context.get(), frame, bound, "'input'");
        EXPECT_EQ(output.size(), streamed) << "bound " << bound;
        EXPECT_TRUE(std::all_of(output.data(), output.data() + output.size(), [](auto byte) { return byte == 0; }));
    }
}

// A frame without a declared size whose window is 256 MiB, more than the
// library's streaming decoder takes by default. Each block is a compressed
// block of one literal 'x' and no sequences, which yields 1 byte but counts
// 128 KiB towards the most the frame can yield.
Bytes WideWindowFrame(std::size_t blocks) {
    Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00 /* no size, checksum or dictionary */, 0x90 /* window 2^28 */};
    for (std::size_t i = 0; i < blocks; ++i) {
        // Block header: last-block bit, type 2 (compressed), size 3.
        const std::uint8_t header = static_cast<std::uint8_t>((i + 1 == blocks ? 1 : 0) | 2 << 1 | 3 << 3);
        // Literals: raw, one byte; then zero sequences.
        frame.insert(frame.end(), {header, 0x00, 0x00, 1 << 3, 'x', 0x00});
    }
    return frame;
}

// A skippable frame of `size` bytes in all, header included.
Bytes SkippableFrame(std::size_t size) {
    Bytes frame(size, 0);
    const std::uint32_t magic = 0x184D2A50, length = static_cast<std::uint32_t>(size - 8);
    for (int i = 0; i < 4; ++i) {
        frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(magic >> (8 * i));
        frame[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    return frame;
}

// Such a frame reserves its whole window when streamed, so past the zstd
// command's 128 MiB it is decoded in one call, within the budget of 64 MiB
// plus 16 bytes per input byte, or refused as that command refuses it.
TEST(ZStdCodec, UndeclaredWideWindowIsDecodedWithinTheBudgetOnly) {
    NIRK_REQUIRE_ZSTD();
    TempFolder temp;
    for (const std::size_t blocks : {8, 520}) {
        const Bytes frame = WideWindowFrame(blocks);
        WriteFile(temp / "frame.zst", frame);
        EXPECT_EQ(ToText(RunZstd("-d --long=28 " + Utf8(temp / "frame.zst"))), std::string(blocks, 'x'));
        EXPECT_THROW(RunZstd("-d " + Utf8(temp / "frame.zst")), std::runtime_error);
        const bool withinBudget = blocks * 128 * 1024 <= (std::size_t{64} << 20) + 16 * frame.size();
        if (withinBudget) EXPECT_EQ(Decompressed(frame), std::string(blocks, 'x'));
        else
            EXPECT_NE(ErrorOf(frame).find("Frame requires too much memory for decoding"), std::string::npos)
                << ErrorOf(frame);
    }
}

// A frame the streaming decoder refuses is decoded again in one call only
// when its room is within the budget of 64 MiB plus 16 bytes per input byte.
// Behind the refused frame, wide-window blocks (one byte each, 128 KiB each
// towards the room) and a skippable frame bring the room to exactly the
// budget, or the input to one byte short of it.
TEST(ZStdCodec, RefusedFrameIsRetriedWithinTheBudgetOnly) {
    const fs::path folder = fs::path(NIRK_REGRESSIONS) / "streaming-refused";
    const Bytes refused = ReadFile(folder / "frame.zst"), content = ReadFile(folder / "content");
    const Bytes dictionary = ReadFile(folder / "dictionary");
    const unsigned long long refusedRoom = ZSTD_decompressBound(refused.data(), refused.size());
    // An input size that leaves the budget a whole number of blocks past the refused frame's room.
    ASSERT_EQ(refusedRoom % (128 * 1024) % 16, 0u);
    const std::size_t input = 65536 + refusedRoom % (128 * 1024) / 16, budget = (std::size_t{64} << 20) + 16 * input;
    const std::size_t blocks = (budget - refusedRoom) / (128 * 1024);
    const Bytes wide = WideWindowFrame(blocks);
    ASSERT_EQ(refusedRoom + blocks * 128 * 1024, budget) << "the input size must make the budget a block multiple";
    const Bytes within = Joined({refused, wide, SkippableFrame(input - refused.size() - wide.size())});
    EXPECT_EQ(FirstDifference(ToBytes(Decompressed(within, MaxDecompressedSize, dictionary)),
                              Joined({content, Bytes(blocks, 'x')})),
              "");
    // Builds of the library without the defect (the MinGW one) stream the
    // refused frame, and then the wide window is what is retried.
    const Bytes past = Joined({refused, wide, SkippableFrame(input - 1 - refused.size() - wide.size())});
    EXPECT_THROW(Decompressed(past, MaxDecompressedSize, dictionary), ZStdError);
}

// The library's streaming decoder, and so the zstd command, passes over a
// compressed block of no bytes as if it were empty, also where that leaves
// a frame short of its declared size; decoding in one call refuses both.
// Every frame here comes out as one call makes it, or is refused as that
// call refuses it.
TEST(ZStdCodec, StreamedFramesComeOutAsInOneCall) {
    const Bytes magic = {0x28, 0xB5, 0x2F, 0xFD};
    const std::vector<std::pair<const char*, Bytes>> frames = {
        {"declares 2 MiB, then an empty compressed block",
         Joined({magic, {0xA0 /* single segment, 4-byte size */, 0x00, 0x00, 0x20, 0x00, 0x05, 0x00, 0x00}})},
        {"no size, one empty compressed block", Joined({magic, {0x00, 0x20 /* 16 KiB window */, 0x05, 0x00, 0x00}})},
        {"an empty compressed block between raw ones",
         Joined({magic, {0x00, 0x20, 0x18, 0x00, 0x00, 'a', 'b', 'c', 0x04, 0x00, 0x00, 0x09, 0x00, 0x00, 'd'}})},
        {"a skippable frame, then an empty compressed block",
         Joined({SkippableFrame(12), magic, {0x00, 0x20, 0x05, 0x00, 0x00}})},
        {"an empty raw block", Joined({magic, {0x00, 0x20, 0x01, 0x00, 0x00}})},
        {"raw blocks", Joined({magic, {0x00, 0x20, 0x18, 0x00, 0x00, 'a', 'b', 'c', 0x09, 0x00, 0x00, 'd'}})},
    };
    for (const auto& [name, frame] : frames) {
        Bytes room(4 << 20);
        const std::size_t oneCall = ZSTD_decompress(room.data(), room.size(), frame.data(), frame.size());
        if (ZSTD_isError(oneCall)) {
            EXPECT_NE(ErrorOf(frame).find(ZSTD_getErrorName(oneCall)), std::string::npos)
                << name << ": " << ErrorOf(frame);
        } else {
            room.resize(oneCall);
            EXPECT_EQ(ToBytes(Decompressed(frame)), room) << name;
        }
    }
}

TEST(ZStdCodec, DeclaredSizeAboveLimitIsRefusedBeforeAllocating) {
    // A frame header declaring 4 GiB, followed by nothing: refusing it must not
    // need the memory it declares.
    Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0xE0 /* single segment, 8-byte size */, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_NE(ErrorOf(frame).find("larger than 2147483647 bytes"), std::string::npos) << ErrorOf(frame);
}

TEST(ZStdCodec, DamagedInputNamesTheInput) {
    const Bytes frame = CompressPlain(SampleData(4, 20000));
    const Bytes truncated(frame.begin(), frame.end() - 5);
    const Bytes streamed = CompressPlain(SampleData(4, 20000), false);
    const Bytes streamedTruncated(streamed.begin(), streamed.end() - 5);
    // No declared size, a 4 KiB window and one 128 KiB block of one byte
    // repeated: a block may yield no more than the window.
    const Bytes blockPastWindow = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x10, 0x03, 0x00, 0x10, 0x00};
    for (const auto& [input, message] : std::vector<std::pair<Bytes, std::string>>{
             {ToBytes("not zstd at all"), "Unknown frame descriptor"},
             {blockPastWindow, "'input': a frame holds more data than its header allows"},
             {truncated, "'input'"},
             {streamedTruncated, "'input'"},
             {Bytes{}, "empty"}}) {
        EXPECT_NE(ErrorOf(input).find(message), std::string::npos) << ErrorOf(input);
    }
}

// A valid frame without a declared size that the system library's streaming
// decoder (Debian 12's 1.5.4+dfsg2-5+deb12u1) refuses as corrupt, while
// upstream 1.5.4 decodes it. Made by the zstd project's generator:
//   decodecorpus -s2 -n688 --use-dict=512 --max-content-size-log=12
// file 687 (frame.zst, content) and the dictionary it wrote.
TEST(ZStdCodec, FrameThatTheStreamingDecoderRefuses) {
    const fs::path folder = fs::path(NIRK_REGRESSIONS) / "streaming-refused";
    const Bytes frame = ReadFile(folder / "frame.zst");
    ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    const Bytes content = ReadFile(folder / "content");
    EXPECT_EQ(
        FirstDifference(ToBytes(Decompressed(frame, MaxDecompressedSize, ReadFile(folder / "dictionary"))), content),
        "");
}

TEST(ZStdCodec, FrameNeedsItsDictionary) {
    const auto& common = FixtureDictionary("zs.zsdic");
    const auto& pack = FixtureDictionary("pack.zsdic");
    const Bytes data = SampleData(5, 4000);
    const Bytes frame = CompressWithDictionary(data, common);
    EXPECT_EQ(Decompressed(frame, MaxDecompressedSize, common), ToText(data));
    EXPECT_THROW(Decompressed(frame, MaxDecompressedSize, pack), ZStdError);
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
