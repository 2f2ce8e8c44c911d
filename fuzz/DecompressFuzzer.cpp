// One buffer through the codec's decompression, with a context that holds
// one of the test dictionaries (or none) and a small output bound, so that
// bombs show up within a fuzzer's memory. The result is checked against the
// library's one-shot decompression into a buffer of exactly the bound.
#include "FuzzCheck.hpp"
#include "FuzzSeeds.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/ZStdHelper/ZStdCodec.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace Nirk::ZStdTool;
namespace Fuzz = Nirk::ZStdTool::Testing::Fuzz;

namespace {

struct Contexts {
    ZStdCodec::Decompressor tested[4];
    ZStdCodec::Decompressor reference[4];
    std::vector<std::uint8_t> scratch;
};

Contexts& Shared() {
    static Contexts contexts = [] {
        Contexts made;
        const auto& dictionaries = Testing::FixtureDictionaries();
        for (int i = 0; i < 4; ++i) {
            made.tested[i] = ZStdCodec::CreateDecompressor();
            made.reference[i] = ZStdCodec::CreateDecompressor();
            if (i < 3) {
                const auto& dictionary = dictionaries[static_cast<std::size_t>(i)];
                ZStdCodec::LoadDictionary(made.tested[i].get(), dictionary.data, dictionary.name);
                ZStdCodec::LoadDictionary(made.reference[i].get(), dictionary.data, dictionary.name);
            }
        }
        std::size_t largest = 0;
        for (std::size_t bound : Fuzz::DecompressBounds) largest = std::max(largest, bound);
        made.scratch.resize(largest);
        return made;
    }();
    return contexts;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    auto& contexts = Shared();
    const int which = data[0] & 3;
    const std::size_t bound = Fuzz::DecompressBounds[(data[0] >> 2) & 7];
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    const std::size_t expected = ZSTD_decompressDCtx(contexts.reference[which].get(), contexts.scratch.data(), bound,
                                                     input.data(), input.size());
    try {
        const ByteBuffer output = ZStdCodec::Decompress(contexts.tested[which].get(), input, bound, "'fuzz input'");
        NIRK_FUZZ_CHECK(output.size() <= bound);
        NIRK_FUZZ_CHECK(!ZSTD_isError(expected));
        NIRK_FUZZ_CHECK(output.size() == expected);
        NIRK_FUZZ_CHECK(expected == 0 || std::memcmp(output.data(), contexts.scratch.data(), expected) == 0);
    } catch (const ZStdError& e) {
        const std::string message = e.what();
        NIRK_FUZZ_CHECK(message.find("'fuzz input'") != std::string::npos);
        // Streaming refuses windows past the library's default limit, which
        // one-shot decoding into a caller's buffer does not check.
        NIRK_FUZZ_CHECK(ZSTD_isError(expected) || input.empty() ||
                        message.find("too much memory") != std::string::npos);
    }
    return 0;
}
