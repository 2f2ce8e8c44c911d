#pragma once

#include "Helpers/ZStdHelper/FolderBatch.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>
#include <string>
#include <string_view>

namespace Nirk::ZStdTool {

// Where a folder batch stands, as the progress line and the summary show it.
struct BatchFigures {
    std::int32_t filesDone = 0;
    std::int32_t filesTotal = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t bytesWritten = 0;
    double seconds = 0;
    // Left out by rule.
    std::size_t notRegular = 0;
    std::size_t folderLinks = 0;
};

// "1.5 MiB"; whole bytes below 1 KiB.
std::string FormatBytes(std::uint64_t bytes);
// "  812/2050 files  39%  312.4 MiB read  9.8 MiB/s  0:07 left". The percent
// and the time left go by bytes, which the time follows more closely than
// the file count; both are unknown ("--:--") until something was read.
std::string ProgressLine(const BatchFigures& figures);
// "Compressed 2050 files: 125.3 MiB -> 40.2 MiB in 12.3 s", then what was
// left out by rule: ", 3 skipped: not regular files".
std::string SummaryLine(std::string_view verb, const BatchFigures& figures);
// "ignored 1 temporary file left by an earlier run: 'a/.b.zs.0123abcd.nirk-tmp'"
std::string LeftoversLine(const std::vector<std::filesystem::path>& leftovers);

// Shows a batch on a stream: on a terminal one line redrawn in place while it
// runs, elsewhere nothing until the summary. Fed from the batch's callbacks,
// which the batch calls one at a time.
class BatchProgress {
public:
    BatchProgress(std::FILE* stream, std::string verb);

    // The batch's two callbacks.
    void Start(const Helpers::BatchTotals& totals);
    void Step(const Helpers::BatchStep& step);

    // After success: the summary line, over the progress line on a terminal.
    void Finish();
    // After a failure or a stop: ends the progress line so that the message starts a line of its own.
    void Stop();

    bool Started() const noexcept { return _started; }
    const BatchFigures& Figures() const noexcept { return _figures; }

    static bool IsTerminal(std::FILE* stream) noexcept;

private:
    void Draw(bool force);
    void Write(const std::string& text) noexcept;
    double Elapsed() const;

    std::FILE* _stream;
    std::string _verb;
    bool _terminal;
    bool _started = false;
    bool _drawn = false;
    std::size_t _drawnLength = 0;
    BatchFigures _figures;
    std::chrono::steady_clock::time_point _start;
    std::chrono::steady_clock::time_point _lastDraw;
};

} // namespace Nirk::ZStdTool
