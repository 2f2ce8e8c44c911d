/*
 * Finds, reads and writes the settings file, a JSON object with the single member GamePath. Load
 * goes from the file's bytes through Parse to a record, and falls back to Create, which saves a
 * default record, when the file is missing or holds null. Save goes the other way, through ToJson
 * and a writer that emits pure ASCII and rejects malformed UTF-8. Calls without a path share
 * SettingsPath(), which is worked out once per process.
 */
#include "NirkConfig/NirkConfig.hpp"

#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <span>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
// windows.h makes ReplaceFile a macro for ReplaceFileW.
#undef ReplaceFile
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace Nirk::ZStdTool {

namespace {

// Set to an absolute path, it takes the place of the local application-data
// folder on every platform: how tests and portable setups keep their own
// settings file.
std::optional<fs::path> DataHomeOverride() {
#ifdef _WIN32
    const wchar_t* value = ::_wgetenv(L"NIRK_DATA_HOME");
#else
    const char* value = std::getenv("NIRK_DATA_HOME");
#endif
    // An unset, empty or relative value is ignored without an error, and the platform's usual
    // folder is used.
    if (!value || !*value) return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

fs::path LocalDataFolder() {
    if (auto folder = DataHomeOverride()) return *folder;
#ifdef _WIN32
    PWSTR folder = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) {
        ::CoTaskMemFree(folder);
        throw IoError("Could not find the local application-data folder", {});
    }
    fs::path path(folder);
    ::CoTaskMemFree(folder);
    return path;
#else
    const char* home = std::getenv("HOME");
    std::string homeFolder = home && *home ? home : "";
    // HOME wins when it is set and not empty; the user database is asked only otherwise.
    if (homeFolder.empty()) {
        if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) homeFolder = user->pw_dir;
    }
#ifdef __APPLE__
    if (homeFolder.empty()) throw IoError("Could not find the home folder for the settings file", {});
    return fs::path(homeFolder) / "Library" / "Application Support";
#else
    // Tried before the check for an empty home folder, so an absolute XDG_DATA_HOME is enough even
    // when no home is known. A relative one is ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && fs::path(data).is_absolute()) return data;
    if (homeFolder.empty()) throw IoError("Could not find the home folder for the settings file", {});
    return fs::path(homeFolder) / ".local" / "share";
#endif
#endif
}

void AppendEscape(std::string& out, std::uint32_t unit) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at `at`; throws on anything malformed.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& at) {
    auto fail = [] { throw SettingsError("The game path is not valid UTF-8 text"); };
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) return lead;
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    // The test for a negative count comes first, because -1 cast to size_t would spoil the length
    // sum. It stands for a stray continuation byte, 0x80 to 0xBF, in the lead position.
    if (extra < 0 || lead > 0xF4 || at + static_cast<std::size_t>(extra) > text.size()) fail();
    // Keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 further bytes. C3 A9 gives 0x03,
    // then 0x03 << 6 | 0x29 = 0xE9.
    std::uint32_t point = lead & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        const auto next = static_cast<unsigned char>(text[at++]);
        if ((next & 0xC0) != 0x80) fail();
        point = point << 6 | (next & 0x3F);
    }
    // The smallest code point that needs each length, indexed by `extra`. It catches overlong
    // forms: C0 80 decodes to 0, below 0x80, and is refused.
    static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (point < smallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) fail();
    return point;
}

// Returns the text as a quoted JSON string. Each `continue` moves on to the next code point, so
// only characters without a case of their own reach the range tests below the switch.
std::string EscapeString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const std::uint32_t point = NextCodePoint(text, at);
        switch (point) {
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '"':
        case '&':
        case '\'':
        case '+':
        case '<':
        case '>':
        case '`': AppendEscape(out, point); continue;
        default: break;
        }
        if (point >= 0x20 && point <= 0x7E) {
            out += static_cast<char>(point);
        } else if (point > 0xFFFF) {
            // JSON escapes hold 16 bits, so higher code points become a surrogate pair. U+1F600
            // leaves 0xF600, whose upper bits 0x3D give D83D and lower bits 0x200 give DE00.
            AppendEscape(out, 0xD800 + ((point - 0x10000) >> 10));
            AppendEscape(out, 0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            AppendEscape(out, point);
        }
    }
    return out + "\"";
}

} // namespace

const fs::path& NirkConfig::SettingsPath() {
    // Kept after the first successful call, so later changes to the environment are not seen. If
    // finding the folder throws, the next call tries again.
    static const fs::path path = LocalDataFolder() / "Nirk" / "config.json";
    return path;
}

NirkConfig NirkConfig::Load() { return Load(SettingsPath()); }

void NirkConfig::Save() const { Save(SettingsPath()); }

NirkConfig NirkConfig::Load(const fs::path& file) {
    std::error_code error;
    const bool exists = fs::exists(file, error);
    if (error)
        throw IoError("Could not look for the settings file " + FileSystem::Quoted(file) + ": " + error.message(),
                      file);
    if (!exists) return Create(file);

    // Far beyond any settings document; a larger file is refused, not parsed.
    constexpr std::size_t MaxDocumentSize = std::size_t{16} << 20;
    // Outside the try block, so a read error reaches the caller as it is, not wrapped as a bad
    // document.
    const ByteBuffer document = FileSystem::ReadWholeFile(file, MaxDocumentSize, FileSystem::ReadMode::RegularFile);
    std::optional<NirkConfig> config;
    try {
        config = Parse(document.view());
    } catch (...) {
        throw SettingsError("Could not load the settings file " + FileSystem::Quoted(file), std::current_exception());
    }
    // Also outside the try block: a failure to save the defaults is not reported as a failure to
    // load.
    return config ? std::move(*config) : Create(file);
}

NirkConfig NirkConfig::Create(const fs::path& file) {
    NirkConfig config;
    config.Save(file);
    return config;
}

void NirkConfig::Save(const fs::path& file) const {
    // Built before anything on disk is touched, so a game path with malformed UTF-8 throws and
    // leaves the old file as it was.
    const std::string document = ToJson();
    FileSystem::CreateFolders(file.parent_path());
    FileSystem::ReplaceFile(file, std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
}

std::optional<NirkConfig> NirkConfig::Parse(std::string_view document) {
    // The last two arguments make syntax errors throw and refuse comments. An empty document is
    // therefore an error, unlike the literal null.
    const auto json = nlohmann::json::parse(document.begin(), document.end(), nullptr, true, false);
    if (json.is_null()) return std::nullopt;
    if (!json.is_object())
        throw SettingsError("The settings document is a " + std::string(json.type_name()) + ", not an object");
    // Other members are ignored, and since the record does not hold them, the next Save drops them
    // from the file.
    const auto member = json.find("GamePath");
    if (member == json.end()) throw SettingsError("The settings document has no member \"GamePath\"");
    NirkConfig config;
    // The reset is needed because a new record starts with the empty text, which is a different
    // value from null.
    if (member->is_null()) config.GamePath.reset();
    else if (member->is_string()) config.GamePath = member->get<std::string>();
    else
        throw SettingsError("The member \"GamePath\" is a " + std::string(member->type_name()) +
                            ", neither a string nor null");
    return config;
}

std::string NirkConfig::ToJson() const {
    return "{\"GamePath\":" + (GamePath ? EscapeString(*GamePath) : std::string("null")) + "}";
}

} // namespace Nirk::ZStdTool
