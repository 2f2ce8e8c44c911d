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
std::atomic<bool> captureTraces{false};

std::string Location(const SourceLocation& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line());
}
} // namespace

Error::Error(const std::string& message, std::exception_ptr cause, SourceLocation where)
    : std::runtime_error(message), _cause(std::move(cause)), _where(where) {
#ifdef NIRK_HAVE_EXECINFO
    if (captureTraces.load(std::memory_order_relaxed)) {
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
    std::unique_ptr<char*, decltype(&std::free)> symbols(
        ::backtrace_symbols(_frames.data(), static_cast<int>(_frames.size())), &std::free);
    if (!symbols) return lines;
    // Frame 0 is this constructor; the caller's frame is the interesting one.
    for (std::size_t i = 1; i < _frames.size(); ++i) {
        std::string line = symbols.get()[i];
        // "module(mangled+0x1f) [addr]": demangle the part between '(' and '+'.
        auto open = line.find('(');
        auto plus = line.find('+', open == std::string::npos ? 0 : open);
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
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    if (status == 0 && out) return out.get();
#endif
    return name;
}

std::vector<ErrorLink> DescribeError(std::exception_ptr error) {
    std::vector<ErrorLink> chain;
    while (error) {
        std::exception_ptr next;
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            chain.push_back({Demangle(typeid(e).name()), e.what(), Location(e.Where()), e.Trace()});
            next = e.Cause();
            if (!next) {
                if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
            }
        } catch (const std::exception& e) {
            chain.push_back({Demangle(typeid(e).name()), e.what(), {}, {}});
            if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
        } catch (...) {
            chain.push_back({"unknown error", "an error of unknown kind", {}, {}});
        }
        error = next;
    }
    return chain;
}

std::string ErrorMessageChain(std::exception_ptr error) {
    std::string text;
    for (const auto& link : DescribeError(std::move(error))) {
        if (!text.empty()) text += "\n  caused by: ";
        text += link.Message;
    }
    return text;
}

std::string ErrorFullText(std::exception_ptr error) {
    std::string text;
    bool first = true;
    for (const auto& link : DescribeError(std::move(error))) {
        if (!first) text += "\n--- caused by ---\n";
        first = false;
        text += link.Kind + ": " + link.Message;
        if (!link.Where.empty()) text += "\n   at " + link.Where;
        for (const auto& frame : link.Trace) text += "\n   " + frame;
    }
    return text;
}

} // namespace Nirk::ZStdTool
