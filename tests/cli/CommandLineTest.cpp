/*
 * Drives the built program through its command line and checks the exit status, both output
 * streams and the files left behind. The tests start with help, errors and rejected arguments, go
 * on to single files, settings and unusual names, and end with folder batches, broken archives and
 * the `test` command. Expected frames come from the helpers, made with the dictionary the name
 * calls for, and are compared byte for byte, so a change in the program's compression settings
 * shows up here. The parameterised suites derive from the CommandLine fixture, which gives each
 * case fresh folders.
 */
#include "CommandLineFixture.hpp"
#include "ZstdCommand.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

// The first eight lines of the help text, exact to the byte and with CR LF line ends. The help
// test also uses the length of this text as the place where the added lines begin.
const std::string Usage = "Compress a file:\r\n"
                          "    c, compress <file-path> [-o|--output] [-h|--help]\r\n"
                          "\r\n"
                          "Decompress a file:\r\n"
                          "    d, decompress <file-path> [-o|--output] [-h|--help]\r\n"
                          "\r\n"
                          "Print this help message:\r\n"
                          "    -h, --help\r\n";

#ifdef _WIN32
constexpr const char* DesktopModuleName = "nirk-zstdtool-desktop.dll";
#else
constexpr const char* DesktopModuleName = "libnirk-zstdtool-desktop.so";
#endif

TEST_F(CommandLine, WithoutArgumentsAMissingDesktopModuleIsAClearError) {
    // A copy of the program with no desktop module beside it.
    const fs::path alone = _temp / "alone" / fs::path(NIRK_PROGRAM).filename();
    // The folder holds nothing but the copied program, so loading the module has to fail. The
    // message must give the full path beside the program, although the run itself takes place in
    // the working folder.
    fs::create_directories(alone.parent_path());
    fs::copy_file(NIRK_PROGRAM, alone);
    const auto result = RunChild(alone, {}, Options());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("The desktop window is not available: could not load '" +
                              Utf8(alone.parent_path() / DesktopModuleName) + "'"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::is_empty(_data)) << "nothing was loaded or written";
}

// Standard error carries the same bytes on every platform: LF, no CR.
TEST_F(CommandLine, ErrorMessageIsOneLineEndedByLineFeed) {
    // The letter case of a command counts: 'c' compresses, 'C' is unknown.
    const auto result = Run({"C", "in.bin"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "nirk-zstdtool: Invalid command 'C'. Use --help to get a list of all commands.\n");
}

TEST_F(CommandLine, EveryHelpSpellingPrintsUsageAndTouchesNoFile) {
    // The word is judged by its first letter, which is why "hello" prints the help as well.
    for (const char* help : {"-h", "--help", "h", "help", "hello"}) {
        const auto result = Run({help});
        EXPECT_EQ(result.exitCode, 0) << help;
        // The eight lines first, then the folder form and the other flags.
        EXPECT_TRUE(result.out.starts_with(Usage)) << result.out;
        // The search starts behind the eight lines, so a text that occurs in them alone would not
        // be enough.
        for (const char* more : {"<folder>", "-j|--jobs", "--tables", "--version", "./d", "t, test", "--roundtrip",
                                 "--window [<file-or-folder>]"})
            EXPECT_NE(result.out.find(more, Usage.size()), std::string::npos) << more;
        EXPECT_TRUE(result.out.ends_with("\r\n"));
        // One find gives the LF and the other the CR before it: with the CR at offset 900, both
        // sides are 901. A bare LF ahead of that CR would make the left side smaller.
        EXPECT_EQ(result.out.find('\n', Usage.size()), result.out.find("\r\n", Usage.size()) + 1) << "CR LF only";
        EXPECT_EQ(result.err, "") << help;
    }
    const auto version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The version line ends in a bare LF, unlike the help text.
    EXPECT_EQ(version.out, std::string("nirk-zstdtool ") + NIRK_VERSION + "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(fs::is_empty(_data)) << "no settings file is created";
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"in.bin"});
}

// Arguments that must be refused, with a text that the error has to contain. The text is searched
// for, so a row may hold just a fragment of the message.
struct Rejection {
    std::vector<std::string> args;
    std::string message;
};

// WithParamInterface adds GetParam to a fixture that is already a test class; TestWithParam would
// bring in testing::Test a second time.
class CommandLineRejects : public CommandLine, public testing::WithParamInterface<Rejection> {};

TEST_P(CommandLineRejects, BeforeReadingOrWritingAnything) {
    // With valid settings in place, a refusal cannot stem from a missing game folder. Their bytes
    // are kept to show that the run did not rewrite them.
    UseGame();
    const auto settings = ReadFile(SettingsFile());
    const auto result = Run(GetParam().args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"in.bin"});
    EXPECT_EQ(FirstDifference(ReadFile(SettingsFile()), settings), "");
}

// A flag takes the next argument as its value, so one at the end has none. Flags are told apart by
// letter, which makes --output a repeat of -o. The row with 'x' and a final '-o' expects the
// complaint about the flag, so flags are checked before the command is judged. Jobs run from 1 to
// 256; 4294967297 is 2^32 + 1 and would turn into 1 if cut to 32 bits. For a folder the first
// letter of a command is not enough, hence the refusal of 'delete'.
INSTANTIATE_TEST_SUITE_P(
    Grammar, CommandLineRejects,
    testing::Values(Rejection{{"C", "in.bin"}, "Invalid command 'C'. Use --help to get a list of all commands."},
                    Rejection{{"-o", "out.zs", "c"}, "Invalid command '-o'. Use --help"},
                    Rejection{{"x", "in.bin"}, "Invalid command 'x'."},
                    Rejection{{"c", "in.bin", "-h"}, "The flag '-h' has no value."},
                    Rejection{{"c", "in.bin", "-o", "a.zs", "-o", "b.zs"}, "repeats the letter 'o'"},
                    Rejection{{"c", "in.bin", "-o", "a.zs", "--output", "b.zs"}, "The flag '--output' repeats"},
                    Rejection{{""}, "The argument '' has no flag letter."},
                    Rejection{{"d-", "in.bin"}, "The argument 'd-' has no flag letter."},
                    Rejection{{"c", "in.bin", "--", "x"}, "The argument '--' has no flag letter."},
                    Rejection{{"c"}, "needs a file path"},
                    Rejection{{"x", "in.bin", "-o"}, "The flag '-o' has no value."},
                    // A folder alone is no command.
                    Rejection{{"."}, "Invalid command '.'."},
                    // Jobs of a folder batch ("." is the working folder).
                    Rejection{{"c", ".", "-j", "0"},
                              "The number of jobs must be a whole number from 1 to 256, not '0'."},
                    Rejection{{"d", ".", "-j", "-1", "-o", "x"}, "not '-1'."},
                    Rejection{{"c", ".", "--jobs", "four"}, "not 'four'."}, Rejection{{"c", ".", "-j", ""}, "not ''."},
                    Rejection{{"c", ".", "-j", "2.5"}, "not '2.5'."}, Rejection{{"c", ".", "-j", "+3"}, "not '+3'."},
                    Rejection{{"c", ".", "-j", "257"}, "not '257'."},
                    Rejection{{"c", ".", "-j", "99999999999"}, "not '99999999999'."},
                    Rejection{{"c", ".", "-j", "4294967297"}, "not '4294967297'."},
                    // A whole tree needs the command word in full.
                    Rejection{{"delete", "."}, "Invalid command 'delete'. Use --help to get a list of all commands."},
                    Rejection{{"cleanup", ".", "-o", "x"}, "Invalid command 'cleanup'."},
                    Rejection{{"Compress", "."}, "Invalid command 'Compress'."},
                    // Nothing after a file given alone is ignored.
                    Rejection{{"in.bin", "-o", "elsewhere"},
                              "The file 'in.bin' is converted to its default name when given alone, and '-o' after "
                              "it is not an existing file. To name the output, give the command first: c 'in.bin' -o "
                              "<output>."},
                    Rejection{{"in.bin", "missing.zs"}, "and 'missing.zs' after it is not an existing file."},
                    // Names are shown escaped.
                    Rejection{{"x\x1b[2J", "in.bin"}, "Invalid command 'x'$'\\033''[2J'."}));

// Arguments that must succeed, and the output they produce, given relative to the working folder.
struct Conversion {
    std::vector<std::string> args;
    std::string output;
};

class CommandLineCompresses : public CommandLine, public testing::WithParamInterface<Conversion> {};

// The input is compared as well, since writing to another name must leave it as it was.
TEST_P(CommandLineCompresses, ToTheExpectedName) {
    UseGame();
    EXPECT_SUCCESS(Run(GetParam().args));
    EXPECT_EQ(FirstDifference(ReadFile(_work / GetParam().output), Compressed(_input)), "");
    EXPECT_EQ(FirstDifference(ReadFile(_work / "in.bin"), _input), "");
}

// Without -o the output is the input's name with .zs added. For a single file the first letter of
// the command is enough, so "cat" compresses. Flags such as -x are taken together with their value
// and passed over; in the same way "-h x" prints no help. The folders of out/sub/x.zs do not exist
// beforehand, so the run has to create them.
INSTANTIATE_TEST_SUITE_P(Names, CommandLineCompresses,
                         testing::Values(Conversion{{"c", "in.bin"}, "in.bin.zs"},
                                         Conversion{{"compress", "in.bin"}, "in.bin.zs"},
                                         Conversion{{"cat", "in.bin"}, "in.bin.zs"},
                                         Conversion{{"c", "in.bin", "-h", "x"}, "in.bin.zs"},
                                         Conversion{{"c", "in.bin", "-x", "y", "-o", "o.zs"}, "o.zs"},
                                         // Jobs are read for folders only.
                                         Conversion{{"c", "in.bin", "-j", "0"}, "in.bin.zs"},
                                         Conversion{{"c", "in.bin", "--output", "out/sub/x.zs"}, "out/sub/x.zs"},
                                         Conversion{{"in.bin"}, "in.bin.zs"}));

TEST_F(CommandLine, DecompressDefaultNames) {
    UseGame();
    const Bytes map = SampleData(2, 5000, 1);
    // The default output drops the last extension, then any dots and spaces left at the end:
    // "x..zs" becomes "x." and then "x", and "t. .zs" becomes "t. " and then "t". The dot in the
    // folder "d.x" is no extension of "abc", so that file is its own output.
    for (const auto& [input, dictionary, output] : std::vector<std::tuple<std::string, const char*, std::string>>{
             {"a.bcett.byml.zs", "bcett.byml.zsdic", "a.bcett.byml"},
             {"x..zs", "zs.zsdic", "x"},
             {"b.pack.zs", "pack.zsdic", "b.pack"},
             {"d.x/abc", "zs.zsdic", "d.x/abc"},
             {"t. .zs", "zs.zsdic", "t"}}) {
        // The row's dictionary makes the frame, but the command does not mention it: the program
        // has to find the same one from the file's name.
        WriteFile(_work / input, Compressed(map, dictionary));
        EXPECT_SUCCESS(Run({"d", input}));
        EXPECT_EQ(FirstDifference(ReadFile(_work / output), map), "") << input;
    }
}

TEST_F(CommandLine, FileGivenAloneGoesByItsName) {
    UseGame();
    // Names distinct without letter case too: on Windows x.zs and X.ZS are one file.
    WriteFile(_work / "x.zs", Compressed(_input));
    // Given alone, a name ending in capital .ZS counts as raw data and is compressed. Folder
    // batches differ here: they list such a file as a frame.
    WriteFile(_work / "Y.ZS", _input);
    EXPECT_SUCCESS(Run({"x.zs"}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / "x"), _input), "");
    EXPECT_SUCCESS(Run({"Y.ZS"}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / "Y.ZS.zs"), Compressed(_input)), "");

    // As a drop on the icon gives it: the full path, spaces and letters outside ASCII in it.
    const fs::path dropped = _work / u8"dropped here Ä日" / u8"Ä日本.bcett.byml.zs";
    const Bytes map = SampleData(3, 4000, 1);
    WriteFile(dropped, Compressed(map, "bcett.byml.zsdic"));
    // The path is absolute, so the output must land beside the input and not in the working
    // folder.
    EXPECT_SUCCESS(Run({Utf8(dropped)}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / u8"dropped here Ä日" / u8"Ä日本.bcett.byml"), map), "");

    // An existing file named like a command is converted itself when alone.
    WriteFile(_work / "c", _input);
    // Without such a file, a lone "c" is a command that lacks its path and is refused.
    EXPECT_SUCCESS(Run({"c"}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / "c.zs"), Compressed(_input)), "");
}

TEST_F(CommandLine, ACommandWordIsTheCommandEvenWhereAFileHasItsName) {
    UseGame();
    const Bytes other = SampleData(5, 3000);
    WriteFile(_work / "d", other);
    WriteFile(_work / "d.zs", Compressed(_input));
    WriteFile(_work / "foo.zs", Compressed(_input));
    // With more arguments behind it, "d" is the command although a file of that name exists:
    // foo.zs is decompressed, and the file d is not converted.
    EXPECT_SUCCESS(Run({"d", "foo.zs", "-o", "out.txt"}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / "out.txt"), _input), "");
    EXPECT_EQ(FirstDifference(ReadFile(_work / "d.zs"), Compressed(_input)), "") << "untouched";
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{"in.bin", "d", "d.zs", "foo.zs", "out.txt"}));
    // The file itself, named so that it is no command word.
    EXPECT_SUCCESS(Run({"./d"}));
    // This time the raw file d is compressed, and its frame replaces the d.zs that was already
    // there: an existing output is overwritten without asking.
    EXPECT_EQ(FirstDifference(ReadFile(_work / "d.zs"), Compressed(other)), "");
}

TEST_F(CommandLine, SeveralFilesAreEachConvertedAsIfAlone) {
    UseGame();
    const Bytes map = SampleData(6, 5000, 1);
    WriteFile(_work / "a.bcett.byml.zs", Compressed(map, "bcett.byml.zsdic"));
    WriteFile(_work / "b.pack", map);
    // The direction and the dictionary are chosen anew for each name: the .bcett.byml.zs file is
    // decompressed, and the other two are compressed, b.pack with the pack dictionary.
    EXPECT_SUCCESS(Run({"a.bcett.byml.zs", "in.bin", "b.pack"}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / "a.bcett.byml"), map), "");
    EXPECT_EQ(FirstDifference(ReadFile(_work / "in.bin.zs"), Compressed(_input)), "");
    EXPECT_EQ(FirstDifference(ReadFile(_work / "b.pack.zs"), Compressed(map, "pack.zsdic")), "");

    // The first failure stops the run and says how far it got.
    WriteFile(_work / "bad.zs", "not a frame");
    // The first run made this file; once it is removed, finding it later would mean that the
    // second run went on past the failure.
    fs::remove(_work / "b.pack.zs");
    // in.bin is converted, which makes 1 of 3, then bad.zs fails and b.pack is not reached. The
    // offset 0 checked below means that the count opens the message and the file's own error
    // follows as its cause.
    const auto result = Run({"in.bin", "bad.zs", "b.pack"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err.find("nirk-zstdtool: Converted 1 of 3 files\n  caused by: Could not decompress 'bad.zs'"), 0u)
        << result.err;
    EXPECT_FALSE(fs::exists(_work / "b.pack.zs")) << "nothing after the failure";
}

TEST_F(CommandLine, ConvertsInPlace) {
    UseGame();
    // Input and output are one file, so the new bytes may take its place only when the old ones
    // are no longer needed. Going there and back must return the first content.
    EXPECT_SUCCESS(Run({"c", "in.bin", "-o", "in.bin"}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / "in.bin"), Compressed(_input)), "");
    EXPECT_SUCCESS(Run({"d", "in.bin", "-o", "in.bin"}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / "in.bin"), _input), "");
    // A name without an extension is its own default output.
    WriteFile(_work / "abc", Compressed(_input));
    EXPECT_SUCCESS(Run({"d", "abc"}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / "abc"), _input), "");
    // A temporary file left behind by the replacement would appear in this set.
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{"in.bin", "abc"}));
}

TEST_F(CommandLine, FailedConversionWritesNothing) {
    UseGame();
    WriteFile(_work / "bad.zs", "not a zstd frame");
    // Two of the commands below name out.zs as their output; its text must survive both failures.
    WriteFile(_work / "out.zs", "earlier");
    // The first row aims at a folder "new" that does not exist. A failure must not leave even that
    // folder behind, and WorkFiles would list it. The second row has a flag where the file path
    // belongs, and its message has to name '-o'.
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"d", "bad.zs", "-o", "new/bad"}, "Could not decompress 'bad.zs'"},
             {{"c", "-o", "out.zs", "in.bin"}, "'-o'"},
             {{"d", "missing.zs", "-o", "out.zs"}, "'missing.zs'"}}) {
        const auto result = Run(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
    EXPECT_EQ(ToText(ReadFile(_work / "out.zs")), "earlier");
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{"in.bin", "bad.zs", "out.zs"}));
}

TEST_F(CommandLine, FirstRunWritesDefaultSettingsAndUsesWorkingFolder) {
    // The game files go into the working folder and UseGame is not called, so the run can find its
    // dictionaries nowhere but there.
    MakeGameFolder(_work);
    EXPECT_SUCCESS(Run({"c", "in.bin"}));
    EXPECT_EQ(ToText(ReadFile(SettingsFile())), R"({"GamePath":""})");
    EXPECT_EQ(FirstDifference(ReadFile(_work / "in.bin.zs"), Compressed(_input)), "");
}

// Without the override the settings live in the platform's own folder: below
// HOME (or XDG_DATA_HOME) here; on Windows the test in WindowsTest.cpp.
#ifndef _WIN32
TEST_F(CommandLine, WithoutTheOverrideSettingsLiveInTheLocalDataFolder) {
    MakeGameFolder(_work);
    const fs::path home = _temp / "home", xdg = _temp / "xdg";
    // Each row pairs the child's environment with the place where the settings must appear. An
    // absolute XDG_DATA_HOME wins over HOME. In the last row both it and the override are
    // relative, so the path falls back to the one below HOME.
    for (const auto& [environment, settings] : std::vector<std::pair<std::map<std::string, std::string>, fs::path>>{
             {{{"HOME", home.string()}}, home / ".local" / "share" / "Nirk" / "config.json"},
             {{{"HOME", home.string()}, {"XDG_DATA_HOME", xdg.string()}}, xdg / "Nirk" / "config.json"},
             // Relative values are ignored, as the XDG rules say.
             {{{"HOME", home.string()}, {"XDG_DATA_HOME", "rel"}, {DataHomeVariable, "rel"}},
              home / ".local" / "share" / "Nirk" / "config.json"}}) {
        // Cleared for each row, so that a settings file found afterwards comes from this row's
        // run. The first and last rows expect it in the same place, where an old one could
        // otherwise pass for a new one.
        fs::remove_all(home);
        fs::remove_all(xdg);
        EXPECT_SUCCESS(RunChild(NIRK_PROGRAM, {"c", "in.bin"}, {.workingFolder = _work, .environment = environment}));
        EXPECT_EQ(ToText(ReadFile(settings)), R"({"GamePath":""})") << settings;
    }
    // A relative value used as it stands would have created "rel" in the working folder.
    EXPECT_EQ(WorkFiles().count("rel"), 0u);
}
#endif

TEST_F(CommandLine, PathsWithSpacesAndLettersOutsideAscii) {
    // Given as arguments and stored in the settings file (as \u escapes, the way the program saves it).
    const fs::path game = _temp / u8"game folder Ä日本";
    // After the rename the fixture's own path leads nowhere, and the program has to reach the game
    // through the path in the settings.
    fs::rename(_game, game);
    WriteFile(SettingsFile(), "{\"GamePath\":" + nlohmann::json(Utf8(game)).dump(-1, ' ', true) + "}");
    ASSERT_EQ(ToText(ReadFile(SettingsFile())).find("\xE6"), std::string::npos) << "escaped";
    const Bytes data = SampleData(4, 6000, 2);
    WriteFile(_work / u8"in put Ä.pack", data);
    EXPECT_SUCCESS(Run({"c", Utf8(u8"in put Ä.pack"), "-o", Utf8(fs::path(u8"out dir 日本") / u8"x y.pack.zs")}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / u8"out dir 日本" / u8"x y.pack.zs"), Compressed(data, "pack.zsdic")),
              "");
    // There is no -o here, so the default name has to keep the folder with its spaces and letters
    // outside ASCII.
    EXPECT_SUCCESS(Run({"d", Utf8(_work / u8"out dir 日本" / u8"x y.pack.zs")}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / u8"out dir 日本" / u8"x y.pack"), data), "");
}

TEST_F(CommandLine, BrokenSettingsFailWithTheirPathAndStayUnchanged) {
    // The key differs from GamePath in letter case alone. That must count as an error, and the
    // file must not be replaced by default settings.
    WriteFile(SettingsFile(), R"({"gamepath":"x"})");
    const auto result = Run({"c", "in.bin"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(SettingsFile().string()), std::string::npos) << result.err;
    EXPECT_EQ(ToText(ReadFile(SettingsFile())), R"({"gamepath":"x"})");
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"in.bin"});
}

// The whole of an error on standard error: the message, then each cause on a line of its own.
TEST_F(CommandLine, ErrorCausesAreIndentedUnderTheMessage) {
    const fs::path archive = _game / "Pack" / "ZsDic.pack.zs";
    // The settings will name a game folder that exists and lacks just the archive from which the
    // dictionaries are read.
    fs::remove(archive);
    UseGame();
    const auto result = Run({"c", "in.bin"});
    EXPECT_EQ(result.exitCode, 1);
    // The whole text is compared: the message, a line feed, two spaces before "caused by:", the
    // system's own words for a missing file, and one closing line feed.
    EXPECT_EQ(result.err, "nirk-zstdtool: Could not load the game's dictionaries from '" + Utf8(archive) +
                              "'\n  caused by: Could not open '" + Utf8(archive) + "': No such file or directory\n");
}

TEST_F(CommandLine, NullGamePathNamesTheSettingsFile) {
    // null is valid JSON, so the file parses and the fault lies in the value. The message
    // therefore has to name the key as well as the file.
    WriteFile(SettingsFile(), R"({"GamePath":null})");
    const auto result = Run({"c", "in.bin"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("\"GamePath\" is null in the settings file '" + Utf8(SettingsFile()) + "'"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"in.bin"});
}

// Folder batches ------------------------------------------------------------

struct TreeFile {
    // Relative to the root of the tree, with forward slashes and without the .zs that its frame
    // gets.
    std::string name;
    // The dictionary that the ending of the name calls for.
    const char* dictionary;
    Bytes data;
};

// Files of all three families, some large, in nested folders.
std::vector<TreeFile> MakeTree(const fs::path& root, int count) {
    std::vector<TreeFile> files;
    // i % 3 picks the family and i % 4 the folder: 0 stays at the root, 1 to 3 give sub1 to sub3.
    // Multiples of 8 go into deep/, directly below the root because they are multiples of 4 too.
    // So file 5 is sub1/f5.pack and file 8 is deep/f8.pack.
    for (int i = 0; i < count; ++i) {
        static const std::pair<const char*, const char*> families[] = {
            {".bin", "zs.zsdic"}, {".bcett.byml", "bcett.byml.zsdic"}, {".pack", "pack.zsdic"}};
        const auto& [ending, dictionary] = families[i % 3];
        const std::string name = (i % 4 ? "sub" + std::to_string(i % 4) + "/" : "") + (i % 8 == 0 ? "deep/" : "") +
                                 "f" + std::to_string(i) + ending;
        // The size follows from i: file 7 has 2000 + 700 * 7 = 6900 bytes, while every tenth file,
        // starting with 0, has 300000. This gives parallel jobs uneven amounts of work.
        files.push_back(
            {name, dictionary, VariedData(static_cast<std::uint32_t>(i), i % 10 == 0 ? 300000 : 2000 + 700 * i)});
        WriteFile(root / name, files.back().data);
    }
    return files;
}

// Folders are left out, unlike in the fixture's WorkFiles, so the result can be compared with a
// plain set of file names.
std::set<std::string> FilesBelow(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(folder).generic_string());
    return files;
}

// Exactly one line: the summary, without any redrawing.
void ExpectOnlySummary(const ChildResult& result, const std::string& start) {
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(start)) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
    // A progress line redraws itself with a carriage return, so none may occur when just the
    // summary is expected.
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << result.err;
}

TEST_F(CommandLine, FolderConvertsItsTreeBesideItselfOrIntoOutput) {
    UseGame();
    // Seven files are enough to use all three families, the folders sub1 to sub3 and, with file 0,
    // deep/.
    const auto tree = MakeTree(_work / "tree", 7);
    ExpectOnlySummary(Run({"c", "tree"}), "Compressed 7 files: ");
    for (const auto& file : tree)
        EXPECT_EQ(
            FirstDifference(ReadFile(_work / "tree" / (file.name + ".zs")), Compressed(file.data, file.dictionary)), "")
            << file.name;

    // Only the frames are listed for decompression, whatever else the tree holds.
    ExpectOnlySummary(Run({"decompress", "tree", "-o", "back/here"}), "Decompressed 7 files: ");
    // The output must hold the raw names and nothing more. The raw files still lie beside their
    // frames in "tree", and a copy or a second conversion of one would add a name.
    std::set<std::string> names;
    for (const auto& file : tree) {
        names.insert(file.name);
        EXPECT_EQ(FirstDifference(ReadFile(_work / "back" / "here" / file.name), file.data), "") << file.name;
    }
    EXPECT_EQ(FilesBelow(_work / "back" / "here"), names);
}

TEST_F(CommandLine, JobsWriteTheBytesOfOneJob) {
    UseGame();
    const auto tree = MakeTree(_work / "tree", 40);
    // The run with a single job provides the reference for the run with four.
    ExpectOnlySummary(Run({"c", "tree", "-o", "one", "-j", "1"}), "Compressed 40 files: ");
    ExpectOnlySummary(Run({"c", "tree", "--jobs", "4", "-o", "four"}), "Compressed 40 files: ");
    // The loop below reads both trees by the same names, so differing sets stop the test here.
    ASSERT_EQ(FilesBelow(_work / "four"), FilesBelow(_work / "one"));
    for (const auto& file : tree)
        EXPECT_EQ(FirstDifference(ReadFile(_work / "four" / (file.name + ".zs")),
                                  ReadFile(_work / "one" / (file.name + ".zs"))),
                  "")
            << file.name;

    ExpectOnlySummary(Run({"d", "four", "-j", "4"}), "Decompressed 40 files: ");
    for (const auto& file : tree)
        EXPECT_EQ(FirstDifference(ReadFile(_work / "four" / file.name), file.data), "") << file.name;
}

// --tables input reaches single files and folder batches alike.
TEST_F(CommandLine, TablesForTheInputMakeSmallerFramesForFilesAndFolders) {
    UseGame();
    // 3 << 20 is 3145728 bytes, or 3 MiB.
    const Bytes data = VariedData(9, std::size_t{3} << 20);
    WriteFile(_work / "big" / "map.bin", data);
    EXPECT_SUCCESS(Run({"c", "big/map.bin", "-o", "default.zs"}));
    EXPECT_SUCCESS(Run({"c", "big/map.bin", "--tables", "input", "-o", "sized.zs"}));
    // Both frames come from the same input, so the difference in size is due to --tables alone.
    EXPECT_LT(fs::file_size(_work / "sized.zs"), fs::file_size(_work / "default.zs"));
    // Uses the short form of the flag, and the batch must write exactly the bytes that the
    // single-file run wrote.
    ExpectOnlySummary(Run({"c", "big", "-t", "input", "-o", "out"}), "Compressed 1 file: ");
    EXPECT_EQ(FirstDifference(ReadFile(_work / "out" / "map.bin.zs"), ReadFile(_work / "sized.zs")), "");
    // Decompressing such a frame takes no extra flag.
    EXPECT_SUCCESS(Run({"d", "sized.zs", "-o", "back"}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / "back"), data), "");
}

TEST_F(CommandLine, FailureWithJobsStopsAndTellsHowManyWereFinished) {
    // UseGame is called after the first run on purpose: that run must find no dictionaries.
    const auto tree = MakeTree(_work / "raw", 30);
    // Without dictionaries nothing starts, so there is no count to tell.
    const auto early = Run({"c", "raw", "-j", "4"});
    EXPECT_EQ(early.exitCode, 1);
    EXPECT_NE(early.err.find("Could not load the game's dictionaries"), std::string::npos) << early.err;
    EXPECT_EQ(early.err.find("stopped"), std::string::npos) << early.err;
    // Without -o the frames would have landed in "raw" itself and raised this number.
    EXPECT_EQ(FilesBelow(_work / "raw").size(), tree.size()) << "nothing written";

    UseGame();
    // Puts 30 frames into "in". The bad file added next makes the 31 that the message has to name.
    ASSERT_EQ(Run({"c", "raw", "-o", "in"}).exitCode, 0);
    // Not zstd data. How many files are finished besides depends on timing;
    // the stop itself is tested in process.
    WriteFile(_work / "in" / "bad.zs", VariedData(99, 1 << 20));

    const auto result = Run({"d", "in", "-o", "out", "-j", "4"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not decompress '" + Utf8(fs::path("in") / "bad.zs") + "'"), std::string::npos)
        << result.err;
    // The failure may come before any output is written. "out" need not exist then, and walking a
    // missing folder would throw.
    const auto written = fs::exists(_work / "out") ? FilesBelow(_work / "out") : std::set<std::string>{};
    // Timing decides how many files are finished, but the count in the message must agree with
    // what is on disk.
    EXPECT_NE(result.err.find("with " + std::to_string(written.size()) + " of 31 files converted"), std::string::npos)
        << result.err;
    EXPECT_EQ(written.count("bad"), 0u);
    for (const auto& file : tree) {
        // A file that the stop kept from being written is no error; one that exists must be
        // complete.
        if (written.count(file.name)) {
            EXPECT_EQ(FirstDifference(ReadFile(_work / "out" / file.name), file.data), "");
        }
    }
}

// Every file below `folder` with its bytes, links with their targets, without following them.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    // The iterator does not enter linked folders by default, so a link back to its own parent, as
    // one case below has, causes no endless walk.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        // The link check has to come first: is_regular_file follows links, and the target's bytes
        // would be recorded in place of the link.
        if (entry.is_symlink()) contents[name] = "-> " + fs::read_symlink(entry.path()).generic_string();
        else if (entry.is_regular_file()) contents[name] = ToText(ReadFile(entry.path()));
        else contents[name] = "(folder)";
    }
    return contents;
}

// A path as the program shows it: with the platform's separators.
std::string Shown(std::string path) {
    // On Windows "in/a.zs" becomes "in\a.zs"; elsewhere nothing changes. The cast is there because
    // the separator is a wide character on Windows.
    std::replace(path.begin(), path.end(), '/', static_cast<char>(fs::path::preferred_separator));
    return path;
}

// A small frame made with the common dictionary. Compressing it once more gives an input that
// decompresses to a frame, as the names ending in .zs.zs need.
Bytes Frame(std::uint32_t seed) {
    return CompressWithDictionary(SampleData(seed, 3000), FixtureDictionary("zs.zsdic"));
}

struct RefusedBatch {
    // Also becomes the name of the test, so it has to consist of letters, digits and underscores.
    const char* name;
    // Lays out the input tree; it runs inside the test, once the fixture has made the working
    // folder.
    std::function<void(const fs::path& work)> make;
    std::vector<std::string> args;
    std::vector<std::string> message; // each part somewhere in it
};

class BatchRefused : public CommandLine, public testing::WithParamInterface<RefusedBatch> {};

// Found while planning, so nothing at all is written.
TEST_P(BatchRefused, BeforeItsFirstWrite) {
    UseGame();
    GetParam().make(_work);
    // Taken after the tree is laid out and before the run. It holds names, bytes and link targets,
    // so a file replaced under its old name would show as well.
    const auto before = Contents(_work);
    const auto result = Run(GetParam().args);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    for (const auto& part : GetParam().message)
        EXPECT_NE(result.err.find(Shown(part)), std::string::npos) << result.err;
    // One line feed means a single line: the error alone, with no causes below it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "no summary: " << result.err;
    EXPECT_EQ(Contents(_work), before);
}

// These conflicts can be seen from names, folders and links before any data is converted.
// Decompressing drops one .zs, so a.zs.zs aims at a.zs; where that file is an input too, writing
// the output would destroy data the batch is meant to read. The messages show paths as they were
// typed, even where a link leads elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Plans, BatchRefused,
    testing::Values(
        RefusedBatch{"OutputIsAnotherInput",
                     [](const fs::path& work) {
                         WriteFile(work / "in" / "a.zs", Frame(1));
                         WriteFile(work / "in" / "a.zs.zs",
                                   CompressWithDictionary(Frame(1), FixtureDictionary("zs.zsdic")));
                     },
                     {"d", "in"},
                     {"Could not convert 'in/a.zs.zs': its output 'in/a.zs' would replace 'in/a.zs', another input"}},
        // The two roots differ, and one holds the other.
        RefusedBatch{"OutputIsAnotherInputBelowTheOutputRoot",
                     [](const fs::path& work) {
                         // The output root is in/sub, so a.zs.zs from the top of "in" maps to
                         // in/sub/a.zs, which this batch reads as well.
                         WriteFile(work / "in" / "sub" / "a.zs", Frame(1));
                         WriteFile(work / "in" / "a.zs.zs",
                                   CompressWithDictionary(Frame(1), FixtureDictionary("zs.zsdic")));
                     },
                     {"d", "in", "-o", Shown("in/sub")},
                     {"Could not convert 'in/a.zs.zs': its output 'in/sub/a.zs' would replace 'in/sub/a.zs', "
                      "another input"}},
        RefusedBatch{"OutputIsAnotherInputAboveTheInputRoot",
                     [](const fs::path& work) {
                         WriteFile(work / "in" / "sub" / "a.zs", Frame(1));
                         // Seen from the input root in/sub this file is sub/a.zs.zs. Placed below
                         // the output root "in" it gives in/sub/a.zs, which is the other input.
                         WriteFile(work / "in" / "sub" / "sub" / "a.zs.zs",
                                   CompressWithDictionary(Frame(1), FixtureDictionary("zs.zsdic")));
                     },
                     {"d", Shown("in/sub"), "-o", "in"},
                     {"Could not convert 'in/sub/sub/a.zs.zs': its output 'in/sub/a.zs' would replace "
                      "'in/sub/a.zs', another input"}},
        RefusedBatch{"NameWithoutAName",
                     [](const fs::path& work) {
                         // A good file next to the bad name: it must not be converted either,
                         // since the plan is refused as a whole.
                         WriteFile(work / "in" / "b.zs", Frame(2));
                         // The name consists of the ending alone, so dropping .zs leaves nothing
                         // but the folder.
                         WriteFile(work / "in" / "sub" / ".zs", Frame(3));
                     },
                     {"d", "in", "-o", "out"},
                     {"Could not convert 'in/sub/.zs': its name leaves no name for its output 'out/sub/'"}},
        RefusedBatch{"OutputIsAFolder",
                     [](const fs::path& work) {
                         WriteFile(work / "in" / "x.zs", Frame(4));
                         // Writing a file inside it makes in/x a folder, and in/x is just where
                         // x.zs would go.
                         WriteFile(work / "in" / "x" / "kept.txt", "a folder where the output would go");
                     },
                     {"d", "in"},
                     {"Could not convert 'in/x.zs': its output 'in/x' is a folder"}}
#ifdef _WIN32
        ,
        // One file on a volume that ignores letter case.
        RefusedBatch{"OutputIsAnotherInputInAnotherCase",
                     [](const fs::path& work) {
                         WriteFile(work / "in" / "A.ZS", Frame(1));
                         WriteFile(work / "in" / "a.zs.zs",
                                   CompressWithDictionary(Frame(1), FixtureDictionary("zs.zsdic")));
                     },
                     {"d", "in"},
                     {"Could not convert 'in/a.zs.zs': its output 'in/a.zs' would replace 'in/A.ZS', another input",
                      "(its volume does not tell letter case apart)"}}
#else
        ,
        // Both end in .zs in some letter case: one output name.
        RefusedBatch{"TwoInputsOneOutput",
                     [](const fs::path& work) {
                         // Both names lose their ending and leave "a", and with four jobs the two
                         // could be written at the same moment.
                         WriteFile(work / "in" / "a.zs", Frame(5));
                         WriteFile(work / "in" / "a.ZS", Frame(6));
                     },
                     {"d", "in", "-j", "4"},
                     {"'in/a.zs'", "'in/a.ZS'", "both would be written to 'in/a'"}},
        // Where the roots lead, not how they are typed.
        RefusedBatch{"OutputRootIsALinkToTheInputRoot",
                     [](const fs::path& work) {
                         WriteFile(work / "in" / "a.zs", Frame(1));
                         WriteFile(work / "in" / "a.zs.zs",
                                   CompressWithDictionary(Frame(1), FixtureDictionary("zs.zsdic")));
                         // A link's target is resolved from the folder that holds the link, so
                         // this one leads to the input root beside it. link/a.zs is then in/a.zs
                         // under another name, which comparing the typed paths would not reveal.
                         fs::create_directory_symlink("in", work / "link");
                     },
                     {"d", "in", "-o", "link"},
                     {"Could not convert 'in/a.zs.zs': its output 'link/a.zs' would replace 'in/a.zs', another input"}},
        RefusedBatch{"OutputRootBelowALinkBackToTheInputRoot",
                     [](const fs::path& work) {
                         WriteFile(work / "in" / "a.zs", Frame(1));
                         WriteFile(work / "in" / "a.zs.zs",
                                   CompressWithDictionary(Frame(1), FixtureDictionary("zs.zsdic")));
                         // "." means the folder that holds the link, so in/back leads to "in"
                         // again and in/back/a.zs is the input in/a.zs.
                         fs::create_directory_symlink(".", work / "in" / "back");
                     },
                     {"d", "in", "-o", "in/back"},
                     {"Could not convert 'in/a.zs.zs': its output 'in/back/a.zs' would replace 'in/a.zs', "
                      "another input"}},
        RefusedBatch{"OutputIsALink",
                     [](const fs::path& work) {
                         WriteFile(work / "victim", "outside the tree");
                         WriteFile(work / "in" / "x.bgyml.zs", Frame(7));
                         // Resolved from "in", the target is the file "victim" beside that folder.
                         // Writing through the link would change a file outside the tree.
                         fs::create_symlink("../victim", work / "in" / "x.bgyml");
                     },
                     {"d", "in"},
                     {"Could not convert 'in/x.bgyml.zs': its output 'in/x.bgyml' is a symbolic link"}},
        RefusedBatch{"OutputBelowALinkedFolder",
                     [](const fs::path& work) {
                         WriteFile(work / "in" / "sub" / "f.bin", "raw");
                         fs::create_directories(work / "elsewhere");
                         fs::create_directories(work / "out");
                         // out/sub leads to "elsewhere", so the frame of in/sub/f.bin would end up
                         // outside the output root.
                         fs::create_directory_symlink("../elsewhere", work / "out" / "sub");
                     },
                     {"c", "in", "-o", "out"},
                     {"Could not convert 'in/sub/f.bin': its output lies below 'out/sub', a symbolic link"}}
#endif
        ),
    [](const auto& test) { return std::string(test.param.name); });

// Left out by rule and said so; nothing of ours is ever converted as data.
TEST_F(CommandLine, FolderBatchSaysWhatItSkipped) {
    UseGame();
    const Bytes data = SampleData(8, 5000);
    WriteFile(_work / "in" / "a.bin", data);
    // Built like the program's own temporary names: a dot, the output's name, eight hexadecimal
    // digits and the ending. The batch has to recognise it, leave it out and report it.
    const std::string leftover = ".b.bin.0123abcd.nirk-tmp";
    WriteFile(_work / "in" / leftover, "half of a write that was killed");
    std::string skipped;
#ifndef _WIN32
    // Opening a pipe for reading would wait for a writer, and none comes here, so the batch has to
    // recognise the pipe by its type without reading it.
    ASSERT_EQ(::mkfifo((_work / "in" / "pipe").c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (_work / "in" / "socket").string();
    // sun_path is a fixed array. The strict comparison leaves room for a closing zero, which the
    // zeroed structure already provides.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    // Binding is what creates the socket in the folder; nobody has to listen on it.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    WriteFile(_work / "other" / "f.bin", "below a link to a folder");
    fs::create_directory_symlink("../other", _work / "in" / "linked");
    // The pipe and the socket make the 2, the linked folder the 1. On Windows the text stays
    // empty, and the summary ends right after the seconds.
    skipped = ", 2 skipped: not regular files, 1 skipped: a link to a folder";
#endif
    const auto result = Run({"c", "in", "-o", "out"});
#ifndef _WIN32
    ::close(listener);
#endif
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Takes the first line with its line feed; what remains is the summary. Were there no line
    // feed at all, npos + 1 would wrap to 0, the line would be empty, and the comparison would
    // fail.
    const auto lines = result.err.substr(0, result.err.find('\n') + 1);
    EXPECT_EQ(lines,
              "nirk-zstdtool: ignored 1 temporary file left by an earlier run: '" + Shown("in/" + leftover) + "'\n");
    const auto summary = result.err.substr(lines.size());
    EXPECT_TRUE(summary.starts_with("Compressed 1 file: ")) << summary;
    EXPECT_TRUE(summary.ends_with(" s" + skipped + "\n")) << summary;
    // f.bin would appear here if the batch had followed the link to its folder.
    EXPECT_EQ(FilesBelow(_work / "out"), std::set<std::string>{"a.bin.zs"});
    EXPECT_EQ(FirstDifference(ReadFile(_work / "out" / "a.bin.zs"), Compressed(data)), "");
}

#ifndef _WIN32
// Where the volume tells letter case apart, so does the batch.
TEST_F(CommandLine, NamesDifferingInCaseStayApartOnAVolumeThatTellsThem) {
    UseGame();
    // Each file contains its own name, so an output made from the wrong input would differ.
    for (const char* name : {"Aa.txt", "aa.txt", "AA.TXT"})
        WriteFile(_work / "tree" / name, std::string(name) + " data");
    ExpectOnlySummary(Run({"c", "tree", "-o", "out", "-j", "3"}), "Compressed 3 files: ");
    for (const char* name : {"Aa.txt", "aa.txt", "AA.TXT"})
        EXPECT_EQ(FirstDifference(ReadFile(_work / "out" / (std::string(name) + ".zs")),
                                  Compressed(ToBytes(std::string(name) + " data"))),
                  "")
            << name;
    // a.zs.zs gives a.zs, which is not the input A.ZS here.
    WriteFile(_work / "in" / "A.ZS", Compressed(ToBytes("upper")));
    // Compressed twice, so that one decompression leaves a.zs, itself still a frame.
    WriteFile(_work / "in" / "a.zs.zs", Compressed(Compressed(ToBytes("lower"))));
    ExpectOnlySummary(Run({"d", "in"}), "Decompressed 2 files: ");
    // In a folder batch the capital ending counts as .zs and is dropped, which leaves "A".
    EXPECT_EQ(ToText(ReadFile(_work / "in" / "A")), "upper");
    EXPECT_EQ(FirstDifference(ReadFile(_work / "in" / "a.zs"), Compressed(ToBytes("lower"))), "");
}
#endif

// Output names up to the file system's 255 bytes, whatever the temporary
// file's name would add.
TEST_F(CommandLine, OutputNamesOfAnyValidLength) {
    UseGame();
    // With .zs added the names have 243 and 254 bytes, both within the limit. A temporary name
    // shaped like the leftover above would add 19 bytes to its output's name, and 243 + 19 = 262
    // no longer fits.
    for (const std::size_t length : {240u, 251u}) {
        const std::string name = std::string(length - 4, 'n') + ".bin";
        const Bytes data = SampleData(static_cast<std::uint32_t>(length), 3000);
        WriteFile(_work / "long" / name, data);
        EXPECT_SUCCESS(Run({"c", Utf8(fs::path("long") / name)}));
        EXPECT_EQ(FirstDifference(ReadFile(_work / "long" / (name + ".zs")), Compressed(data)), "") << length;
        ExpectOnlySummary(Run({"d", "long", "-o", "back"}), "Decompressed 1 file: ");
        EXPECT_EQ(FirstDifference(ReadFile(_work / "back" / name), data), "") << length;
        EXPECT_EQ(FilesBelow(_work / "back"), std::set<std::string>{name});
        // The next length starts afresh; files left from this one would join its batch and spoil
        // the count of one.
        fs::remove_all(_work / "long");
        fs::remove_all(_work / "back");
    }
}

struct BrokenArchive {
    // Used as the name of the test too.
    const char* name;
    std::function<Bytes()> archive; // empty: no archive at all
    std::string message;
};

// The archive is valid apart from the gap, so it can be read, and the failure has to come from
// looking up the one member.
Bytes SarcWithout(const std::string& missing) {
    std::vector<SarcMember> members;
    for (const auto& member : FixtureDictionaries())
        if (member.name != missing) members.push_back(member);
    return CompressPlain(WriteSarc(members));
}

class CommandLineArchive : public CommandLine, public testing::WithParamInterface<BrokenArchive> {};

TEST_P(CommandLineArchive, FailureNamesArchiveAndCause) {
    const fs::path archive = _game / "Pack" / "ZsDic.pack.zs";
    // The fixture has already put a good archive here; it must go, because the first case expects
    // none.
    fs::remove(archive);
    // An empty std::function converts to false, which is how the first case asks for no archive.
    if (GetParam().archive) WriteFile(archive, GetParam().archive());
    UseGame();
    const auto result = Run({"c", "in.bin"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not load the game's dictionaries from '" + archive.string() + "'"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"in.bin"});
}

// Each case breaks one step of loading: opening the file, decompressing it, reading the archive,
// finding a member, or loading a dictionary. The error must name that step's own cause below the
// path of the archive. The last case passes 1 << 31 = 2147483648, one more than the limit in its
// message.
INSTANTIATE_TEST_SUITE_P(
    Archives, CommandLineArchive,
    testing::Values(
        BrokenArchive{"Missing", {}, "No such file or directory"},
        BrokenArchive{"Truncated",
                      [] {
                          // The first half of a valid frame starts correctly, so the error has to
                          // come from running out of data.
                          auto bytes = CompressPlain(WriteSarc(FixtureDictionaries()));
                          bytes.resize(bytes.size() / 2);
                          return bytes;
                      },
                      "ends inside a frame"},
        BrokenArchive{"NotZstd", [] { return ToBytes("SARC but not compressed"); }, "Unknown frame descriptor"},
        BrokenArchive{"NotSarc", [] { return CompressPlain(ToBytes("plain text, no archive")); }, "no SARC magic"},
        BrokenArchive{"NoCommonMember", [] { return SarcWithout("zs.zsdic"); }, "no member 'zs.zsdic'"},
        BrokenArchive{"NoPackMember", [] { return SarcWithout("pack.zsdic"); }, "no member 'pack.zsdic'"},
        BrokenArchive{"NoMapMember", [] { return SarcWithout("bcett.byml.zsdic"); }, "no member 'bcett.byml.zsdic'"},
        BrokenArchive{"BadDictionary",
                      [] {
                          auto members = FixtureDictionaries();
                          // Index 1 has to be 'bcett.byml.zsdic', the member the expected message
                          // names, so this case depends on the order of FixtureDictionaries.
                          auto& data = members[1].data;
                          std::fill(data.begin() + 8, data.end(), 0xFF); // magic and ID kept, tables ruined
                          return CompressPlain(WriteSarc(members));
                      },
                      "Could not load the dictionary 'bcett.byml.zsdic'"},
        BrokenArchive{"DeclaresMoreThanTheLimit", [] { return ZeroFrame(std::uint64_t{1} << 31, true); },
                      "larger than 2147483647 bytes"}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace Nirk::ZStdTool::Testing

namespace Nirk::ZStdTool::Testing {
namespace {

// What `test` says of each kind of file, in one folder tree. A file made by
// this program, or by zstd -16 --no-check with the same dictionary, comes
// back identical when compressed again; one made at another level decodes
// but does not; the rest fail, and the test goes on past them.
TEST_F(CommandLine, TestTellsGoodDamagedWrongDictionaryAndChangedFiles) {
    UseGame();
    // A changed file still counts as good in the summary: it decodes, and just its bytes differ
    // once it is compressed again.
    enum class Verdict { Good, Changed, Failed };
    struct File {
        std::string name;
        Bytes bytes;
        Verdict verdict;
        std::string says; // in its line, besides its name
    };
    const Bytes raw = SampleData(7, 60000);
    // Made by the program itself.
    WriteFile(_work / "ours.bcett.byml", raw);
    // This frame comes from the program and not from a helper, so the round trip is checked
    // against the program's own output.
    ASSERT_EQ(Run({"c", "ours.bcett.byml", "-o", "ours.bcett.byml.zs"}).exitCode, 0);
    const Bytes ours = ReadFile(_work / "ours.bcett.byml.zs");
    fs::remove(_work / "ours.bcett.byml");
    fs::remove(_work / "ours.bcett.byml.zs");
    const Bytes level3 = CompressWithDictionary(raw, FixtureDictionary("zs.zsdic"), 3);
    // Should both levels give equal bytes, the files marked Changed would come back identical, so
    // the test stops here.
    ASSERT_NE(level3, CompressWithDictionary(raw, FixtureDictionary("zs.zsdic"), 16)) << "the levels differ here";
    // Stored below under a plain .zs name, which calls for the common dictionary. The report has
    // to name the one it was really made with.
    const Bytes wrong = CompressWithDictionary(raw, FixtureDictionary("pack.zsdic"));

    // The expected counts and lines are worked out from this list, so a new row needs no change in
    // the checks.
    std::vector<File> files = {
        {"dump/ours.bcett.byml.zs", ours, Verdict::Good, ""},
        {"dump/sub/level3.zs", level3, Verdict::Changed, "other bytes"},
        {"dump/sub/truncated.bcett.byml.zs", Bytes(ours.begin(), ours.begin() + ours.size() / 2), Verdict::Failed,
         "Could not decompress"},
        {"dump/not-a-frame.zs", ToBytes("hello, game"), Verdict::Failed, "Could not decompress"},
        {"dump/sub/deeper/wrong.zs", wrong, Verdict::Failed, "made with \"pack.zsdic\""},
        // Listed in any letter case; decoded with the common dictionary.
        {"dump/LEVEL3.ZS", level3, Verdict::Changed, "other bytes"},
    };
    // This row needs the zstd program. Without it the test goes on with the six rows above.
    if (!ZstdMissing()) {
        const fs::path source = _temp / "raw.pack";
        WriteFile(source, raw);
        const std::string dictionary = Utf8(_game / "dictionaries" / "pack.zsdic");
        files.push_back({"dump/zstd.pack.zs",
                         RunZstd("-16 --no-check -D \"" + dictionary + "\" \"" + Utf8(source) + "\""), Verdict::Good,
                         ""});
    }
    for (const auto& file : files) {
        fs::create_directories((_work / file.name).parent_path());
        WriteFile(_work / file.name, file.bytes);
    }
    WriteFile(_work / "dump" / "raw.bin", raw); // not a .zs file: not tested
    // Taken once the whole tree is in place, and compared after each of the three runs.
    const auto before = WorkFiles();

    const auto tested = static_cast<std::size_t>(files.size());
    const auto count = [&](Verdict verdict) {
        return std::count_if(files.begin(), files.end(), [&](const File& f) { return f.verdict == verdict; });
    };
    // With the six fixed rows this reads "6 files tested: 3 good, 3 failed", and two of the good
    // ones are Changed. The row made by zstd turns it into 7 files with 4 good.
    const std::string summary = std::to_string(tested) +
                                " files tested: " + std::to_string(tested - count(Verdict::Failed)) + " good, " +
                                std::to_string(count(Verdict::Failed)) + " failed";
    std::string firstOut;
    // The same tree is tested plainly, with --roundtrip, and with the short form and four jobs.
    // The plain run is the one without extra arguments, which is how `roundtrip` is set below.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--roundtrip"}, {"-r", "-j", "4"}}) {
        std::vector<std::string> args = {"test", "dump"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto result = Run(args);
        const bool roundtrip = !extra.empty();
        SCOPED_TRACE(extra.empty() ? "plain" : extra.front());
        EXPECT_EQ(result.exitCode, 1);
        // Standard error gets just this one line about files that did not decode; the report
        // itself goes to standard output.
        EXPECT_EQ(result.err, "nirk-zstdtool: " + std::to_string(count(Verdict::Failed)) + " of " +
                                  std::to_string(tested) + " files did not decode\n");
        std::vector<std::string> lines;
        // Splits the report at its line feeds. Text behind the last one is dropped, so the summary
        // is seen only if it ends with a line feed.
        for (std::size_t at = 0, end; (end = result.out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(result.out.substr(at, end - at));
        // The steps below use the last line and the position before the end, so there has to be at
        // least one line.
        ASSERT_FALSE(lines.empty()) << result.out;
        const std::string expectedSummary = roundtrip ? summary + "; compressed again, " +
                                                            std::to_string(count(Verdict::Changed)) +
                                                            " of the good ones give other bytes"
                                                      : summary;
        EXPECT_EQ(lines.back(), expectedSummary);
        for (const auto& file : files) {
            const std::string path = Utf8(fs::path(file.name).make_preferred());
            // The search stops before the summary, so lines.end() - 1 stands for "not found". With
            // its quotes, a path cannot match as a part of a longer one.
            const auto line = std::find_if(lines.begin(), lines.end() - 1, [&](const std::string& text) {
                return text.find("'" + path + "'") != std::string::npos;
            });
            // Failed files get a line in each run, changed ones just in a round trip, and good
            // ones none.
            const bool reported = file.verdict == Verdict::Failed || (roundtrip && file.verdict == Verdict::Changed);
            EXPECT_EQ(line != lines.end() - 1, reported) << file.name << "\n" << result.out;
            if (reported && line != lines.end() - 1) {
                EXPECT_NE(line->find(file.says), std::string::npos) << *line;
            }
        }
        // Comparing the number of lines catches a line about something that is not in the list,
        // such as raw.bin.
        EXPECT_EQ(lines.size() - 1,
                  static_cast<std::size_t>(count(Verdict::Failed) + (roundtrip ? count(Verdict::Changed) : 0)));
        // The same report whatever the number of jobs.
        if (roundtrip && firstOut.empty()) {
            // The first round trip sets the reference for the one with four jobs. The plain run
            // cannot serve, as it does not report the changed files.
            firstOut = result.out;
        } else if (roundtrip) {
            EXPECT_EQ(result.out, firstOut);
        }
        EXPECT_EQ(WorkFiles(), before) << "a test writes nothing";
    }

    // Only good files: status 0; a single file is tested as it is named.
    const auto one = Run({"t", "dump/ours.bcett.byml.zs", "--roundtrip"});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    // One file takes the singular, and the zero counts are still written out.
    EXPECT_EQ(one.out, "1 file tested: 1 good, 0 failed; compressed again, 0 of the good ones give other bytes\n");
    EXPECT_EQ(one.err, "");
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
