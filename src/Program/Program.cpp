#include "Program/Program.hpp"

#include "App/App.hpp"
#include "CommandProcessor/CommandProcessor.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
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
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace Nirk::ZStdTool {

// "nirk-zstdtool: message", then one "caused by:" line per cause.
static void Report(std::exception_ptr error) {
    // Nothing to be done when standard error cannot take it; the exit status still tells.
    WindowHelper::WriteText(stderr, "nirk-zstdtool: " + ErrorMessageChain(error) + "\n");
}

// The desktop window, with `open` (UTF-8) in its file or folder box when given.
static int OpenWindow(const std::string& open) {
    // Loaded before the console goes, so that a missing module is still reported.
    const auto desktop = DesktopModule::Load();
    if (DesktopModule::NoDisplayNamed()) {
        std::fprintf(stderr, "%s\n", DesktopModule::NoDisplayMessage);
        return 1;
    }
    WindowHelper::SetWindowMode(WindowMode::Hidden);
    return DesktopModule::Run(desktop, open);
}

int Program::Main(const std::vector<std::string>& args) {
    if (!args.empty()) {
        const Command command = CommandProcessor::Parse(args);
        if (command.action == Command::Action::PrintUsage || command.action == Command::Action::PrintVersion) {
            CommandProcessor::Run(command);
            return 0;
        }
        if (command.action == Command::Action::OpenWindow)
            return OpenWindow(command.hasInput ? FileSystem::PathToUtf8(command.input) : "");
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
    return OpenWindow("");
}

} // namespace Nirk::ZStdTool

namespace {

int Run(const std::vector<std::string>& args) {
#ifdef __GLIBC__
    // Each worker thread allocates from a heap of its own. Grown and
    // trimmed a page at a time, those heaps are remapped again and again
    // under the lock that every worker's page faults take too, which costs
    // a batch of small files in memory a tenth of its time.
    ::mallopt(M_TOP_PAD, 8 << 20);
#endif
#ifdef SIGXFSZ
    // A write past the file-size limit then fails with an error we report,
    // instead of killing the process with the temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGPIPE
    // A reader of standard error that has gone must not end a conversion.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifndef _WIN32
    // Started with a standard stream closed, the next file opened would take
    // its number, and messages would be written into that file.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd) break;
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
