#pragma once

#include <filesystem>
#include <string>

namespace Nirk::ZStdTool {

// The desktop face lives in a shared library beside the executable, so that
// a command-line run never loads the UI toolkit. It is found from the
// executable's own path only, never through the working folder or the
// environment.
class DesktopModule {
public:
    // Said instead of opening the window where there is no display.
    static constexpr const char* NoDisplayMessage =
        "There is no display to open the window on; convert files with the command line: nirk-zstdtool --help";
    // On Linux: no display is named at all, so Qt could only abort.
    static bool NoDisplayNamed();

    // The entry point every module exports.
    static constexpr const char* EntryPoint = "NirkZStdToolRunDesktop";
    static std::filesystem::path Path();

    using Entry = int (*)(int argc, char** argv);

    // Throws, naming the module, when it cannot be loaded.
    static Entry Load();
    // Runs the window until it closes; returns the exit status.
    static int Run(Entry entry);
};

} // namespace Nirk::ZStdTool
