// The desktop module's side of the entry point: the executable loads this
// library and calls NirkZStdToolRunDesktop when it starts without arguments.
#include "Desktop/App/DesktopApp.hpp"
#include "Desktop/Toolkit/Application.hpp"
#include "App/App.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"
#include "Program/DesktopModule.hpp"
#include "Program/Program.hpp"

#include <cstdio>

#ifdef _WIN32
#define NIRK_EXPORT extern "C" __declspec(dllexport)
#else
#define NIRK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace Nirk::ZStdTool {

Toolkit::AppBuilder Program::BuildDesktopApp() {
    return Toolkit::AppBuilder::Configure<Desktop::App>().LogToTrace(QtWarningMsg);
}

} // namespace Nirk::ZStdTool

NIRK_EXPORT int NirkZStdToolRunDesktop(int argc, char** argv) {
    using namespace Nirk::ZStdTool;
    try {
        // The error dialog shows where a failure was raised.
        Error::CaptureTraces(true);
        Helpers::ZStdHelper::SetArchiveLocator(&App::DictionaryArchivePath);
        return Program::BuildDesktopApp().StartWithClassicDesktopLifetime(argc, argv,
                                                                          Toolkit::ShutdownMode::OnLastWindowClose);
    } catch (const Toolkit::NoDisplayError&) {
        std::fprintf(stderr, "%s\n", DesktopModule::NoDisplayMessage);
        return 1;
    } catch (...) {
        std::fprintf(stderr, "nirk-zstdtool: %s\n", ErrorMessageChain(std::current_exception()).c_str());
        return 1;
    }
}
