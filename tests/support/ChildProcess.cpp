#include "ChildProcess.hpp"

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace Nirk::ZStdTool::Testing {

namespace {

int WaitFor(pid_t child, int* signal, long* maxRssKiB = nullptr) {
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    }
    if (maxRssKiB) *maxRssKiB = usage.ru_maxrss;
    if (WIFSIGNALED(status)) {
        if (signal) *signal = WTERMSIG(status);
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
    if (options.terminalStderr) {
        // errPipe[0] is the terminal's master side, errPipe[1] the child's side.
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&errPipe[0], &errPipe[1], nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    } else if (::pipe(errPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }

    std::vector<std::string> environment;
    for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programText = program.string();
    std::vector<std::string> arguments = args;
    argv.push_back(programText.data());
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        if (!options.workingFolder.empty() && ::chdir(options.workingFolder.c_str()) != 0) ::_exit(126);
        if (options.beforeExec) options.beforeExec();
        ::execve(programText.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    std::jthread meanwhile;
    if (options.meanwhile) meanwhile = std::jthread(options.meanwhile, static_cast<long>(child));

    ChildResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            // A terminal's master side reads EIO once the child's side is closed.
            const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    if (meanwhile.joinable()) meanwhile.join();
    result.exitCode = WaitFor(child, &result.signal, &result.maxRssKiB);
    return result;
}

int RunForked(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        int status = 99;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    return WaitFor(child, nullptr);
}

} // namespace Nirk::ZStdTool::Testing
