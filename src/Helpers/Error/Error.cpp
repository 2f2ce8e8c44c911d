/*
 * Carries failures as exceptions with a source location, an optional cause and an optional call
 * stack, and turns them into text for people. An error records raw stack addresses when it is
 * built, and only if capturing was switched on by then; Trace does the costly symbol lookup later.
 * DescribeError rethrows each link of a chain to learn its type and find its cause, and names it
 * through ErrorKind. ErrorMessageChain joins the messages of those links.
 */
#include "Helpers/Error/Error.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define NIRK_HAVE_CXXABI 1
#endif
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define NIRK_HAVE_EXECINFO 1
#endif

namespace Nirk::ZStdTool {

namespace {
// Relaxed access is enough: the flag stands alone and no other data is published through it.
std::atomic<bool> captureTraces{false};

std::string Location(const SourceLocation& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line());
}
} // namespace

Error::Error(const std::string& message, std::exception_ptr cause, SourceLocation where)
    : std::runtime_error(message), _cause(std::move(cause)), _where(where) {
#ifdef NIRK_HAVE_EXECINFO
    if (captureTraces.load(std::memory_order_relaxed)) {
        // Room for 48 frames, then cut to the number found; the outermost frames of a deeper stack
        // are lost.
        _frames.resize(48);
        _frames.resize(static_cast<std::size_t>(::backtrace(_frames.data(), static_cast<int>(_frames.size()))));
    }
#endif
}

void Error::CaptureTraces(bool on) noexcept { captureTraces.store(on, std::memory_order_relaxed); }

std::vector<std::string> Error::Trace() const {
    std::vector<std::string> lines;
#ifdef NIRK_HAVE_EXECINFO
    if (_frames.empty()) return lines;
    // The symbols come as one allocated block holding both the pointers and the strings, so a
    // single free releases everything.
    std::unique_ptr<char*, decltype(&std::free)> symbols(
        ::backtrace_symbols(_frames.data(), static_cast<int>(_frames.size())), &std::free);
    if (!symbols) return lines;
    // Frame 0 is this constructor; the caller's frame is the interesting one.
    for (std::size_t i = 1; i < _frames.size(); ++i) {
        std::string line = symbols.get()[i];
        // "module(mangled+0x1f) [addr]": demangle the part between '(' and '+'.
        auto open = line.find('(');
        auto plus = line.find('+', open == std::string::npos ? 0 : open);
        // "module(+0x1f)" has nothing between '(' and '+', so the line is kept as it is, as is a
        // line without '('.
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            auto mangled = line.substr(open + 1, plus - open - 1);
            line.replace(open + 1, plus - open - 1, Demangle(mangled.c_str()));
        }
        lines.push_back(std::move(line));
    }
#endif
    return lines;
}

IoError::IoError(const std::string& message, std::filesystem::path path, std::exception_ptr cause, SourceLocation where)
    : Error(message, std::move(cause), where), _path(std::move(path)) {}

std::string Demangle(const char* name) {
#ifdef NIRK_HAVE_CXXABI
    int status = 0;
    // The demangler allocates its result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    if (status == 0 && out) return out.get();
#endif
    // A name that cannot be demangled, such as the plain C name "main", comes back unchanged.
    return name;
}

std::string ErrorKind(const std::type_info& type) {
    const std::string name = Demangle(type.name());
    const auto last = name.rfind("::");
    const std::string shortName = last == std::string::npos ? name : name.substr(last + 2);
    // Ours by their own short names.
    if (name.rfind("Nirk::ZStdTool::", 0) == 0) return shortName;
    if (name.rfind("nlohmann::", 0) == 0) {
        if (shortName == "parse_error") return "JSON parse error";
        if (shortName == "type_error") return "JSON type error";
        if (shortName == "out_of_range") return "JSON value out of range";
        return "JSON error";
    }
    // Searched for anywhere in the name, since the standard library may put an inline namespace
    // between "std::" and the class. These specific tests must stay above the general "std::" one,
    // which would catch them first.
    if (name.find("filesystem_error") != std::string::npos) return "File system error";
    if (name == "std::bad_alloc" || name == "std::bad_array_new_length") return "Out of memory";
    if (name.find("ios_base::failure") != std::string::npos) return "Stream error";
    if (name == "std::system_error") return "System error";
    // For example, std::runtime_error becomes "Error (std::runtime_error)".
    if (name.rfind("std::", 0) == 0) return "Error (" + name + ")";
    return name;
}

std::vector<ErrorLink> DescribeError(std::exception_ptr error) {
    std::vector<ErrorLink> chain;
    // Each turn handles one link, outermost first, and the loop ends when a link has no cause.
    while (error) {
        std::exception_ptr next;
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            // This handler must come before the one for std::exception, which would also match and
            // lose the location and trace. typeid looks at the object's real type, so a ZStdError
            // caught as Error keeps its own name.
            chain.push_back({ErrorKind(typeid(e)), e.what(), Location(e.Where()), e.Trace()});
            next = e.Cause();
            // An explicit cause wins; a nested exception is looked for only when there is none.
            if (!next) {
                if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
            }
        } catch (const std::exception& e) {
            chain.push_back({ErrorKind(typeid(e)), e.what(), {}, {}});
            if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
        } catch (...) {
            // Nothing can be asked of such an object, so the chain ends here.
            chain.push_back({"unknown error", "an error of unknown kind", {}, {}});
        }
        error = next;
    }
    return chain;
}

std::string ErrorMessageChain(std::exception_ptr error) {
    std::string text;
    for (const auto& link : DescribeError(std::move(error))) {
        // Messages "A" and "B" give "A", a line break, then "  caused by: B".
        if (!text.empty()) text += "\n  caused by: ";
        text += link.Message;
    }
    return text;
}

} // namespace Nirk::ZStdTool
