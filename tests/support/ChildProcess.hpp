#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Nirk::ZStdTool::Testing {

struct ChildResult {
    int exitCode = -1;      // -1 when the child was killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
    long maxRssKiB = 0;     // the child's peak resident memory
};

struct ChildOptions {
    std::filesystem::path workingFolder;
    // The child's whole environment; nothing is inherited.
    std::map<std::string, std::string> environment;
    // Runs in the child after fork, before exec (for resource limits).
    std::function<void()> beforeExec;
    // Standard error is a pseudo-terminal in raw mode (bytes pass unchanged)
    // instead of a pipe; `err` collects what the child wrote to it.
    bool terminalStderr = false;
    // Runs on a thread of the parent while the child runs, given the child's
    // process ID (to signal it, say); joined before RunChild returns.
    std::function<void(long pid)> meanwhile = {};
};

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const ChildOptions& options);

// Runs `body` in a forked child and returns its exit status; whatever the
// child changes (limits, signal handlers, static state) stays there.
int RunForked(const std::function<int()>& body);

} // namespace Nirk::ZStdTool::Testing
