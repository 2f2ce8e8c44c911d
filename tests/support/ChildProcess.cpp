/*
 * Runs a program with a given environment and working folder and collects its output, exit code
 * and peak memory, with separate Windows and POSIX implementations. In both, the parent gives up
 * its copies of the write ends once the child has started, drains both streams at the same time
 * and collects the exit status last. Reading the streams one after the other could block the child
 * on a full pipe. The POSIX half can also run a function in a forked copy of the current process,
 * without starting another program.
 */
#include "ChildProcess.hpp"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>

#include <thread>
#else
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace Nirk::ZStdTool::Testing {

#ifdef _WIN32

namespace {

// The first conversion call measures and the second fills: "é" is two bytes in UTF-8 and gives a
// size of 1. Empty text returns early because the API fails on a zero length, which would look
// like invalid input.
std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) throw std::runtime_error("not UTF-8: " + text);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// The C runtime's rules: backslashes are literal except before a quote.
std::wstring Quoted(const std::wstring& argument) {
    // An empty argument must still be quoted, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A run of n backslashes before a quote becomes 2n + 1, the last one escaping the quote:
        // one backslash and a quote turn into three and a quote. Before other characters the run
        // is copied as it is.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote comes next, so a trailing run is doubled to keep it from escaping that
    // quote.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Owns one Windows handle. Close() may be called early and again by the destructor, since it
// resets the handle to null; both null and INVALID_HANDLE_VALUE count as having nothing to close.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : _handle(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return _handle; }
    // Lets an API write the handle directly. A handle already held would be overwritten without
    // being closed, so use this on an empty object.
    HANDLE* Out() { return &_handle; }
    void Close() {
        if (_handle && _handle != INVALID_HANDLE_VALUE) ::CloseHandle(_handle);
        _handle = nullptr;
    }

private:
    HANDLE _handle;
};

// The read end stays in this process; the write end is inherited by the child.
void MakePipe(Handle& read, Handle& write) {
    // The attribute makes both ends inheritable, so the flag is cleared again on the read end.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(read.Out(), write.Out(), &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(read.Get(), HANDLE_FLAG_INHERIT, 0);
}

// Blocks until the pipe ends: ReadFile fails once the last write handle is closed and the data is
// used up.
void ReadAll(HANDLE pipe, std::string& sink) {
    char buffer[4096];
    DWORD count = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) sink.append(buffer, count);
}

} // namespace

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
    Handle outRead, outWrite, errRead, errWrite;
    MakePipe(outRead, outWrite);
    MakePipe(errRead, errWrite);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle input(
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));

    std::wstring commandLine = Quoted(program.wstring());
    for (const auto& argument : args) commandLine += L" " + Quoted(Wide(argument));

    auto environment = options.environment;
    // The child gets only the variables listed in the options, but Windows system libraries
    // commonly rely on SystemRoot, so it is carried over unless the caller sets it.
    if (!environment.count("SystemRoot")) {
        if (const char* root = std::getenv("SystemRoot")) environment["SystemRoot"] = root;
    }
    // Entries end with a null character and the block with one more: A=1 and B=2 become
    // "A=1\0B=2\0\0".
    std::wstring block;
    for (const auto& [name, value] : environment) block += Wide(name) + L"=" + Wide(value) + L'\0';
    block += L'\0';

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = outWrite.Get();
    startup.hStdError = errWrite.Get();
    PROCESS_INFORMATION process{};
    const std::wstring folder = options.workingFolder.wstring();
    // CreateProcessW may modify the command line, so it gets a writable buffer. Handle inheritance
    // must be on for the child to receive the three standard handles.
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                          block.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &process))
        throw std::runtime_error("CreateProcessW failed for " + program.string() + ": error " +
                                 std::to_string(::GetLastError()));
    Handle processHandle(process.hProcess), threadHandle(process.hThread);
    // Only the child may hold the write ends now, so the reads end with it.
    outWrite.Close();
    errWrite.Close();
    input.Close();

    ChildResult result;
    // Each thread fills a different string, so no lock is needed, and the join comes before the
    // result is used.
    std::thread errors([&] { ReadAll(errRead.Get(), result.err); });
    ReadAll(outRead.Get(), result.out);
    errors.join();
    ::WaitForSingleObject(processHandle.Get(), INFINITE);
    // Read after the wait, because a running process would report STILL_ACTIVE instead of its exit
    // code.
    DWORD code = 0;
    ::GetExitCodeProcess(processHandle.Get(), &code);
    result.exitCode = static_cast<int>(code);
    PROCESS_MEMORY_COUNTERS memory{};
    if (::GetProcessMemoryInfo(processHandle.Get(), &memory, sizeof memory))
        result.maxRssKiB = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    return result;
}

std::filesystem::path SelfPath() {
    // A path that does not fit is cut and the returned length equals the buffer size, hence the
    // second condition below.
    std::wstring buffer(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length == buffer.size()) throw std::runtime_error("GetModuleFileNameW failed");
    buffer.resize(length);
    return buffer;
}

// In this C runtime an empty value removes the variable.
void SetEnvironment(const std::string& name, const std::string& value) {
    if (::_wputenv_s(Wide(name).c_str(), Wide(value).c_str()) != 0) throw std::runtime_error("cannot set " + name);
}

#else

namespace {

// Returns the exit status, 0 to 255, or -1 if a signal ended the child; SIGKILL gives -1 and
// stores 9 in `signal`. Both pointers may be null, and `signal` is left unchanged after a normal
// exit.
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
        // Raw settings switch off output processing, so a line feed is not turned into a carriage
        // return and line feed in the captured text.
        if (::openpty(&errPipe[0], &errPipe[1], nullptr, &raw, nullptr) != 0)
            throw std::runtime_error("openpty failed");
    } else if (::pipe(errPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }

    std::vector<std::string> environment;
    for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    // The pointers refer into the strings, so each vector is complete before its addresses are
    // taken. This is done ahead of the fork because allocating in the child of a multithreaded
    // process could deadlock.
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
        // The child leaves with _exit so that it runs none of the parent's exit handlers. 126
        // means the folder could not be entered, 127 that the program could not be started.
        if (!options.workingFolder.empty() && ::chdir(options.workingFolder.c_str()) != 0) ::_exit(126);
        if (options.beforeExec) options.beforeExec();
        ::execve(programText.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    std::jthread meanwhile;
    // Runs beside the read loop below, so the callback can act on the child by its process id
    // while output is still being drained.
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
            // poll skips negative descriptors, so a finished stream keeps its slot and its index
            // into `sinks`.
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
    // Joined before the child is reaped: until then the system cannot give its process id to
    // another process that the callback might hit.
    if (meanwhile.joinable()) meanwhile.join();
    result.exitCode = WaitFor(child, &result.signal, &result.maxRssKiB);
    return result;
}

// Only the low eight bits of the body's result arrive, so it should stay within 0 to 255; 256
// would be seen as 0.
int RunForked(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Stays in place when the body throws. The exception is stopped here because it must not
        // unwind into the copied test runner.
        int status = 99;
        try {
            status = body();
        } catch (...) {}
        ::_exit(status);
    }
    return WaitFor(child, nullptr);
}

std::filesystem::path SelfPath() { return std::filesystem::read_symlink("/proc/self/exe"); }

// Replaces an existing value. Forked copies inherit the change, but RunChild passes only the
// variables in its options.
void SetEnvironment(const std::string& name, const std::string& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) throw std::runtime_error("cannot set " + name);
}

#endif

} // namespace Nirk::ZStdTool::Testing
