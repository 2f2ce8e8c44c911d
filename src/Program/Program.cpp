#include "Program/Program.hpp"

#include "App/App.hpp"
#include "CommandProcessor/CommandProcessor.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"
#include "Program/DesktopModule.hpp"
#include "Program/StopSignals.hpp"
#include "WindowHelper/WindowHelper.hpp"

#include <csignal>
#include <cstdio>
#include <exception>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace Nirk::ZStdTool {

// "nirk-zstdtool: message", then one "caused by:" line per cause.
static void Report(std::exception_ptr error) {
    const std::string message = ErrorMessageChain(error);
    std::fprintf(stderr, "nirk-zstdtool: %s\n", message.c_str());
}

int Program::Main(const std::vector<std::string>& args) {
    if (!args.empty()) {
        const Command command = CommandProcessor::Parse(args);
        if (command.action == Command::Action::PrintUsage) {
            CommandProcessor::Run(command);
            return 0;
        }
        Helpers::ZStdHelper::SetArchiveLocator(&App::DictionaryArchivePath);
        const StopSignals signals(command.folder);
        try {
            CommandProcessor::Run(command, signals.Token());
        } catch (const StoppedError&) {
            Report(std::current_exception());
            return 128 + signals.Received();
        }
        return 0;
    }
    // Loaded before the console goes, so that a missing module is still reported.
    const auto desktop = DesktopModule::Load();
    if (DesktopModule::NoDisplayNamed()) {
        std::fprintf(stderr, "%s\n", DesktopModule::NoDisplayMessage);
        return 1;
    }
    WindowHelper::SetWindowMode(WindowMode::Hidden);
    return DesktopModule::Run(desktop);
}

} // namespace Nirk::ZStdTool

namespace {

int Run(const std::vector<std::string>& args) {
#ifdef SIGXFSZ
    // A write past the file-size limit then fails with an error we report,
    // instead of killing the process with the temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    try {
        return Nirk::ZStdTool::Program::Main(args);
    } catch (...) {
        Nirk::ZStdTool::Report(std::current_exception());
        return 1;
    }
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    // The usage text carries its own CR LF, and messages end in LF as elsewhere.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size > 0 ? size - 1 : 0, '\0');
        if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
