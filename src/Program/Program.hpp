#pragma once

#include <string>
#include <vector>

namespace Nirk::ZStdTool {

// The entry point's two faces: a command line with arguments, the desktop
// window without.
class Program {
public:
    Program() = delete;
    // Returns the exit status. Errors pass through to the caller.
    static int Main(const std::vector<std::string>& args);
};

} // namespace Nirk::ZStdTool
