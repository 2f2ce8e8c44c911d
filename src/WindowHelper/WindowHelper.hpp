#pragma once

#include <cstdint>

namespace Nirk::ZStdTool {

// Values are the Windows show-window commands and are passed on as they are.
enum class WindowMode : std::int32_t {
    Hidden = 0,
    Visible = 5,
};

// The console window the process is attached to. Only Windows has one to
// hide; elsewhere SetWindowMode does nothing.
class WindowHelper {
public:
    WindowHelper() = delete;
    static void SetWindowMode(WindowMode mode);
};

} // namespace Nirk::ZStdTool
