#include "Fixture.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/ZStdHelper/ZStdCodec.hpp"

#include <gtest/gtest.h>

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

TEST(ZStdCodec, StreamedFrameEndingExactlyWhereTheBufferDoes) {
    // The output buffer starts at 128 KiB and doubles: a frame without a
    // declared size that ends right at one of those sizes is complete.
    for (std::size_t size : {std::size_t{1} << 17, std::size_t{1} << 18, std::size_t{1} << 19}) {
        const Bytes repeated(size, 'a');
        EXPECT_EQ(Decompressed(CompressPlain(repeated, false)), ToText(repeated)) << size;
        EXPECT_EQ(Decompressed(ZeroFrame(size, false)), std::string(size, '\0')) << size;
        EXPECT_EQ(Decompressed(ZeroFrame(size, false), size), std::string(size, '\0')) << "at the bound, " << size;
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
    for (const auto& [input, message] : std::vector<std::pair<Bytes, std::string>>{
             {ToBytes("not zstd at all"), "Unknown frame descriptor"},
             {truncated, "'input'"},
             {streamedTruncated, "'input'"},
             {Bytes{}, "empty"}}) {
        EXPECT_NE(ErrorOf(input).find(message), std::string::npos) << ErrorOf(input);
    }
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
