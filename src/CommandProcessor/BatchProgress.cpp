/*
 * Turns the running figures of a batch into text: a status line redrawn in place on a terminal,
 * and a closing summary. Start takes the totals, Step adds what one step moved, and Finish or Stop
 * ends the line. Off a terminal Draw returns at once, so only the leftovers notice and the summary
 * are written.
 */
#include "CommandProcessor/BatchProgress.hpp"

#include "Helpers/FileSystem/FileSystem.hpp"
#include "WindowHelper/WindowHelper.hpp"

#include <algorithm>
#include <cmath>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace Nirk::ZStdTool {

namespace {

constexpr auto RedrawInterval = std::chrono::milliseconds(100);

std::string Printed(const char* format, auto... values) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, format, values...);
    // snprintf returns the length it wanted, which can exceed the buffer, so the copy is capped at
    // the 63 characters that fit.
    return length < 0 ? std::string()
                      : std::string(text, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof text - 1));
}

// "0:07", "12:34", "1:02:03"
std::string Clock(double seconds) {
    // Rounded before it is split, so 59.6 seconds reads 1:00 and not 0:60.
    const auto whole = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    if (whole < 3600) return Printed("%lld:%02lld", whole / 60, whole % 60);
    return Printed("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
}

// From 59.95 on, one decimal would round to "60.0 s", so Clock takes over and prints 1:00.
std::string Duration(double seconds) { return seconds < 59.95 ? Printed("%.1f s", seconds) : Clock(seconds); }

int TerminalColumns(std::FILE* stream) {
#ifdef TIOCGWINSZ
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#else
    (void)stream;
#endif
    // The fallback when the stream has no terminal size or reports zero columns.
    return 80;
}

} // namespace

std::string FormatBytes(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Move up before the rounded figure would read 1024.0.
    while (value >= 1023.95 && unit + 1 < std::size(units)) value /= 1024, ++unit;
    // For example, 1048570 bytes are 1023.99 KiB, which passes the limit, is divided once more and
    // prints as 1.0 MiB.
    return Printed("%.1f %s", value, units[unit]);
}

std::string ProgressLine(const BatchFigures& f) {
    // Padding the done count to the width of the total keeps the rest of the line from shifting: "
    // 7/120 files", then " 12/120 files".
    const std::string width = std::to_string(f.filesTotal);
    std::string line = Printed("%*d/%d files", static_cast<int>(width.size()), f.filesDone, f.filesTotal);
    // Bytes measure progress best; a batch of empty files falls back to the file count, and an
    // empty batch counts as complete.
    const double part = f.bytesTotal > 0   ? static_cast<double>(f.bytesRead) / static_cast<double>(f.bytesTotal)
                        : f.filesTotal > 0 ? static_cast<double>(f.filesDone) / f.filesTotal
                                           : 1.0;
    // The cast cuts off instead of rounding, so 99.9 percent still reads 99%. The cap covers files
    // that grew after they were counted.
    line += Printed("  %3d%%", static_cast<int>(std::min(1.0, part) * 100));
    line += "  " + FormatBytes(f.bytesRead) + " read";
    if (f.bytesRead == 0 || f.seconds <= 0) return line + "  --  --:-- left";
    const double rate = static_cast<double>(f.bytesRead) / f.seconds;
    // The comparison guards the unsigned subtraction, which would wrap if more was read than the
    // total. With 100 of 300 MiB read in 10 seconds, the rate is 10 MiB/s and 0:20 is left.
    const double left = f.bytesRead >= f.bytesTotal ? 0 : static_cast<double>(f.bytesTotal - f.bytesRead) / rate;
    return line + "  " + FormatBytes(static_cast<std::uint64_t>(rate)) + "/s  " + Clock(left) + " left";
}

std::string SummaryLine(std::string_view verb, const BatchFigures& f) {
    std::string line = std::string(verb) + " " + std::to_string(f.filesDone) +
                       (f.filesDone == 1 ? " file: " : " files: ") + FormatBytes(f.bytesRead) + " -> " +
                       FormatBytes(f.bytesWritten) + " in " + Duration(f.seconds);
    if (f.notRegular > 0)
        line += ", " + std::to_string(f.notRegular) +
                " skipped: " + (f.notRegular == 1 ? "not a regular file" : "not regular files");
    if (f.folderLinks > 0)
        line += ", " + std::to_string(f.folderLinks) +
                " skipped: " + (f.folderLinks == 1 ? "a link to a folder" : "links to folders");
    return line;
}

std::string LeftoversLine(const std::vector<std::filesystem::path>& leftovers) {
    constexpr std::size_t Shown = 5;
    std::string line = "ignored " + std::to_string(leftovers.size()) +
                       (leftovers.size() == 1 ? " temporary file" : " temporary files") + " left by an earlier run: ";
    for (std::size_t i = 0; i < leftovers.size() && i < Shown; ++i)
        line += (i > 0 ? ", " : "") + FileSystem::Quoted(leftovers[i]);
    // With seven leftovers, five are named and the line ends in "and 2 more".
    if (leftovers.size() > Shown) line += " and " + std::to_string(leftovers.size() - Shown) + " more";
    return line;
}

// The clock starts here and not in Start, so time spent between the two counts in the rate and the
// summary.
BatchProgress::BatchProgress(std::FILE* stream, std::string verb)
    : _stream(stream), _verb(std::move(verb)), _terminal(IsTerminal(stream)), _start(std::chrono::steady_clock::now()) {
}

bool BatchProgress::IsTerminal(std::FILE* stream) noexcept {
#ifdef _WIN32
    return ::_isatty(::_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

void BatchProgress::Start(const Helpers::BatchTotals& totals) {
    _started = true;
    _figures.filesTotal = totals.files;
    _figures.bytesTotal = totals.bytes;
    _figures.notRegular = totals.notRegular;
    _figures.folderLinks = totals.folderLinks;
    // Written before the first draw, so that the notice gets a line of its own.
    if (!totals.leftovers.empty()) Write("nirk-zstdtool: " + LeftoversLine(totals.leftovers) + "\n");
    Draw(true);
}

void BatchProgress::Step(const Helpers::BatchStep& step) {
    // The done count is already a running total and is assigned; the byte counts belong to this
    // step alone and are added.
    _figures.filesDone = step.done;
    _figures.bytesRead += step.bytesIn;
    _figures.bytesWritten += step.bytesOut;
    // The last step is forced past the redraw interval, or the line could stop short of the full
    // count.
    Draw(step.done == _figures.filesTotal);
}

double BatchProgress::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
}

void BatchProgress::Draw(bool force) {
    if (!_terminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && _drawn && now - _lastDraw < RedrawInterval) return;
    _lastDraw = now;
    _figures.seconds = Elapsed();
    std::string line = ProgressLine(_figures);
    // A line that wraps could not be redrawn in place.
    line.resize(std::min(line.size(), static_cast<std::size_t>(TerminalColumns(_stream) - 1)));
    // Measured before padding, so the next draw compares against visible text. After 70
    // characters, a line of 66 gets 4 spaces to wipe the old tail.
    const std::size_t length = line.size();
    if (length < _drawnLength) line.append(_drawnLength - length, ' ');
    Write("\r" + line);
    _drawn = true;
    _drawnLength = length;
}

void BatchProgress::Finish() {
    _figures.seconds = Elapsed();
    std::string line = SummaryLine(_verb, _figures);
    // The summary overwrites the status line, so it needs the same padding and carriage return;
    // without a drawn line it is written plain.
    if (_drawn) {
        const std::size_t length = line.size();
        if (length < _drawnLength) line.append(_drawnLength - length, ' ');
        line.insert(0, "\r");
    }
    Write(line + "\n");
    _drawn = false;
}

// Ends the batch without a summary: the latest figures stay on screen and the newline lets later
// output start on a fresh line. After Finish, or when nothing was drawn, it does nothing.
void BatchProgress::Stop() {
    if (!_drawn) return;
    Draw(true);
    Write("\n");
    _drawn = false;
}

void BatchProgress::Write(const std::string& text) noexcept {
    // The display is a courtesy: a stream that cannot take it must not stop the batch.
    WindowHelper::WriteText(_stream, text);
}

} // namespace Nirk::ZStdTool
