#pragma once

#include <string>
#include <vector>

namespace Nirk::ZStdTool {

namespace Toolkit {
class AppBuilder;
}

// The entry point's two faces: a command line with arguments, the desktop
// window without.
class Program {
public:
    Program() = delete;
    // Returns the exit status. Errors pass through to the caller.
    static int Main(const std::vector<std::string>& args);

    // The desktop application, configured; defined in the desktop module,
    // which the executable loads only when it opens the window.
    static Toolkit::AppBuilder BuildDesktopApp();
};

} // namespace Nirk::ZStdTool
