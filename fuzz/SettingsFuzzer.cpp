// The settings document reader. What it accepts must write back as the
// compact printable-ASCII document and read back to the same record.
#include "FuzzCheck.hpp"
#include "Helpers/Error/Error.hpp"
#include "NirkConfig/NirkConfig.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

using namespace Nirk::ZStdTool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    std::optional<NirkConfig> config;
    try {
        config = NirkConfig::Parse(document);
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const SettingsError&) {
        return 0;
    }
    if (!config) return 0; // the literal null

    const std::string written = config->ToJson();
    NIRK_FUZZ_CHECK(written.starts_with("{\"GamePath\":") && written.ends_with("}"));
    for (char c : written) NIRK_FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
    const auto again = NirkConfig::Parse(written);
    NIRK_FUZZ_CHECK(again.has_value());
    NIRK_FUZZ_CHECK(again->GamePath == config->GamePath);
    NIRK_FUZZ_CHECK(again->ToJson() == written);
    return 0;
}
