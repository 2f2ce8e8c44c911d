#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Nirk::ZStdTool {

// The command-line grammar. Each command reads its arguments and makes one
// call on the codec core; writing a single file's result and showing a
// folder batch's progress are all it does besides.
class CommandProcessor {
public:
    using Flags = std::map<char, std::string>;

    CommandProcessor() = delete;

    // Throws CommandLineError for a rejected command line, before anything
    // is read or written; conversion and write failures pass through.
    static void Process(const std::vector<std::string>& args);

    // The character after the last '-', or the first character when there
    // is none; no letter for an empty argument or one that ends with '-'.
    static std::optional<char> AsFlag(std::string_view input);

    static void ProcessShellInput(const std::string& input);
    // An input folder runs the folder batch over its whole tree instead,
    // into flag 'o' or the folder itself, with flag 'j' jobs.
    static void Compress(const std::string& input, const Flags& flags);
    static void Decompress(const std::string& input, const Flags& flags);

    // Flag 'j' of a folder batch: 1 when absent; else decimal digits only,
    // from 1 to MaxJobs (each job holds a file and its result in memory).
    static constexpr unsigned MaxJobs = 256;
    static unsigned JobsFlag(const Flags& flags);

    // Eight lines joined by CR LF, without the final line break.
    static const std::string& UsageText();

    // The default names: input + ".zs", and input without its last extension
    // (trailing dots and blanks of the name dropped, as Windows does).
    static std::string CompressedName(const std::string& input);
    static std::string DecompressedName(const std::string& input);
};

} // namespace Nirk::ZStdTool
