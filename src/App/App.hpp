#pragma once

#include "NirkConfig/NirkConfig.hpp"

#include <exception>
#include <filesystem>

namespace Nirk::ZStdTool {

// Class-level state of the application that both faces share: the run-wide
// settings record, loaded the first time anyone asks for it, once even when
// two threads ask at the same moment. It is free of any UI toolkit so that
// the command line can use it; the desktop application object builds on it.
class App {
public:
    // The loaded record. A failed load is final for the run: every call
    // raises that same failure again.
    static NirkConfig& Config();

    // For a start-up that must carry on: loads like Config(), but when the
    // load fails the run gets an in-memory record with an empty game path and
    // the failure is returned instead of raised. The file is not touched.
    static std::exception_ptr LoadConfigOrDefaults();

    // The dictionary archive below the configured game folder: GamePath,
    // "Pack" and "ZsDic.pack.zs"; an empty game path leaves it relative to
    // the working folder. Loads the settings on first use; throws
    // SettingsError when the game path is null.
    static std::filesystem::path DictionaryArchivePath();

protected:
    App() = default;
};

} // namespace Nirk::ZStdTool
