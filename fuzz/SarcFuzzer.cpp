// The SARC reader on hostile bytes: open, then fetch the three dictionaries
// and a few names that are rarely there.
#include "FuzzCheck.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/Sarc/SarcArchive.hpp"

#include <cstdint>
#include <optional>
#include <string>

using namespace Nirk::ZStdTool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<Sarc::SarcArchive> archive;
    try {
        // SarcError is the one accepted refusal here; another exception type would leave the
        // function and end the run as a finding.
        archive.emplace(std::span<const std::uint8_t>(data, size));
    } catch (const SarcError&) {
        return 0;
    }
    NIRK_FUZZ_CHECK(archive->MemberCount() <= 0x3FFF);
    static const char* const names[] = {"zs.zsdic", "bcett.byml.zsdic", "pack.zsdic", "other.bin",
                                        "",         "ZS.ZSDIC",         "a",          "\xC3\xA9.bin"};
    for (const char* name : names) {
        try {
            const auto member = archive->Member(name);
            // A member must be a view into the input buffer, not a copy. The end may equal data +
            // size, so a member that closes the buffer passes.
            NIRK_FUZZ_CHECK(member.data() >= data && member.data() + member.size() <= data + size);
            // Volatile keeps the compiler from dropping the sum, so each byte of the member is
            // really read and a sanitizer can catch a bad range.
            volatile std::uint8_t sum = 0;
            for (std::uint8_t byte : member) sum = static_cast<std::uint8_t>(sum + byte);
        } catch (const SarcError& e) {
            NIRK_FUZZ_CHECK(std::string(e.what()).find("'" + std::string(name) + "'") != std::string::npos);
        }
    }
    return 0;
}
