#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Nirk::ZStdTool::Testing {

struct ChildResult {
    int exitCode = -1; // -1 when the child was killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
    long maxRssKiB = 0; // the child's peak resident memory (peak working set on Windows)
};

struct ChildOptions {
    std::filesystem::path workingFolder{};
    // The child's whole environment; nothing is inherited, except on Windows
    // SystemRoot, without which Windows' own libraries cannot start.
    std::map<std::string, std::string> environment{};
#ifndef _WIN32
    // Runs in the child after fork, before exec (for resource limits).
    std::function<void()> beforeExec{};
    // Standard error is a pseudo-terminal in raw mode (bytes pass unchanged)
    // instead of a pipe; `err` collects what the child wrote to it.
    bool terminalStderr = false;
    // Runs on a thread of the parent while the child runs, given the child's
    // process ID (to signal it, say); joined before RunChild returns.
    std::function<void(long pid)> meanwhile = {};
#endif
};

// Arguments and the environment are UTF-8; on Windows they reach the child
// as UTF-16, quoted the way the C runtime splits a command line.
ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const ChildOptions& options);

// The running test program, for tests that run a case again in a process of its own.
std::filesystem::path SelfPath();

// Sets an environment variable of this process (UTF-8 name and value).
void SetEnvironment(const std::string& name, const std::string& value);

#ifndef _WIN32
// Runs `body` in a forked child and returns its exit status; whatever the
// child changes (limits, signal handlers, static state) stays there.
int RunForked(const std::function<int()>& body);
#endif

} // namespace Nirk::ZStdTool::Testing
