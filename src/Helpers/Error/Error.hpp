#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>
#include <version>

#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace Nirk::ZStdTool {

#ifdef __cpp_lib_source_location
using SourceLocation = std::source_location;
#else
// Clang before 15 lacks the builtin that libstdc++'s SourceLocation
// needs; the older builtins give the caller's file and line all the same.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            std::uint_least32_t line = __builtin_LINE()) noexcept {
        SourceLocation where;
        where._file = file;
        where._line = line;
        return where;
    }
    constexpr const char* file_name() const noexcept { return _file; }
    constexpr std::uint_least32_t line() const noexcept { return _line; }

private:
    const char* _file = "";
    std::uint_least32_t _line = 0;
};
#endif

// Base of every error this program raises itself. It remembers where it was
// thrown and, optionally, the failure that caused it, so that the command line
// and the desktop error dialog can show the whole chain.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::exception_ptr cause = nullptr,
                   SourceLocation where = SourceLocation::current());

    const SourceLocation& Where() const noexcept { return _where; }
    const std::exception_ptr& Cause() const noexcept { return _cause; }
    // Symbolised call stack at the throw, when capturing was switched on.
    std::vector<std::string> Trace() const;

    // Stack capture costs a few microseconds per throw; only the desktop face,
    // which shows traces, turns it on.
    static void CaptureTraces(bool on) noexcept;

private:
    std::exception_ptr _cause;
    SourceLocation _where;
    std::vector<void*> _frames;
};

// A file or folder could not be read, written, created or listed.
class IoError : public Error {
public:
    IoError(const std::string& message, std::filesystem::path path, std::exception_ptr cause = nullptr,
            SourceLocation where = SourceLocation::current());
    const std::filesystem::path& Path() const noexcept { return _path; }

private:
    std::filesystem::path _path;
};

// The zstd library refused the data.
class ZStdError : public Error {
public:
    using Error::Error;
};

// The dictionary archive is not a well-formed SARC archive, or lacks a member.
class SarcError : public Error {
public:
    using Error::Error;
};

// The settings document breaks the reader's rules, or cannot be written.
class SettingsError : public Error {
public:
    using Error::Error;
};

// The dictionary codec set could not be built; the run keeps failing with it.
class CodecSetError : public Error {
public:
    using Error::Error;
};

// The command line was rejected before anything was read or written.
class CommandLineError : public Error {
public:
    using Error::Error;
};

// One link of an error chain, outermost first.
struct ErrorLink {
    std::string Kind; // ErrorKind of its type
    std::string Message;
    std::string Where; // "file:line" of the throw, empty for foreign errors
    std::vector<std::string> Trace;
};

// Walks the chain: our own causes, then std::nested_exception links.
std::vector<ErrorLink> DescribeError(std::exception_ptr error);

// The error's message followed by one "caused by" line per cause: what the
// command line writes to standard error.
std::string ErrorMessageChain(std::exception_ptr error);

std::string Demangle(const char* name);
// What kind of error a type is, for people: ours by their short names
// ("ZStdError"), the libraries' by a plain kind ("JSON parse error").
std::string ErrorKind(const std::type_info& type);

} // namespace Nirk::ZStdTool
