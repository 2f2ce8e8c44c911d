#pragma once

#include "Helpers/Error/Error.hpp"
#include "Helpers/ZStdHelper/FolderBatch.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace Nirk::ZStdTool {

// A command line, read: what to do and with what. Parsing reads the
// arguments and looks at the file system (whether the first argument is a
// file, the input a folder), but reads and writes no file.
struct Command {
    enum class Action { PrintUsage, PrintVersion, Compress, Decompress, Test, OpenWindow };
    Action action = Action::PrintUsage;
    // Files given alone, as files dropped on the program arrive: the console
    // window is hidden before they are converted.
    bool shellInput = false;
    // With more than one file given alone: one command per file, the first
    // included, converted in order until the first failure.
    std::vector<Command> each;
    // The input is a folder: its whole tree is converted into `output`.
    bool folder = false;
    std::filesystem::path input;
    std::filesystem::path output;
    unsigned jobs = 1;
    Helpers::CompressionTables tables = Helpers::CompressionTables::Dictionary;
    // Test: each decoded file is also compressed again and compared.
    bool roundtrip = false;
    // OpenWindow: the file or folder to show in the window (`input`), if any.
    bool hasInput = false;

    bool operator==(const Command&) const = default;
};

// A folder batch ended by a stop request.
class StoppedError : public Error {
public:
    using Error::Error;
};

// A test found files that do not decode; they were listed with the summary.
class TestFailedError : public Error {
public:
    using Error::Error;
};

// The command-line grammar, and the commands: one call on the codec core,
// writing a single file's result or showing a folder batch's progress.
class CommandProcessor {
public:
    using Flags = std::map<char, std::string>;

    CommandProcessor() = delete;

    // Throws CommandLineError for a rejected command line.
    static Command Parse(const std::vector<std::string>& args);
    // Conversion and write failures pass through. A folder batch stops at
    // `stop` with a StoppedError that says how far it got.
    static void Run(const Command& command, std::stop_token stop = {});
    static void Process(const std::vector<std::string>& args) { Run(Parse(args)); }

    // The character after the last '-', or the first character when there
    // is none; no letter for an empty argument or one that ends with '-'.
    static std::optional<char> AsFlag(std::string_view input);

    // Flag 'j' of a folder batch: decimal digits only, from 1 to MaxJobs
    // (each job holds a file and its result in memory).
    static constexpr unsigned MaxJobs = 256;

    // Lines joined by CR LF, without the final line break.
    static const std::string& UsageText();
    // "nirk-zstdtool 1.0.0"
    static std::string VersionText();
    // The words that name a command in full; a folder batch needs one of them.
    static bool IsCommandWord(std::string_view word) noexcept;
    // The words of the test command, which has no shorter forms.
    static bool IsTestWord(std::string_view word) noexcept;
};

} // namespace Nirk::ZStdTool
