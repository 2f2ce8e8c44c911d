#include "WindowHelper/WindowHelper.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace Nirk::ZStdTool {

#ifdef _WIN32
namespace {
HWND Handle() {
    // Fetched once, at the first change of mode; null when there is no console.
    static const HWND handle = ::GetConsoleWindow();
    return handle;
}
} // namespace

void WindowHelper::SetWindowMode(WindowMode mode) {
    if (HWND handle = Handle()) ::ShowWindow(handle, static_cast<int>(mode));
}
#else
void WindowHelper::SetWindowMode(WindowMode) {}
#endif

} // namespace Nirk::ZStdTool
