#include "CommandProcessor/CommandProcessor.hpp"

#include "CommandProcessor/BatchProgress.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"
#include "WindowHelper/WindowHelper.hpp"

#include <cstdio>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool {

namespace {

using Helpers::CompressionTables;
using Helpers::ZStdHelper;

const char* const HelpHint = " Use --help to get a list of all commands.";

char RequireFlag(const std::string& argument) {
    const auto letter = CommandProcessor::AsFlag(argument);
    if (!letter)
        throw CommandLineError("The argument " + FileSystem::QuotedText(argument) + " has no flag letter." + HelpHint);
    return *letter;
}

// Every argument that begins with '-', with the argument after it as its value.
CommandProcessor::Flags ReadFlags(const std::vector<std::string>& args) {
    CommandProcessor::Flags flags;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!args[i].starts_with('-')) continue;
        const char letter = RequireFlag(args[i]);
        if (i + 1 == args.size())
            throw CommandLineError("The flag " + FileSystem::QuotedText(args[i]) + " has no value." + HelpHint);
        if (!flags.emplace(letter, args[i + 1]).second)
            throw CommandLineError("The flag " + FileSystem::QuotedText(args[i]) + " repeats the letter " +
                                   FileSystem::QuotedText(std::string(1, letter)) + " of an earlier flag." + HelpHint);
    }
    return flags;
}

const std::string* Flag(const CommandProcessor::Flags& flags, char letter) {
    const auto found = flags.find(letter);
    return found == flags.end() ? nullptr : &found->second;
}

unsigned Jobs(const std::string& value) {
    unsigned jobs = 0;
    bool valid = !value.empty() && value.size() <= 9; // no overflow below that
    for (const char digit : value) {
        if (digit < '0' || digit > '9') valid = false;
        else jobs = jobs * 10 + static_cast<unsigned>(digit - '0');
    }
    if (!valid || jobs < 1 || jobs > CommandProcessor::MaxJobs)
        throw CommandLineError("The number of jobs must be a whole number from 1 to " +
                               std::to_string(CommandProcessor::MaxJobs) + ", not " + FileSystem::QuotedText(value) +
                               "." + HelpHint);
    return jobs;
}

CompressionTables Tables(const std::string& value) {
    if (value == "dictionary") return CompressionTables::Dictionary;
    if (value == "input") return CompressionTables::Input;
    throw CommandLineError("The compression tables must be 'dictionary' or 'input', not " +
                           FileSystem::QuotedText(value) + "." + HelpHint);
}

// The compress or decompress command on `input`: a folder converts its whole
// tree into the output folder, which defaults to the input folder itself,
// so that outputs land beside their inputs. The commands read 'o', folders
// 'j' and compression 't'; every other letter is accepted and ignored.
Command Conversion(Command::Action action, const std::string& input, const CommandProcessor::Flags& flags) {
    Command command;
    command.action = action;
    command.input = FileSystem::PathFromUtf8(input);
    command.folder = FileSystem::IsFolder(command.input);
    const std::string* output = Flag(flags, 'o');
    if (command.folder) {
        command.output = output ? FileSystem::PathFromUtf8(*output) : command.input;
        if (const std::string* jobs = Flag(flags, 'j')) command.jobs = Jobs(*jobs);
    } else {
        const bool compress = action == Command::Action::Compress;
        command.output = FileSystem::PathFromUtf8(output     ? *output
                                                  : compress ? CommandProcessor::CompressedName(input)
                                                             : CommandProcessor::DecompressedName(input));
    }
    if (action == Command::Action::Compress)
        if (const std::string* tables = Flag(flags, 't')) command.tables = Tables(*tables);
    return command;
}

void WriteOutput(const fs::path& output, const ByteBuffer& bytes) {
    FileSystem::CreateFolders(output.parent_path());
    FileSystem::ReplaceFile(output, bytes);
}

void RunFolder(const Command& command, std::stop_token stop) {
    const bool compress = command.action == Command::Action::Compress;
    BatchProgress progress(stderr, compress ? "Compressed" : "Decompressed");
    ZStdHelper::BatchOptions options;
    options.recursive = true;
    options.jobs = command.jobs;
    options.tables = command.tables;
    options.stop = std::move(stop);
    options.setCount = [&progress](const ZStdHelper::BatchTotals& totals) { progress.Start(totals); };
    options.updateCount = [&progress](const ZStdHelper::BatchStep& step) { progress.Step(step); };
    ZStdHelper::BatchResult result;
    try {
        result = compress ? ZStdHelper::CompressFolder(command.input, command.output, options)
                          : ZStdHelper::DecompressFolder(command.input, command.output, options);
    } catch (...) {
        progress.Stop();
        // Before the first file (dictionaries, listing) there is no count to tell.
        if (!progress.Started()) throw;
        const auto& figures = progress.Figures();
        throw Error("The batch stopped at its first failure, with " + std::to_string(figures.filesDone) + " of " +
                        std::to_string(figures.filesTotal) + " files converted",
                    std::current_exception());
    }
    if (result.stopped) {
        progress.Stop();
        throw StoppedError("Stopped after " + std::to_string(result.done) + " of " + std::to_string(result.total) +
                           " files");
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
                                    "    -h, --help\r\n"
                                    "\r\n"
                                    "Convert every file below a folder (the command word in full):\r\n"
                                    "    c, compress <folder> [-o|--output <folder>] [-j|--jobs <1-256>]\r\n"
                                    "    d, decompress <folder> [-o|--output <folder>] [-j|--jobs <1-256>]\r\n"
                                    "\r\n"
                                    "Compression tables for large inputs (files and folders):\r\n"
                                    "    c, compress <path> [-t|--tables dictionary|input]\r\n"
                                    "\r\n"
                                    "Print the version:\r\n"
                                    "    --version\r\n"
                                    "\r\n"
                                    "Files given alone, one or more, are converted by their names: .zs\r\n"
                                    "decompresses, anything else compresses, each to its default name. A file\r\n"
                                    "named c, compress, d or decompress followed by more arguments is read as\r\n"
                                    "the command: give such a file as ./d.";
    return text;
}

std::string CommandProcessor::VersionText() { return std::string("nirk-zstdtool ") + NIRK_VERSION; }

bool CommandProcessor::IsCommandWord(std::string_view word) noexcept {
    return word == "c" || word == "compress" || word == "d" || word == "decompress";
}

// The grammar, tried in this order:
//   FILE [FILE...]              every argument an existing file: each converted
//                               alone, by its name, to its default output name
//   -h, --help (flag letter h)  the usage text
//   --version                   the version
//   COMMAND INPUT [FLAGS]       COMMAND's first letter, c or d, selects for a
//                               file; a folder needs c, compress, d or
//                               decompress in full. Flags anywhere after the
//                               command, each with the next argument as its
//                               value: -o OUTPUT, -j JOBS (folders),
//                               -t TABLES (compression).
// A first argument that is an existing file and a command word, with more
// after it, is the command. Anything after a file given alone that is not an
// existing file is refused: it would be ignored.
Command CommandProcessor::Parse(const std::vector<std::string>& args) {
    if (args.empty()) throw CommandLineError(std::string("No command given.") + HelpHint);
    const std::string& first = args.front();

    const bool commandFirst = IsCommandWord(first) && args.size() > 1;
    if (!commandFirst && FileSystem::IsFile(FileSystem::PathFromUtf8(first))) {
        Command command;
        for (const std::string& arg : args) {
            const bool decompress = FileSystem::EndsWith(arg, ".zs");
            if (!FileSystem::IsFile(FileSystem::PathFromUtf8(arg))) {
                const auto& named = args.front();
                throw CommandLineError("The file " + FileSystem::QuotedText(named) +
                                       " is converted to its default name when given alone, " + "and " +
                                       FileSystem::QuotedText(arg) +
                                       " after it is not an existing file. To name the output, " +
                                       "give the command first: " + (FileSystem::EndsWith(named, ".zs") ? "d " : "c ") +
                                       FileSystem::QuotedText(named) + " -o <output>." + HelpHint);
            }
            Command file = Conversion(decompress ? Command::Action::Decompress : Command::Action::Compress, arg, {});
            file.shellInput = true;
            command.each.push_back(std::move(file));
        }
        if (command.each.size() == 1) return std::move(command.each.front());
        const Command& head = command.each.front();
        command.action = head.action;
        command.input = head.input;
        command.output = head.output;
        command.shellInput = true;
        return command;
    }
    if (RequireFlag(first) == 'h') return {};
    if (first == "--version") {
        Command command;
        command.action = Command::Action::PrintVersion;
        return command;
    }

    // Flags are read before the command letter is looked at.
    const Flags flags = ReadFlags(args);
    const char letter = first.front();
    if (letter != 'c' && letter != 'd')
        throw CommandLineError("Invalid command " + FileSystem::QuotedText(first) +
                               ". Use --help to get a list of all commands.");
    if (args.size() < 2)
        throw CommandLineError("The command " + FileSystem::QuotedText(first) + " needs a file path." + HelpHint);
    Command command =
        Conversion(letter == 'c' ? Command::Action::Compress : Command::Action::Decompress, args[1], flags);
    // A whole tree is converted in place by default: only the words themselves may start that.
    if (command.folder && !IsCommandWord(first))
        throw CommandLineError("Invalid command " + FileSystem::QuotedText(first) +
                               ". Use --help to get a list of all commands.");
    return command;
}

void CommandProcessor::Run(const Command& command, std::stop_token stop) {
    if (command.action == Command::Action::PrintUsage || command.action == Command::Action::PrintVersion) {
        const std::string text =
            command.action == Command::Action::PrintUsage ? UsageText() + "\r\n" : VersionText() + "\n";
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
            throw IoError("Could not write to standard output", {});
        return;
    }
    if (command.shellInput) WindowHelper::SetWindowMode(WindowMode::Hidden);
    if (!command.each.empty()) {
        const std::size_t total = command.each.size();
        for (std::size_t done = 0; done < total; ++done) {
            try {
                Run(command.each[done], stop);
            } catch (...) {
                throw Error("Converted " + std::to_string(done) + " of " + std::to_string(total) + " files",
                            std::current_exception());
            }
        }
        return;
    }
    if (command.folder) return RunFolder(command, std::move(stop));
    const bool compress = command.action == Command::Action::Compress;
    WriteOutput(command.output,
                compress ? ZStdHelper::Compress(command.input, command.tables) : ZStdHelper::Decompress(command.input));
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
