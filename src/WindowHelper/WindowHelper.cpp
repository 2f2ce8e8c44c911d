/*
 * Shows or hides the console window and writes UTF-8 text to a C stream, with one implementation
 * for Windows and a plain one for other platforms. On Windows, WriteText first asks whether the
 * stream is a real console; a redirected stream gets its bytes unchanged through fwrite.
 */
#include "WindowHelper/WindowHelper.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <string>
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
bool WindowHelper::WriteText(std::FILE* stream, std::string_view text) noexcept {
    if (text.empty()) return true;
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
        // WriteConsoleW bypasses the C buffer, so text still held there has to go out first or it
        // would appear after this text.
        std::fflush(stream);
        const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        // Zero means that the conversion failed; the bytes then go through fwrite below.
        if (size > 0) {
            std::wstring wide(static_cast<std::size_t>(size), L'\0');
            ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
            DWORD written = 0;
            return ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
                   written == wide.size();
        }
    }
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}
#else
void WindowHelper::SetWindowMode(WindowMode) {}

bool WindowHelper::WriteText(std::FILE* stream, std::string_view text) noexcept {
    if (text.empty()) return true;
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}
#endif

} // namespace Nirk::ZStdTool
