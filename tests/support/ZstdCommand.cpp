#include "ZstdCommand.hpp"

#include <cstdio>
#include <stdexcept>

namespace Nirk::ZStdTool::Testing {

namespace {

struct Output {
    Bytes bytes;
    int status = -1;
};

Output Run(const std::string& command) {
#ifdef _WIN32
    // cmd /c drops the first and the last quote of a line that holds more
    // than two: one more pair around the whole line keeps the others.
    std::FILE* pipe = ::_popen(("\"" + command + "\"").c_str(), "rb");
#else
    std::FILE* pipe = ::popen(command.c_str(), "r");
#endif
    if (!pipe) throw std::runtime_error("cannot start " + command);
    Output output;
    std::uint8_t buffer[65536];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.bytes.insert(output.bytes.end(), buffer, buffer + count);
#ifdef _WIN32
    output.status = ::_pclose(pipe);
#else
    output.status = ::pclose(pipe);
#endif
    return output;
}

std::string Quoted(const std::string& program) { return "\"" + program + "\""; }

} // namespace

const std::string& ZstdProgram() {
    static const std::string program = NIRK_ZSTD_COMMAND;
    return program;
}

const std::optional<std::string>& ZstdMissing() {
    static const std::optional<std::string> missing = []() -> std::optional<std::string> {
    // Standard error stays out of the pipe, and out of the test's output.
#ifdef _WIN32
        const Output version = Run(Quoted(ZstdProgram()) + " -q -V 2>NUL");
#else
        const Output version = Run(Quoted(ZstdProgram()) + " -q -V 2>/dev/null");
#endif
        if (version.status == 0 && !version.bytes.empty()) return std::nullopt;
        return "no zstd command to compare with: '" + ZstdProgram() +
               "' does not run (install zstd, or vcpkg's zstd with its tools)";
    }();
    return missing;
}

Bytes RunZstd(const std::string& arguments) {
    const Output output = Run(Quoted(ZstdProgram()) + " -q -c " + arguments);
    if (output.status != 0) throw std::runtime_error("zstd failed: " + arguments);
    return output.bytes;
}

} // namespace Nirk::ZStdTool::Testing
