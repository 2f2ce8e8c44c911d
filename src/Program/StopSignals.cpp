#include "Program/StopSignals.hpp"

#include "Helpers/FileSystem/FileSystem.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>

#include <thread>
#endif

namespace Nirk::ZStdTool {

namespace {

// Shared with a handler that may run until the process ends, so never destroyed.
struct Watch {
    std::stop_source source;
    std::atomic<int> received{0};
    std::atomic<bool> graceful{false};
};

Watch& TheWatch() {
    static auto* watch = new Watch;
    return *watch;
}

[[noreturn]] void EndNow(int signal) {
    FileSystem::AbandonWrites();
    std::_Exit(128 + signal);
}

// Runs in normal thread context, never inside a signal handler.
void OnSignal(int signal) {
    auto& watch = TheWatch();
    int none = 0;
    const bool first = watch.received.compare_exchange_strong(none, signal);
    if (!first || !watch.graceful.load()) EndNow(first ? signal : watch.received.load());
    watch.source.request_stop();
}

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD type) {
    // Called on a thread of its own, so it may do what OnSignal does.
    OnSignal(type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}
#else
// Ctrl-C, a termination request, a closed terminal, a quit request.
constexpr int Handled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// With no thread but the main one there is nothing to stop gracefully:
// a plain handler ends the process, at less cost than a watching thread.
extern "C" void EndInHandler(int signal) {
    FileSystem::AbandonWritesInSignalHandler();
    ::_exit(128 + signal);
}

sigset_t Watched() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : Handled) {
        // A signal ignored when the program started (a background job) stays ignored.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&set, signal);
    }
    return set;
}
#endif

} // namespace

StopSignals::StopSignals(bool graceful) {
    TheWatch().graceful.store(graceful);
#ifdef _WIN32
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    const sigset_t set = Watched();
    if (!graceful) {
        struct sigaction action {};
        action.sa_handler = EndInHandler;
        action.sa_mask = set;
        for (const int signal : Handled)
            if (sigismember(&set, signal) == 1) ::sigaction(signal, &action, nullptr);
        return;
    }
    if (std::none_of(std::begin(Handled), std::end(Handled),
                     [&](int signal) { return sigismember(&set, signal) == 1; }))
        return;
    // Blocked here, before any worker thread exists, so that every thread
    // inherits the mask and only the watcher takes the signals.
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        while (::sigwait(&set, &signal) == 0) OnSignal(signal);
    }).detach();
#endif
}

StopSignals::~StopSignals() {
    // A signal after the conversion has nothing left to stop.
    TheWatch().graceful.store(false);
}

std::stop_token StopSignals::Token() const { return TheWatch().source.get_token(); }

int StopSignals::Received() const noexcept { return TheWatch().received.load(); }

} // namespace Nirk::ZStdTool
