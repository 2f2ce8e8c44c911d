#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Nirk::ZStdTool {

// The program's one persistent setting and its JSON file.
class NirkConfig {
public:
    // UTF-8 path of the game folder, the one holding Pack. No value stands for
    // a JSON null in the document; a fresh record holds the empty text.
    std::optional<std::string> GamePath = std::string();

    // The stored settings; defaults (saved at once) when there is no file or
    // the document is null. Throws SettingsError or IoError.
    static NirkConfig Load();
    void Save() const;

    static NirkConfig Load(const std::filesystem::path& file);
    void Save(const std::filesystem::path& file) const;

    // Where Load() and Save() keep the file on this platform.
    static const std::filesystem::path& SettingsPath();

    // The document's two directions. Parse yields no record for the literal null.
    static std::optional<NirkConfig> Parse(std::string_view document);
    std::string ToJson() const;

private:
    static NirkConfig Create(const std::filesystem::path& file);
};

} // namespace Nirk::ZStdTool
