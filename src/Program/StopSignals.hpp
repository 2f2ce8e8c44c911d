#pragma once

#include <stop_token>

namespace Nirk::ZStdTool {

// Ctrl-C and termination requests during a conversion. With `graceful`, the
// first one asks for a stop through the token (a folder batch finishes the
// files in flight and starts no more); otherwise, and at the second one, the
// process ends at once with the temporary files of writes in progress
// removed. Either way the exit status is 128 + the signal's number. Without
// `graceful` the process must have no other thread.
class StopSignals {
public:
    explicit StopSignals(bool graceful);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    std::stop_token Token() const;
    // The first signal received, 0 while none came.
    int Received() const noexcept;
};

} // namespace Nirk::ZStdTool
