/*
 * Loads the desktop window's shared library from the executable's own folder and calls its entry
 * point. Path() joins the executable's folder with the platform's library name, Load() opens that
 * file and looks up the exported function, and Run() calls what Load() returned. NoDisplayNamed()
 * is a separate check on the environment that loads nothing.
 */
#include "Program/DesktopModule.hpp"

#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"

#ifdef _WIN32
#include <windows.h>
#elif defined(__APPLE__)
#include <dlfcn.h>
#include <mach-o/dyld.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <vector>

namespace Nirk::ZStdTool {

namespace {

std::filesystem::path ExecutablePath() {
#ifdef _WIN32
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) throw Error("Could not find the program's own path");
        // A truncated result returns the full buffer size, so only a smaller length proves the
        // path is whole. Otherwise the buffer doubles and the call is repeated.
        if (length < buffer.size()) return std::filesystem::path(buffer.substr(0, length));
        buffer.resize(buffer.size() * 2);
    }
#elif defined(__APPLE__)
    // The first call, with no room at all, only fills in the size needed, terminator included.
    std::uint32_t size = 0;
    ::_NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (::_NSGetExecutablePath(buffer.data(), &size) != 0) throw Error("Could not find the program's own path");
    // Resolves symbolic links, so the module is looked for beside the real file and not beside a
    // link to it. c_str() drops the padding after the terminator.
    return std::filesystem::canonical(buffer.c_str());
#else
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw Error("Could not find the program's own path: " + error.message());
    return path;
#endif
}

} // namespace

std::filesystem::path DesktopModule::Path() {
#ifdef _WIN32
    constexpr const char* name = "nirk-zstdtool-desktop.dll";
#elif defined(__APPLE__)
    constexpr const char* name = "libnirk-zstdtool-desktop.dylib";
#else
    constexpr const char* name = "libnirk-zstdtool-desktop.so";
#endif
    return ExecutablePath().parent_path() / name;
}

// The module handle is not kept or closed, so the library stays loaded and the returned entry
// stays callable until the process ends.
DesktopModule::Entry DesktopModule::Load() {
    const auto path = Path();
    const std::string shown = FileSystem::Quoted(path);
#ifdef _WIN32
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) throw Error("The desktop window is not available: could not load " + shown);
    // Through void (*)(), the one function type any other converts from without a warning.
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(::GetProcAddress(module, EntryPoint)));
#else
    // RTLD_NOW resolves the module's functions at once, so a missing one fails here with a message
    // and not later, with the window open.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) throw Error("The desktop window is not available: could not load " + shown + ": " + ::dlerror());
    auto entry = reinterpret_cast<Entry>(::dlsym(module, EntryPoint));
#endif
    if (!entry) throw Error("The desktop window is not available: " + shown + " has no entry point");
    return entry;
}

bool DesktopModule::NoDisplayNamed() {
#if defined(__linux__)
    // One non-empty variable is enough, and whether that display answers is not tested.
    // QT_QPA_PLATFORM counts because it can choose a Qt platform that needs no display.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return false;
    }
    return true;
#else
    return false;
#endif
}

int DesktopModule::Run(Entry entry) {
    std::string name = "nirk-zstdtool";
    // argv is writable and ends in a null pointer, as for main. It points into this frame, so it
    // is valid only until entry returns.
    std::vector<char*> argv{name.data(), nullptr};
    return entry(1, argv.data());
}

} // namespace Nirk::ZStdTool
