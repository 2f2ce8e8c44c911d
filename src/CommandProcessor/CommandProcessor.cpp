#include "CommandProcessor/CommandProcessor.hpp"

#include "CommandProcessor/BatchProgress.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"
#include "WindowHelper/WindowHelper.hpp"

#include <cstdio>

namespace Nirk::ZStdTool {

namespace {

using Helpers::ZStdHelper;

const char* const HelpHint = " Use --help to get a list of all commands.";

char RequireFlag(const std::string& argument) {
    const auto letter = CommandProcessor::AsFlag(argument);
    if (!letter) throw CommandLineError("The argument '" + argument + "' has no flag letter." + HelpHint);
    return *letter;
}

void WriteOutput(const std::string& output, const ByteBuffer& bytes) {
    const auto path = FileSystem::PathFromUtf8(output);
    FileSystem::CreateFolders(path.parent_path());
    FileSystem::ReplaceFile(path, bytes);
}

std::string OutputFlag(const CommandProcessor::Flags& flags, std::string fallback) {
    const auto found = flags.find('o');
    return found == flags.end() ? std::move(fallback) : found->second;
}

using FolderBatch = void (*)(const std::filesystem::path&, const std::filesystem::path&,
                             const ZStdHelper::BatchOptions&);

// A folder converts its whole tree into the output folder, which defaults to
// the input folder itself, so that outputs land beside their inputs.
void RunFolder(const std::string& input, const CommandProcessor::Flags& flags, FolderBatch batch, const char* verb) {
    const unsigned jobs = CommandProcessor::JobsFlag(flags);
    BatchProgress progress(stderr, verb);
    try {
        batch(FileSystem::PathFromUtf8(input), FileSystem::PathFromUtf8(OutputFlag(flags, input)),
              progress.Options(true, jobs));
    } catch (...) {
        progress.Stop();
        // Before the first file (dictionaries, listing) there is no count to tell.
        if (!progress.Started()) throw;
        const auto& figures = progress.Figures();
        throw Error("The batch stopped at its first failure, with " + std::to_string(figures.filesDone) + " of " +
                        std::to_string(figures.filesTotal) + " files converted",
                    std::current_exception());
    }
    progress.Finish();
}

} // namespace

std::optional<char> CommandProcessor::AsFlag(std::string_view input) {
    if (input.empty()) return std::nullopt;
    const auto dash = input.rfind('-');
    if (dash == std::string_view::npos) return input.front();
    if (dash + 1 == input.size()) return std::nullopt;
    return input[dash + 1];
}

const std::string& CommandProcessor::UsageText() {
    static const std::string text = "Compress a file:\r\n"
                                    "    c, compress <file-path> [-o|--output] [-h|--help]\r\n"
                                    "\r\n"
                                    "Decompress a file:\r\n"
                                    "    d, decompress <file-path> [-o|--output] [-h|--help]\r\n"
                                    "\r\n"
                                    "Print this help message:\r\n"
                                    "    -h, --help";
    return text;
}

void CommandProcessor::Process(const std::vector<std::string>& args) {
    if (args.empty()) throw CommandLineError(std::string("No command given.") + HelpHint);
    const std::string& first = args.front();

    if (FileSystem::IsFile(FileSystem::PathFromUtf8(first))) {
        WindowHelper::SetWindowMode(WindowMode::Hidden);
        ProcessShellInput(first);
        return;
    }

    if (RequireFlag(first) == 'h') {
        const std::string text = UsageText() + "\r\n";
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
            throw IoError("Could not write the usage text to standard output", {});
        return;
    }

    Flags flags;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!args[i].starts_with('-')) continue;
        const char letter = RequireFlag(args[i]);
        if (i + 1 == args.size()) throw CommandLineError("The flag '" + args[i] + "' has no value." + HelpHint);
        if (!flags.emplace(letter, args[i + 1]).second)
            throw CommandLineError("The flag '" + args[i] + "' repeats the letter '" + std::string(1, letter) +
                                   "' of an earlier flag." + HelpHint);
    }

    const char command = first.front();
    if (command != 'c' && command != 'd')
        throw CommandLineError("Invalid command '" + first + "'. Use --help to get a list of all commands.");
    if (args.size() < 2) throw CommandLineError("The command '" + first + "' needs a file path." + HelpHint);

    if (command == 'c') Compress(args[1], flags);
    else Decompress(args[1], flags);
}

void CommandProcessor::ProcessShellInput(const std::string& input) {
    if (FileSystem::EndsWith(input, ".zs")) Decompress(input, {});
    else Compress(input, {});
}

void CommandProcessor::Compress(const std::string& input, const Flags& flags) {
    if (FileSystem::IsFolder(FileSystem::PathFromUtf8(input)))
        return RunFolder(input, flags, &ZStdHelper::CompressFolder, "Compressed");
    const std::string output = OutputFlag(flags, CompressedName(input));
    WriteOutput(output, ZStdHelper::Compress(FileSystem::PathFromUtf8(input)));
}

void CommandProcessor::Decompress(const std::string& input, const Flags& flags) {
    if (FileSystem::IsFolder(FileSystem::PathFromUtf8(input)))
        return RunFolder(input, flags, &ZStdHelper::DecompressFolder, "Decompressed");
    const std::string output = OutputFlag(flags, DecompressedName(input));
    WriteOutput(output, ZStdHelper::Decompress(FileSystem::PathFromUtf8(input)));
}

unsigned CommandProcessor::JobsFlag(const Flags& flags) {
    const auto found = flags.find('j');
    if (found == flags.end()) return 1;
    const std::string& value = found->second;
    unsigned jobs = 0;
    bool valid = !value.empty() && value.size() <= 9;  // no overflow below that
    for (const char digit : value) {
        if (digit < '0' || digit > '9') valid = false;
        else jobs = jobs * 10 + static_cast<unsigned>(digit - '0');
    }
    if (!valid || jobs < 1 || jobs > MaxJobs)
        throw CommandLineError("The number of jobs must be a whole number from 1 to " + std::to_string(MaxJobs) +
                               ", not '" + value + "'." + HelpHint);
    return jobs;
}

std::string CommandProcessor::CompressedName(const std::string& input) { return input + ".zs"; }

std::string CommandProcessor::DecompressedName(const std::string& input) {
    const auto separator = input.find_last_of("\\/");
    const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    const auto dot = input.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return input;
    std::size_t end = dot;
    while (end > nameStart && (input[end - 1] == '.' || input[end - 1] == ' ')) --end;
    return input.substr(0, end);
}

} // namespace Nirk::ZStdTool
