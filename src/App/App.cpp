/*
 * Loads the settings at most once per run and keeps either the record or the exception the load
 * raised, which the App functions below then share. The first call decides what a failed load
 * leaves: LoadConfigOrDefaults() must come before Config() if the defaults are to take effect.
 */
#include "App/App.hpp"

#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
#include "Helpers/ZStdHelper/CodecSet.hpp"

#include <mutex>
#include <optional>

namespace Nirk::ZStdTool {

namespace {

struct ConfigState {
    std::once_flag once;
    std::optional<NirkConfig> config;
    std::exception_ptr failure;
};

ConfigState& State() {
    static ConfigState state;
    return state;
}

ConfigState& Loaded(bool defaultsOnFailure) {
    auto& state = State();
    std::call_once(state.once, [&] {
        try {
            state.config = NirkConfig::Load();
        } catch (...) {
            // Caught inside the lambda on purpose: an exception leaving call_once would keep the
            // flag unset, and the next caller would load again.
            state.failure = std::current_exception();
            if (defaultsOnFailure) state.config.emplace();
        }
    });
    return state;
}

} // namespace

NirkConfig& App::Config() {
    auto& state = Loaded(false);
    if (!state.config) std::rethrow_exception(state.failure);
    return *state.config;
}

std::exception_ptr App::LoadConfigOrDefaults() { return Loaded(true).failure; }

std::filesystem::path App::DictionaryArchivePath() {
    const auto& gamePath = Config().GamePath;
    if (!gamePath)
        throw SettingsError("The game path is not set: \"GamePath\" is null in the settings file " +
                            FileSystem::Quoted(NirkConfig::SettingsPath()));
    return FileSystem::PathFromUtf8(*gamePath) / Helpers::DictionaryArchiveInGame();
}

} // namespace Nirk::ZStdTool
