/*
 * Turns the arguments of a command line into a Command and carries it out. Parse picks the form of
 * the command line and has Conversion, Test or Window fill in the record; up to that point the
 * file system is only looked at. Run then dispatches on the record: it prints a text, converts one
 * file or a list of them, or hands a folder or a test to RunFolder or RunTest. Those two feed a
 * BatchProgress on standard error through callbacks, while the test report goes to standard
 * output. Rejected arguments end in a CommandLineError, and failures inside a list or a running
 * folder batch are wrapped with the count reached.
 */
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

// Starts with a space because it is appended straight after the full stop of an error message.
const char* const HelpHint = " Use --help to get a list of all commands.";

// AsFlag for the places that cannot go on without a letter: an empty argument, "-" or "--" becomes
// a CommandLineError here, so callers get a plain char.
char RequireFlag(const std::string& argument) {
    const auto letter = CommandProcessor::AsFlag(argument);
    if (!letter)
        throw CommandLineError("The argument " + FileSystem::QuotedText(argument) + " has no flag letter." + HelpHint);
    return *letter;
}

// Every argument that begins with '-', with the argument after it as its
// value; a letter of `switches` takes none (its value is empty).
CommandProcessor::Flags ReadFlags(const std::vector<std::string>& args, std::string_view switches = {},
                                  std::vector<std::size_t>* positional = nullptr) {
    CommandProcessor::Flags flags;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Only the dash decides what a flag is, and the value taken below is not skipped. With "-o
        // -x", "-x" is the value of 'o' and is then read as a flag itself, needing a value of its
        // own.
        if (!args[i].starts_with('-')) continue;
        const char letter = RequireFlag(args[i]);
        if (switches.find(letter) != std::string_view::npos) {
            // emplace leaves an existing entry alone and reports false, so a repeated letter is
            // refused instead of one value silently winning. Long and short forms share the
            // letter: "-o a --output b" is a repeat.
            if (!flags.emplace(letter, std::string()).second)
                throw CommandLineError("The flag " + FileSystem::QuotedText(args[i]) + " repeats the letter " +
                                       FileSystem::QuotedText(std::string(1, letter)) + " of an earlier flag." +
                                       HelpHint);
            continue;
        }
        // Checked before args[i + 1] is read, which would otherwise run past the end. An empty
        // argument still counts as a value.
        if (i + 1 == args.size())
            throw CommandLineError("The flag " + FileSystem::QuotedText(args[i]) + " has no value." + HelpHint);
        if (!flags.emplace(letter, args[i + 1]).second)
            throw CommandLineError("The flag " + FileSystem::QuotedText(args[i]) + " repeats the letter " +
                                   FileSystem::QuotedText(std::string(1, letter)) + " of an earlier flag." + HelpHint);
    }
    if (positional) {
        // What is neither a flag nor a flag's value.
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i].starts_with('-')) continue;
            // AsFlag can be dereferenced here because the first loop already threw for any dash
            // argument without a letter. With switches "r", the arguments t a -j 4 -r b give the
            // positions 0, 1 and 5: "4" belongs to -j, but "b" follows a switch and stands alone.
            const bool value = i > 0 && args[i - 1].starts_with('-') &&
                               switches.find(*CommandProcessor::AsFlag(args[i - 1])) == std::string_view::npos;
            if (!value) positional->push_back(i);
        }
    }
    return flags;
}

// Null means the flag was not given, which differs from a flag given with an empty value. The
// pointer leads into the map, so it must not outlive `flags`.
const std::string* Flag(const CommandProcessor::Flags& flags, char letter) {
    const auto found = flags.find(letter);
    return found == flags.end() ? nullptr : &found->second;
}

unsigned Jobs(const std::string& value) {
    unsigned jobs = 0;
    // Nine digits reach at most 999,999,999, which fits a 32-bit unsigned. A longer value is
    // already marked invalid, so whatever the loop below makes of it is not used.
    bool valid = !value.empty() && value.size() <= 9; // no overflow below that
    for (const char digit : value) {
        if (digit < '0' || digit > '9') valid = false;
        else jobs = jobs * 10 + static_cast<unsigned>(digit - '0');
    }
    // Signs, spaces and an empty value fail the digit check; "0" and "257" fail the range. Leading
    // zeros pass, so "08" gives 8.
    if (!valid || jobs < 1 || jobs > CommandProcessor::MaxJobs)
        throw CommandLineError("The number of jobs must be a whole number from 1 to " +
                               std::to_string(CommandProcessor::MaxJobs) + ", not " + FileSystem::QuotedText(value) +
                               "." + HelpHint);
    return jobs;
}

// The names are matched exactly, including case. There is no fallback: without the flag this is
// not called, and the default in Command stands.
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
    // A path that does not exist is no folder, so it is treated as a single file and parsing still
    // succeeds.
    command.folder = FileSystem::IsFolder(command.input);
    const std::string* output = Flag(flags, 'o');
    if (command.folder) {
        command.output = output ? FileSystem::PathFromUtf8(*output) : command.input;
        // The value is checked only where it is used: a malformed -j is refused for a folder and
        // passes unread for a single file. The same holds for -t on decompression below.
        if (const std::string* jobs = Flag(flags, 'j')) command.jobs = Jobs(*jobs);
    } else {
        const bool compress = action == Command::Action::Compress;
        command.output = FileSystem::PathFromUtf8(output     ? *output
                                                  : compress ? Helpers::CompressedName(input)
                                                             : Helpers::DecompressedPath(input));
    }
    if (action == Command::Action::Compress)
        if (const std::string* tables = Flag(flags, 't')) command.tables = Tables(*tables);
    return command;
}

// Takes the complete result, so by the time the output is touched the compression has already
// succeeded. The folders come first, so that the output may lie in one that does not exist yet.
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
    // Both callbacks hold `progress` by reference, so it has to outlive the batch call; it is
    // declared ahead of `options` for the same scope.
    options.setCount = [&progress](const ZStdHelper::BatchTotals& totals) { progress.Start(totals); };
    options.updateCount = [&progress](const ZStdHelper::BatchStep& step) { progress.Step(step); };
    ZStdHelper::BatchResult result;
    try {
        result = compress ? ZStdHelper::CompressFolder(command.input, command.output, options)
                          : ZStdHelper::DecompressFolder(command.input, command.output, options);
    } catch (...) {
        // Ends the progress line before either throw below, whichever error is then reported.
        progress.Stop();
        // Before the first file (dictionaries, listing) there is no count to tell.
        if (!progress.Started()) throw;
        // The original failure is kept as the cause, behind a message such as "with 3 of 10 files
        // converted". The counts come from the progress figures because `result` was never
        // assigned when the call threw.
        const auto& figures = progress.Figures();
        throw Error("The batch stopped at its first failure, with " + std::to_string(figures.filesDone) + " of " +
                        std::to_string(figures.filesTotal) + " files converted",
                    std::current_exception());
    }
    // A stop arrives as a normal return with a mark in the result, not as an exception. It is
    // handled outside the try block, so the StoppedError is not wrapped as a failure of the batch.
    if (result.stopped) {
        progress.Stop();
        throw StoppedError("Stopped after " + std::to_string(result.done) + " of " + std::to_string(result.total) +
                           " files");
    }
    progress.Finish();
}

// --window [PATH]: the window, with PATH in the file or the folder box.
Command Window(const std::vector<std::string>& args) {
    if (args.size() > 2)
        throw CommandLineError("The option '--window' takes one file or folder at most, not " +
                               FileSystem::QuotedText(args[2]) + " as well." + HelpHint);
    Command command;
    command.action = Command::Action::OpenWindow;
    // An empty path counts as none: the window opens without an input. The relative path is
    // resolved now, against the folder the command was given in.
    if (args.size() == 2 && !args[1].empty()) {
        // The box shows where the file is, whatever the window's working folder.
        command.input = fs::absolute(FileSystem::PathFromUtf8(args[1])).lexically_normal();
        command.hasInput = true;
    }
    return command;
}

// t|test PATH [-j N] [-r]: decodes and writes nothing, so that nothing after
// the path may go unread: an argument that is neither a flag nor a flag's
// value is refused. Reads 'j' for folders and the switch 'r'.
Command Test(const std::vector<std::string>& args) {
    std::vector<std::size_t> positional;
    // 'r' is declared a switch so that it does not swallow the next argument: in "t -r data",
    // "data" remains the path. Position 0 is always the command word, since Parse calls this only
    // when the first argument is "t" or "test".
    const CommandProcessor::Flags flags = ReadFlags(args, "r", &positional);
    // The command word itself is the first.
    if (positional.size() < 2)
        throw CommandLineError("The command " + FileSystem::QuotedText(args.front()) + " needs a file or folder." +
                               HelpHint);
    if (positional.size() > 2)
        throw CommandLineError("The command " + FileSystem::QuotedText(args.front()) +
                               " tests one file or folder, not " + FileSystem::QuotedText(args[positional[2]]) +
                               " as well." + HelpHint);
    Command command;
    command.action = Command::Action::Test;
    command.input = FileSystem::PathFromUtf8(args[positional[1]]);
    command.folder = FileSystem::IsFolder(command.input);
    if (command.folder)
        if (const std::string* jobs = Flag(flags, 'j')) command.jobs = Jobs(*jobs);
    command.roundtrip = flags.contains('r');
    return command;
}

// "1,204"
std::string Counted(std::uint64_t count) {
    std::string digits = std::to_string(count);
    // Works from the right, so the positions still to come are not shifted by commas already
    // inserted: 1204567 becomes 1204,567 and then 1,204,567. Stopping at 3 keeps a comma from
    // landing in front of the first digit.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// One line, for a list of files: the causes after the message.
std::string OneLine(std::exception_ptr error) {
    std::string text = ErrorMessageChain(std::move(error));
    // 14 is the length of the searched separator, line break included. Each replacement shortens
    // the text by 12 characters, so the loop ends. Other line breaks within a message are kept.
    for (std::size_t at; (at = text.find("\n  caused by: ")) != std::string::npos;) text.replace(at, 14, ": ");
    return text;
}

void Print(const std::string& text) {
    // The flush makes a failed write show up here, where it can still be reported, instead of when
    // the stream is closed at exit.
    if (!WindowHelper::WriteText(stdout, text) || std::fflush(stdout) != 0)
        throw IoError("Could not write to standard output", {});
}

void RunTest(const Command& command, std::stop_token stop) {
    // Parse accepts a path that leads nowhere, so its existence is checked here, before any
    // progress is shown.
    if (!command.folder && !FileSystem::IsFile(command.input))
        throw IoError("Could not test " + FileSystem::Quoted(command.input) + ": there is no such file or folder",
                      command.input);
    BatchProgress progress(stderr, "Tested");
    ZStdHelper::BatchOptions options;
    options.recursive = true;
    options.jobs = command.jobs;
    options.stop = std::move(stop);
    options.setCount = [&progress](const ZStdHelper::BatchTotals& totals) { progress.Start(totals); };
    options.updateCount = [&progress](const ZStdHelper::BatchStep& step) { progress.Step(step); };
    const Helpers::TestResult result = ZStdHelper::Test(command.input, options, command.roundtrip);
    progress.Clear();

    // In listing order, whatever the number of jobs.
    std::string lines;
    std::uint64_t tested = 0, failed = 0, changed = 0;
    for (std::size_t i = 0; i < result.files.size(); ++i) {
        const auto& outcome = result.outcomes[i];
        // `outcomes` runs parallel to `files`. An entry without an outcome is left out of every
        // count, so `tested` can be lower than the number of files listed.
        if (!outcome) continue;
        ++tested;
        using Verdict = Helpers::FileTest::Verdict;
        if (outcome->verdict == Verdict::Failed) {
            ++failed;
            lines += OneLine(outcome->failure) + "\n";
        } else if (outcome->verdict == Verdict::Changed) {
            ++changed;
            lines += FileSystem::Quoted(result.files[i]) + " decodes, but compressed again it gives other bytes (" +
                     Counted(outcome->sizeAgain) + " instead of " + Counted(outcome->size) + ")\n";
        }
    }
    // A changed file did decode, so it counts as good. With 10 tested, 1 failed and 2 changed, the
    // line reads "10 files tested: 9 good, 1 failed; compressed again, 2 of the good ones give
    // other bytes".
    std::string summary = Counted(tested) + (tested == 1 ? " file tested: " : " files tested: ") +
                          Counted(tested - failed) + " good, " + Counted(failed) + " failed";
    if (command.roundtrip)
        summary += "; compressed again, " + Counted(changed) + " of the good " +
                   (changed == 1 ? "one gives" : "ones give") + " other bytes";
    const auto& figures = progress.Figures();
    if (figures.notRegular > 0)
        summary += "; " + Counted(figures.notRegular) +
                   " skipped: " + (figures.notRegular == 1 ? "not a regular file" : "not regular files");
    if (figures.folderLinks > 0)
        summary += "; " + Counted(figures.folderLinks) +
                   " skipped: " + (figures.folderLinks == 1 ? "a link to a folder" : "links to folders");
    // Printed before the errors below are thrown, so the list and the summary appear even when the
    // test ends as stopped or failed.
    Print(lines + summary + "\n");

    // A stop takes precedence over failed files, because the test is then incomplete.
    if (result.batch.stopped)
        throw StoppedError("Stopped after " + std::to_string(result.batch.done) + " of " +
                           std::to_string(result.batch.total) + " files");
    // Only files that fail to decode make the test fail. Files that merely compress to other bytes
    // are reported above and leave the run successful.
    if (failed > 0)
        throw TestFailedError(Counted(failed) + " of " + Counted(tested) + (tested == 1 ? " file" : " files") +
                              " did not decode");
}

} // namespace

std::optional<char> CommandProcessor::AsFlag(std::string_view input) {
    if (input.empty()) return std::nullopt;
    // Searching for the last dash lets short and long forms share a letter: "-o" and "--output"
    // both give 'o'. A dash inside a name moves the letter, so "--dry-run" would give 'r', which
    // matters when a long flag is added.
    const auto dash = input.rfind('-');
    if (dash == std::string_view::npos) return input.front();
    if (dash + 1 == input.size()) return std::nullopt;
    return input[dash + 1];
}

const std::string& CommandProcessor::UsageText() {
    // Built once, on the first call, so the returned reference stays valid for later callers.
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
                                    "Test that every file decodes with the dictionary its name chooses,\r\n"
                                    "writing nothing (the command word in full):\r\n"
                                    "    t, test <file-or-folder> [-j|--jobs <1-256>] [-r|--roundtrip]\r\n"
                                    "\r\n"
                                    "Open the window, with a file or folder in its box:\r\n"
                                    "    --window [<file-or-folder>]\r\n"
                                    "\r\n"
                                    "Print the version:\r\n"
                                    "    --version\r\n"
                                    "\r\n"
                                    "Files given alone, one or more, are converted by their names: .zs\r\n"
                                    "decompresses, anything else compresses, each to its default name. A file\r\n"
                                    "named c, compress, d, decompress, t or test followed by more arguments is\r\n"
                                    "read as the command: give such a file as ./d.";
    return text;
}

std::string CommandProcessor::VersionText() { return std::string("nirk-zstdtool ") + NIRK_VERSION; }

bool CommandProcessor::IsCommandWord(std::string_view word) noexcept {
    // Compared exactly, including case. Parse relies on this twice: to prefer the command over a
    // file of the same name, and to allow a folder conversion.
    return word == "c" || word == "compress" || word == "d" || word == "decompress";
}

bool CommandProcessor::IsTestWord(std::string_view word) noexcept { return word == "t" || word == "test"; }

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

    if (first == "--window") return Window(args);
    // The word counts as a command only with something after it. A lone "d" that is an existing
    // file is converted as a file; if there is no such file, it ends below as a command without a
    // path.
    const bool commandFirst = (IsCommandWord(first) || IsTestWord(first)) && args.size() > 1;
    if (!commandFirst && FileSystem::IsFile(FileSystem::PathFromUtf8(first))) {
        Command command;
        for (const std::string& arg : args) {
            const bool decompress = Helpers::IsZsName(arg);
            // Checked for each argument while still parsing, so one wrong name refuses the whole
            // list before any file is converted.
            if (!FileSystem::IsFile(FileSystem::PathFromUtf8(arg))) {
                const auto& named = args.front();
                throw CommandLineError("The file " + FileSystem::QuotedText(named) +
                                       " is converted to its default name when given alone, " + "and " +
                                       FileSystem::QuotedText(arg) +
                                       " after it is not an existing file. To name the output, " +
                                       "give the command first: " + (Helpers::IsZsName(named) ? "d " : "c ") +
                                       FileSystem::QuotedText(named) + " -o <output>." + HelpHint);
            }
            // Empty flags give each file its default output name and the default tables.
            Command file = Conversion(decompress ? Command::Action::Decompress : Command::Action::Compress, arg, {});
            file.shellInput = true;
            command.each.push_back(std::move(file));
        }
        // A single file becomes a plain command without a list, so `each` is either empty or holds
        // at least two.
        if (command.each.size() == 1) return std::move(command.each.front());
        // The outer command repeats the first file's action and paths for whoever reads those
        // fields; the conversions themselves come from `each`.
        const Command& head = command.each.front();
        command.action = head.action;
        command.input = head.input;
        command.output = head.output;
        command.shellInput = true;
        return command;
    }
    // A default Command prints the usage text. The letter rule applies to any first argument that
    // gets here, so a bare "help" works too, and an empty argument or "-" is refused at this
    // point.
    if (RequireFlag(first) == 'h') return {};
    if (first == "--version") {
        Command command;
        command.action = Command::Action::PrintVersion;
        return command;
    }

    // Has to come before the general flag reading, which knows no switches and would demand a
    // value for -r.
    if (IsTestWord(first)) return Test(args);

    // Flags are read before the command letter is looked at.
    const Flags flags = ReadFlags(args);
    // The first argument cannot be empty here, as RequireFlag has already refused that. The plain
    // first character is used, not AsFlag, so "-c" is no command.
    const char letter = first.front();
    if (letter != 'c' && letter != 'd')
        throw CommandLineError("Invalid command " + FileSystem::QuotedText(first) +
                               ". Use --help to get a list of all commands.");
    if (args.size() < 2)
        throw CommandLineError("The command " + FileSystem::QuotedText(first) + " needs a file path." + HelpHint);
    // The input is taken by position and has to stand directly after the command word, ahead of
    // any flags.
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
    // Must be tested before the action: the outer command carries the first file's action and
    // paths, and would otherwise convert that file alone.
    if (!command.each.empty()) {
        const std::size_t total = command.each.size();
        for (std::size_t done = 0; done < total; ++done) {
            try {
                // The commands in a list have no list of their own, so this recursion goes one
                // level deep. Single files do not look at `stop`; only folder batches and tests
                // do.
                Run(command.each[done], stop);
            } catch (...) {
                // `done` counts the files finished before the failing one: if the second of three
                // fails, the message says "Converted 1 of 3 files", with the failure as its cause.
                // The remaining files are not tried.
                throw Error("Converted " + std::to_string(done) + " of " + std::to_string(total) + " files",
                            std::current_exception());
            }
        }
        return;
    }
    if (command.action == Command::Action::Test) return RunTest(command, std::move(stop));
    if (command.action == Command::Action::OpenWindow)
        throw Error("The window is opened by the program, not by a command run");
    if (command.folder) return RunFolder(command, std::move(stop));
    // Compression returns its whole result in memory before WriteOutput starts, so a failure there
    // leaves an existing output untouched. Decompression is given the output path and does its own
    // writing.
    if (command.action == Command::Action::Compress)
        WriteOutput(command.output, ZStdHelper::Compress(command.input, command.tables));
    else ZStdHelper::DecompressToFile(command.input, command.output);
}

} // namespace Nirk::ZStdTool
