/*
 * Two table-driven GoogleTest suites pin down how CommandProcessor::Parse turns a list of words
 * into a Command, or refuses it with a CommandLineError. Each case starts with a fresh set of
 * files on disk, because Parse tells an existing file or folder from other words by looking there.
 * The tables use short names; a local helper turns these into temporary paths in both the
 * arguments and the expected results, so the two sides stay comparable. No conversion is run: the
 * accepting suite compares the fields of the returned value, the rejecting suite the full text of
 * the exception.
 */
#include "CommandProcessor/CommandProcessor.hpp"
#include "Fixture.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

using Action = Command::Action;
using Helpers::CompressionTables;

// What a command line becomes, before anything runs. "F" stands for an
// existing file, "D" for an existing folder, both in a temporary folder.
struct ParseCase {
    std::vector<std::string> args;
    Action action;
    std::string input, output;
    // shellInput is expected when the first word is an existing file instead of a command such as
    // "c" or "d".
    bool folder = false, shellInput = false;
    // Stays 1 for a single file even when -j is given: "-j many" on in.bin is accepted with its
    // value unchecked.
    unsigned jobs = 1;
    CompressionTables tables = CompressionTables::Dictionary;
    // Zero unless several files are given. Duplicates count: F.zs, F.bin, F.zs gives 3, while the
    // fields above describe the first file only.
    std::size_t each = 0; // files given together
};

class CommandParse : public testing::TestWithParam<ParseCase> {};

TEST_P(CommandParse, MakesTheCommandValue) {
    TempFolder temp;
    WriteFile(temp / "F.zs", "frame");
    WriteFile(temp / "F.bin", "raw");
    fs::create_directories(temp / "D");
    // Only those names begin with a capital F or D.
    auto place = [&](const std::string& text) {
        // The prefix test also covers expected outputs that don't exist yet, such as "F" or
        // "F.bin.zs". A new case must not use a capital F or D to start any other word, or it will
        // be turned into a path. An empty string passes through and compares as an empty path.
        return text.starts_with('F') || text.starts_with('D') ? (temp / text).string() : text;
    };
    std::vector<std::string> args;
    for (const auto& arg : GetParam().args) args.push_back(place(arg));

    const Command command = CommandProcessor::Parse(args);
    EXPECT_EQ(command.action, GetParam().action);
    EXPECT_EQ(command.input, fs::path(place(GetParam().input)));
    EXPECT_EQ(command.output, fs::path(place(GetParam().output)));
    EXPECT_EQ(command.folder, GetParam().folder);
    EXPECT_EQ(command.shellInput, GetParam().shellInput);
    EXPECT_EQ(command.jobs, GetParam().jobs);
    EXPECT_EQ(command.tables, GetParam().tables);
    EXPECT_EQ(command.each.size(), GetParam().each);
    // Entries are commands themselves, but only one level deep: none may hold a further list.
    for (const auto& file : command.each) EXPECT_TRUE(file.shellInput && file.each.empty());
}

// The values are positional, so the order of ParseCase's fields matters, and fields left off the
// end take their defaults. Note "x..zs": dropping ".zs" leaves "x.", and the expected output is
// "x", so the trailing dot must go too.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandParse,
    testing::Values(ParseCase{{"--help"}, Action::PrintUsage, "", ""},
                    ParseCase{{"hello", "x"}, Action::PrintUsage, "", ""},
                    ParseCase{{"c", "in.bin"}, Action::Compress, "in.bin", "in.bin.zs"},
                    ParseCase{{"decompress", "a.bcett.byml.zs"}, Action::Decompress, "a.bcett.byml.zs", "a.bcett.byml"},
                    ParseCase{{"d", "x..zs"}, Action::Decompress, "x..zs", "x"},
                    ParseCase{{"c", "in.bin", "--output", "out/x.zs"}, Action::Compress, "in.bin", "out/x.zs"},
                    // A file given alone: its name decides.
                    ParseCase{{"F.zs"}, Action::Decompress, "F.zs", "F", false, true},
                    ParseCase{{"F.bin"}, Action::Compress, "F.bin", "F.bin.zs", false, true},
                    // Files given together: each as if alone.
                    ParseCase{{"F.zs", "F.bin", "F.zs"},
                              Action::Decompress,
                              "F.zs",
                              "F",
                              false,
                              true,
                              1,
                              CompressionTables::Dictionary,
                              3},
                    ParseCase{{"--version"}, Action::PrintVersion, "", ""},
                    // A folder: into itself by default; -j counts for folders only.
                    ParseCase{{"c", "D", "-j", "8"}, Action::Compress, "D", "D", true, false, 8},
                    ParseCase{
                        {"d", "D", "-o", "out", "--jobs", "256"}, Action::Decompress, "D", "out", true, false, 256},
                    ParseCase{{"c", "in.bin", "-j", "many"}, Action::Compress, "in.bin", "in.bin.zs"},
                    // Compression's tables, for files and folders; decompression ignores the letter.
                    ParseCase{{"c", "in.bin", "--tables", "input"},
                              Action::Compress,
                              "in.bin",
                              "in.bin.zs",
                              false,
                              false,
                              1,
                              CompressionTables::Input},
                    ParseCase{{"c", "D", "-t", "dictionary"}, Action::Compress, "D", "D", true},
                    ParseCase{{"d", "in.zs", "-t", "whatever"}, Action::Decompress, "in.zs", "in"}));

struct RejectCase {
    std::vector<std::string> args;
    // Holds the short names in quotes; the test swaps in the real paths before comparing.
    std::string message;
};

class CommandReject : public testing::TestWithParam<RejectCase> {};

TEST_P(CommandReject, WithAMessageThatSaysWhy) {
    TempFolder temp;
    fs::create_directories(temp / "D");
    WriteFile(temp / "F.zs", "frame");
    auto place = [&](const std::string& text) { return text == "D" || text == "F.zs" ? (temp / text).string() : text; };
    std::vector<std::string> args;
    for (const auto& arg : GetParam().args) args.push_back(place(arg));
    std::string message = GetParam().message;
    // Rewrites every quoted name, as the F.zs messages mention it more than once. Writing at + 1
    // keeps the opening quote, and the next search can't match the inserted path, since its quote
    // is now followed by the folder and not by the name.
    for (const std::string name : {"F.zs", "D"})
        for (auto at = message.find("'" + name + "'"); at != std::string::npos;
             at = message.find("'" + name + "'", at + 1))
            message.replace(at + 1, name.size(), place(name));
    try {
        CommandProcessor::Parse(args);
        // FAIL records the failure and returns. An exception of another type isn't caught below,
        // so GoogleTest reports it as a failure too.
        FAIL() << "accepted";
    } catch (const CommandLineError& e) {
        // The whole text must match, so any change to the parser's wording has to be made in the
        // table as well.
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// 0 and 257 lie just outside the job range, whose upper end 256 is accepted in the table above.
// "Input" shows that table names are case-sensitive. With "x in.bin -o" the missing value is
// reported, not the unknown command. After a leading existing file, "-o" is treated as one more
// file name, not as a flag.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandReject,
    testing::Values(RejectCase{{"c", "D", "-j", "0"},
                               "The number of jobs must be a whole number from 1 to 256, not '0'. Use --help to get a "
                               "list of all commands."},
                    RejectCase{{"c", "D", "-j", "257"},
                               "The number of jobs must be a whole number from 1 to 256, not '257'. Use --help to get "
                               "a list of all commands."},
                    RejectCase{{"c", "in.bin", "-t", "Input"},
                               "The compression tables must be 'dictionary' or 'input', not 'Input'. Use --help to get "
                               "a list of all commands."},
                    RejectCase{{"x", "in.bin", "-o"},
                               "The flag '-o' has no value. Use --help to get a list of all commands."},
                    RejectCase{{"C", "in.bin"}, "Invalid command 'C'. Use --help to get a list of all commands."},
                    RejectCase{{"delete", "D"}, "Invalid command 'delete'. Use --help to get a list of all commands."},
                    RejectCase{{"F.zs", "-o", "elsewhere"},
                               "The file 'F.zs' is converted to its default name when given alone, and '-o' after it "
                               "is not an existing file. To name the output, give the command first: d 'F.zs' -o "
                               "<output>. Use --help to get a list of all commands."},
                    RejectCase{{"F.zs", "D"},
                               "The file 'F.zs' is converted to its default name when given alone, and 'D' after it "
                               "is not an existing file. To name the output, give the command first: d 'F.zs' -o "
                               "<output>. Use --help to get a list of all commands."}));

} // namespace
} // namespace Nirk::ZStdTool::Testing
