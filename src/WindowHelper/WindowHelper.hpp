#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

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
    // UTF-8 text to `stream`, flushed. On a Windows console it is written
    // as UTF-16, so that names outside ASCII show whatever the console's
    // code page; elsewhere the bytes go as they are. False when the stream
    // did not take it all.
    static bool WriteText(std::FILE* stream, std::string_view text) noexcept;
};

} // namespace Nirk::ZStdTool
