/*
 * Runs the command-line program as a child process while something goes wrong around it, then
 * checks its exit code, its message and what is left on disk. Faults enter in three ways: files
 * prepared beforehand, a function that runs in the child before the program starts (limits,
 * another user, a broken standard error), and a function that acts while the child runs. Several
 * tests list the work folder before the run and compare it afterwards, so a forgotten temporary
 * file shows up as a difference. Preparation has to be finished before the child starts, and
 * inotify watches have to be in place by then too, or the event they wait for could be missed.
 */
#include "CommandLineFixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

// Writes past `bytes` fail with EFBIG in the child; the program ignores SIGXFSZ.
std::function<void()> FileSizeLimit(rlim_t bytes) {
    // The limit is captured by value because the function runs later, in the child, when the
    // caller's arguments are gone. A resource limit survives exec, so the program inherits it.
    return [bytes] {
        // Soft and hard limit are the same, so a child without privileges cannot raise it again.
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
}

// In bytes. It has to be smaller than the outputs written under it, or no write would fail.
constexpr rlim_t WriteLimit = 4096;

// For a child's `meanwhile`: runs `swap` once, when a file whose name ends
// in `suffix` is created in a folder that `watch` watches, and sets `swapped`.
std::function<void(long)> OnFirstCreated(int watch, std::string suffix, bool& swapped, std::function<void()> swap) {
    // `swapped` is held by reference: the caller's variable must live until the child's run is
    // over, and the caller reads it afterwards to learn whether the swap took place.
    return [watch, suffix = std::move(suffix), &swapped, swap = std::move(swap)](long) {
        // The kernel fills this with inotify_event records that are read in place through a cast,
        // hence the alignment. A name takes at most 256 bytes with its terminator, so a record is
        // at most 272 bytes and one always fits; a buffer too small for the next record would make
        // the read fail.
        alignas(inotify_event) char buffer[4096];
        pollfd ready{watch, POLLIN, 0};
        // Waits up to 30 seconds for each round of events. If nothing comes, the loop ends with
        // `swapped` still false, which the callers assert on, so a missed event fails the test
        // instead of hanging it.
        while (!swapped && ::poll(&ready, 1, 30000) > 0) {
            const ssize_t size = ::read(watch, buffer, sizeof buffer);
            // One read may return several records. A failed read gives -1, which the check on
            // `size` keeps out of the pointer comparison; records after the first match are
            // ignored.
            for (char* at = buffer; size > 0 && at < buffer + size && !swapped;) {
                const auto* event = reinterpret_cast<inotify_event*>(at);
                // `len` counts the zero bytes that pad the name, so the string is built up to the
                // first zero instead of from `len`. It is 0 for an event on the watched folder
                // itself, which carries no name.
                if (event->len > 0 && std::string(event->name).ends_with(suffix)) {
                    swap();
                    swapped = true;
                }
                // Records vary in length: a name of 12 characters is padded to 16 bytes, so with
                // the 16-byte header the next record starts 32 bytes on.
                at += sizeof(inotify_event) + event->len;
            }
        }
    };
}

struct PartialWrite {
    // Ends up in the test's name, so it must be unique in its suite and hold only letters, digits
    // and underscores.
    const char* name;
    std::vector<std::string> args;
    std::string target; // the file that exists before and must survive
};

class WriteFailsPartWay : public CommandLine, public testing::WithParamInterface<PartialWrite> {};

TEST_P(WriteFailsPartWay, LeavesTheEarlierFileAndNoTemporary) {
    UseGame();
    // The earlier contents of the output for the case that replaces one. The in-place cases need
    // no such file, since their target is their own input.
    WriteFile(_work / "out.zs", SampleData(9, 3000));
    WriteFile(_work / "abc", Compressed(_input));
    // With an output of 4096 bytes or less the limit would not be reached, and the run would
    // succeed.
    ASSERT_GT(Compressed(_input).size(), WriteLimit) << "every output must pass the limit";
    const Bytes earlier = ReadFile(_work / GetParam().target);
    const auto files = WorkFiles();

    const auto result = Run(GetParam().args, FileSizeLimit(WriteLimit));
    EXPECT_EQ(result.exitCode, 1);
    // "File too large" is the system's text for EFBIG: the cause reaches the user along with the
    // name of the target, not that of a temporary file.
    EXPECT_NE(result.err.find("Could not write '" + GetParam().target + "': File too large"), std::string::npos)
        << result.err;
    EXPECT_EQ(FirstDifference(ReadFile(_work / GetParam().target), earlier), "");
    EXPECT_EQ(WorkFiles(), files) << "a temporary file was left behind";

    // Without the limit the same command goes through.
    EXPECT_SUCCESS(Run(GetParam().args));
    // Shows that the limit alone caused the failure, and that a finished run does change the
    // target. Otherwise a program that writes nothing at all would pass the comparison above.
    EXPECT_NE(FirstDifference(ReadFile(_work / GetParam().target), earlier), "");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteFailsPartWay,
    testing::Values(PartialWrite{"ReplacingAnOutput", {"compress", "in.bin", "-o", "out.zs"}, "out.zs"},
                    PartialWrite{"CompressingInPlace", {"c", "in.bin", "-o", "in.bin"}, "in.bin"},
                    PartialWrite{"DecompressingInPlace", {"d", "abc"}, "abc"}),
    [](const auto& test) { return std::string(test.param.name); });

// Outputs of several megabytes are written piece by piece while the next
// pieces are decoded: a write that fails after the first pieces went out
// still leaves the earlier file and no temporary one.
TEST_F(CommandLine, ALargeOutputFailingAfterItsFirstPiecesLeavesTheEarlierFile) {
    UseGame();
    const Bytes raw = VariedData(7, std::size_t{5} << 20);
    WriteFile(_work / "big.zs", Compressed(raw));
    WriteFile(_work / "big", "earlier");
    const auto files = WorkFiles();

    // 5 << 19 is 2621440 bytes, half of the 5242880 the result needs, so writing fails midway and
    // not at its start.
    const auto result = Run({"d", "big.zs"}, FileSizeLimit(rlim_t{5} << 19));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not write 'big': File too large"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(_work / "big"), ToBytes("earlier"));
    EXPECT_EQ(WorkFiles(), files) << "a temporary file was left behind";

    EXPECT_SUCCESS(Run({"d", "big.zs"}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / "big"), raw), "");
}

// A batch whose writes fail for its large files: the count it gives is
// that of the files it wrote, each whole, whatever the order the files
// came in and the number of jobs.
class BatchWriteFails : public CommandLine, public testing::WithParamInterface<const char*> {};

TEST_P(BatchWriteFails, CountsTheFilesWrittenAndLeavesNoTemporary) {
    UseGame();
    std::map<std::string, Bytes> raw;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i);
        // Of the indices 0 to 7, 3 and 7 leave a remainder of 3: those two files are 2.5 MiB and
        // pass the limit of 1 MiB below, while the other six are 2000 bytes and fit.
        raw[name] = VariedData(static_cast<std::uint32_t>(40 + i), i % 4 == 3 ? std::size_t{5} << 19 : 2000);
        WriteFile(_work / "in" / (name + ".zs"), Compressed(raw[name]));
    }
    const auto result = Run({"d", "in", "-o", "out", "-j", GetParam()}, FileSizeLimit(rlim_t{1} << 20));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
    const std::string said = "The batch stopped at its first failure, with ";
    const auto at = result.err.find(said);
    ASSERT_NE(at, std::string::npos) << result.err;
    // stoi reads the digits right after the phrase and stops at the first other character.
    const int counted = std::stoi(result.err.substr(at + said.size()));

    int written = 0;
    for (const auto& entry : fs::directory_iterator(_work / "out")) {
        const std::string name = entry.path().filename().string();
        // A temporary file left in the output folder is caught here as well, because its name is
        // not a key of `raw`.
        ASSERT_TRUE(raw.count(name)) << "not an output: " << name;
        EXPECT_EQ(FirstDifference(ReadFile(entry.path()), raw[name]), "") << name;
        ++written;
    }
    // Compared with what is on disk and not with a fixed number: how many small files are done
    // before a large one fails depends on the order and on the jobs running side by side.
    EXPECT_EQ(counted, written) << result.err;
    // f3 and f7 cannot be written under the limit, which leaves 8 - 2 = 6 at most.
    EXPECT_LE(written, 6);
}

INSTANTIATE_TEST_SUITE_P(Jobs, BatchWriteFails, testing::Values("1", "4"));

TEST_F(CommandLine, FirstRunSettingsWriteFailureLeavesNoSettingsFile) {
    MakeGameFolder(_work);
    // Less than the 15-byte default document.
    const auto result = Run({"c", "in.bin"}, FileSizeLimit(10));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not write '" + SettingsFile().string() + "': File too large"), std::string::npos)
        << result.err;
    // is_empty throws for a folder that does not exist, so this also requires the settings folder
    // itself to be there.
    EXPECT_TRUE(fs::is_empty(SettingsFile().parent_path())) << "no settings file and no temporary file";
    EXPECT_FALSE(fs::exists(_work / "in.bin.zs"));
}

TEST_F(CommandLine, OutputFolderBlockedByAFile) {
    UseGame();
    WriteFile(_work / "blocker", "a file, not a folder");
    const auto files = WorkFiles();
    // Two ways to be blocked: in the first path the parent is the file itself, in the second the
    // parent is missing and would have to be made below that file. The message names the direct
    // parent, 'blocker' and 'blocker/sub'.
    for (const std::string output : {"blocker/x.zs", "blocker/sub/x.zs"}) {
        const auto result = Run({"compress", "in.bin", "-o", output});
        EXPECT_EQ(result.exitCode, 1) << output;
        EXPECT_NE(result.err.find("Could not create the folder '" + fs::path(output).parent_path().string() + "'"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(ToText(ReadFile(_work / "blocker")), "a file, not a folder");
        EXPECT_EQ(WorkFiles(), files);
    }
}

// Root may write anything: permission cases run the program as nobody.
constexpr uid_t Nobody = 65534;

std::function<void()> AsNobody(std::function<void()> also = {}) {
    return [also] {
        // Runs first, while the child still has the rights it started with.
        if (also) also();
        // The order matters: once setuid has given up root, setgroups and setgid would be refused.
        // A child that is not root to begin with keeps its user. If a step fails, _exit ends the
        // child with 99, which differs from the 0 and 1 the tests expect, without running the exit
        // handlers inherited from the test process.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            ::_exit(99);
    };
}

// Tests whose program runs as nobody, from a copy in the test's folder: the
// build folder may lie below one that only its owner may enter.
class AsNobodyTest : public CommandLine {
protected:
    // Call OpenToEveryone before this, not after: it takes the execute bits from every file below
    // its root, and the copied program would no longer start.
    ChildResult RunAsNobody(const std::vector<std::string>& args) const {
        const fs::path program = _temp / "program" / fs::path(NIRK_PROGRAM).filename();
        if (!fs::exists(program)) {
            fs::create_directories(program.parent_path());
            fs::copy_file(NIRK_PROGRAM, program);
            // The folder is readable and enterable for others whatever the umask was when it was
            // created; without that, nobody could not reach the program in it.
            fs::permissions(program.parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                                       fs::perms::group_exec | fs::perms::others_read |
                                                       fs::perms::others_exec);
        }
        auto options = Options();
        options.beforeExec = AsNobody();
        return RunChild(program, args, options);
    }
};

// Every folder and file below `root` open to everyone, `root` included.
void OpenToEveryone(const fs::path& root) {
    // The root comes first so that it can be listed. Below it, each folder is opened before the
    // iterator steps into it. Links are left out because changing permissions follows them: it
    // would alter the target, or fail where there is none.
    fs::permissions(root, fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_symlink())
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all
                                                               : fs::perms::owner_read | fs::perms::owner_write |
                                                                     fs::perms::group_read | fs::perms::group_write |
                                                                     fs::perms::others_read | fs::perms::others_write);
}

fs::perms Mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

// Searches every depth, in no particular order, so the tests compare the result with an empty list
// only.
std::vector<fs::path> TemporariesBelow(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().ends_with(".nirk-tmp")) found.push_back(entry.path());
    return found;
}

struct Unreadable {
    const char* name;
    // Puts the unreadable entry in place, given the batch's input folder.
    std::function<void(const fs::path& in)> make;
    std::string message;
};

class ListingFails : public AsNobodyTest, public testing::WithParamInterface<Unreadable> {};

// Named: the entry itself, not the folder the batch was given.
TEST_P(ListingFails, NamingTheEntryItCannotRead) {
    UseGame();
    WriteFile(_work / "in" / "a.bin", "raw");
    WriteFile(_work / "in" / "sub" / "b.bin", "raw");
    OpenToEveryone(_temp.Path());
    // After OpenToEveryone, which would otherwise give the locked folder its permissions back.
    GetParam().make(_work / "in");
    const auto result = RunAsNobody({"c", "in", "-o", "out"});
    // Opened again before the checks, so that clearing the test's folder can enter it when the
    // tests do not run as root.
    fs::permissions(_work / "in" / "sub", fs::perms::all);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    // a.bin could be read, yet not even the output folder is made: the listing fails before
    // anything is converted.
    EXPECT_FALSE(fs::exists(_work / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ListingFails,
    testing::Values(Unreadable{"SubFolder", [](const fs::path& in) { fs::permissions(in / "sub", fs::perms::none); },
                               "Could not list the folder 'in/sub': Permission denied"},
                    Unreadable{"LinkToNothing",
                               [](const fs::path& in) { fs::create_symlink("missing", in / "sub" / "broken"); },
                               "Could not read 'in/sub/broken': it is a link to nothing that can be read"}),
    [](const auto& test) { return std::string(test.param.name); });

struct ModeCase {
    const char* name;
    std::vector<std::string> args;
    std::string destination;
    // Set on the destination before the run and expected unchanged after it, whether or not the
    // file was replaced.
    fs::perms mode;
    bool written;
    // Last and with a default, so most cases can leave it out.
    const char* input = "tree/in.bin";
};

class ReplacedOutput : public AsNobodyTest, public testing::WithParamInterface<ModeCase> {};

// A replaced output keeps its permission bits; a read-only one is refused,
// stays as it was and leaves no temporary file.
TEST_P(ReplacedOutput, KeepsItsModeOrIsRefusedWhenReadOnly) {
    UseGame();
    const fs::path destination = _work / GetParam().destination;
    WriteFile(_work / GetParam().input, _input);
    WriteFile(destination, "earlier");
    OpenToEveryone(_temp.Path());
    // After OpenToEveryone, which would reset the mode. The folders stay writable for everyone,
    // and a rename needs write permission on the folder, not on the file it replaces. A read-only
    // destination is therefore not protected by the system here; the program has to refuse it by
    // itself.
    fs::permissions(destination, GetParam().mode);
    const auto result = RunAsNobody(GetParam().args);
    EXPECT_EQ(Mode(destination), GetParam().mode);
    EXPECT_EQ(TemporariesBelow(_work), std::vector<fs::path>{});
    if (GetParam().written) {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(FirstDifference(ReadFile(destination), Compressed(_input)), "");
    } else {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("Could not write '" + GetParam().destination + "': it is read-only"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(ToText(ReadFile(destination)), "earlier");
    }
}

// Octal 0666. The cases that get written take group bits away, giving 0606, 0646 and 0626: modes
// that the usual umasks 022 and 077 would not produce for a new file, so a match means the old
// mode was carried over.
constexpr auto ReadWrite = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
constexpr auto ReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

INSTANTIATE_TEST_SUITE_P(
    Modes, ReplacedOutput,
    testing::Values(ModeCase{"File",
                             {"c", "in.bin", "-o", "out.zs"},
                             "out.zs",
                             ReadWrite & ~(fs::perms::group_read | fs::perms::group_write),
                             true},
                    ModeCase{"FileReadOnly", {"c", "in.bin", "-o", "out.zs"}, "out.zs", ReadOnly, false},
                    ModeCase{"Batch", {"c", "tree"}, "tree/in.bin.zs", ReadWrite & ~fs::perms::group_write, true},
                    ModeCase{"BatchReadOnly", {"c", "tree"}, "tree/in.bin.zs", ReadOnly, false},
                    ModeCase{"BatchInFolder",
                             {"c", "tree"},
                             "tree/sub/in.bin.zs",
                             ReadWrite & ~fs::perms::group_read,
                             true,
                             "tree/sub/in.bin"},
                    ModeCase{"BatchInFolderReadOnly",
                             {"c", "tree"},
                             "tree/sub/in.bin.zs",
                             ReadOnly,
                             false,
                             "tree/sub/in.bin"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(CommandLine, OutputNamedThroughALinkKeepsTheLink) {
    UseGame();
    WriteFile(_work / "real" / "target.zs", "earlier");
    fs::create_symlink("real/target.zs", _work / "link.zs");
    EXPECT_EQ(Run({"c", "in.bin", "-o", "link.zs"}).exitCode, 0);
    // Renaming a finished file onto link.zs would replace the link and leave target.zs with its
    // old contents.
    EXPECT_TRUE(fs::is_symlink(_work / "link.zs"));
    EXPECT_EQ(fs::read_symlink(_work / "link.zs"), "real/target.zs");
    EXPECT_EQ(FirstDifference(ReadFile(_work / "real" / "target.zs"), Compressed(_input)), "");
    EXPECT_EQ(TemporariesBelow(_work), std::vector<fs::path>{});
}

struct SpecialCase {
    const char* name;
    bool settings; // the settings file is the FIFO, else the dictionary archive
    std::vector<std::string> args;
};

class SpecialFile : public CommandLine, public testing::WithParamInterface<SpecialCase> {};

// A FIFO where the settings or the archive belong never makes the program
// wait (SIGALRM ends a child that hangs).
TEST_P(SpecialFile, IsRefusedWithoutWaiting) {
    UseGame();
    WriteFile(_work / "tree" / "a.bin", "raw");
    const fs::path fifo = GetParam().settings ? SettingsFile() : _game / "Pack" / "ZsDic.pack.zs";
    // mkfifo fails if the name is taken, so a file already there has to go first.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO to read blocks until a writer comes, and none does here. A pending alarm
    // survives exec, so after 30 seconds the signal ends the child and shows up in
    // `result.signal`.
    const auto result = Run(GetParam().args, [] { ::alarm(30); });
    EXPECT_EQ(result.signal, 0) << "it hung";
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not read '" + fifo.string() + "': it is not a regular file"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(_work / "in.bin.zs"));
    EXPECT_FALSE(fs::exists(_work / "tree" / "a.bin.zs"));
}

INSTANTIATE_TEST_SUITE_P(Fifos, SpecialFile,
                         testing::Values(SpecialCase{"SettingsForAFile", true, {"c", "in.bin"}},
                                         SpecialCase{"SettingsForAFolder", true, {"c", "tree"}},
                                         SpecialCase{"ArchiveForAFile", false, {"c", "in.bin"}},
                                         SpecialCase{"ArchiveForAFolder", false, {"d", "tree", "-j", "2"}}),
                         [](const auto& test) { return std::string(test.param.name); });

// A pipe named on the command line is still read, once its writer comes.
TEST_F(CommandLine, AFifoNamedAsTheInputIsRead) {
    UseGame();
    ASSERT_EQ(::mkfifo((_work / "pipe").c_str(), 0600), 0);
    auto options = Options();
    // Opening the pipe for writing blocks until the child opens it for reading, so the two need no
    // other synchronisation.
    options.meanwhile = [&](long) { WriteFile(_work / "pipe", _input); };
    options.beforeExec = [] { ::alarm(30); };
    const auto result = RunChild(NIRK_PROGRAM, {"c", "pipe", "-o", "out.zs"}, options);
    EXPECT_SUCCESS(result);
    EXPECT_EQ(FirstDifference(ReadFile(_work / "out.zs"), Compressed(_input)), "");
}

struct StreamCase {
    const char* name;
    std::function<void()> stderrSetup; // in the child
};

class StandardError : public CommandLine, public testing::WithParamInterface<StreamCase> {};

// A conversion that succeeded stays a success whatever became of standard
// error, and no message lands in an output.
TEST_P(StandardError, ThatCannotBeWrittenChangesNothing) {
    UseGame();
    const Bytes one = SampleData(21, 9000), two = SampleData(22, 9000);
    WriteFile(_work / "tree" / "one", one);
    WriteFile(_work / "tree" / "two", two);
    const auto result = Run({"c", "tree", "-o", "out"}, GetParam().stderrSetup);
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process; the
    // program has to outlive that.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0);
    // With descriptor 2 closed, the next file opened gets that number, and messages meant for
    // standard error could end up inside an output. Comparing whole contents would reveal it.
    EXPECT_EQ(FirstDifference(ReadFile(_work / "out" / "one.zs"), Compressed(one)), "");
    EXPECT_EQ(FirstDifference(ReadFile(_work / "out" / "two.zs"), Compressed(two)), "");
    // A failure is still a failure.
    const auto failed = Run({"d", "tree"}, GetParam().stderrSetup);
    EXPECT_EQ(failed.exitCode, 0) << "no frames, nothing to fail";
    // Named directly, a file that is no frame is an error, while the folder run above passes over
    // such files.
    const auto bad = Run({"d", "in.bin", "-o", "x"}, GetParam().stderrSetup);
    EXPECT_EQ(bad.exitCode, 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, StandardError,
                         testing::Values(StreamCase{"Closed", [] { ::close(2); }}, StreamCase{"ReaderGone",
                                                                                              [] {
                                                                                                  // The pipe is made in the child, so closing
                                                                                                  // `ends[0]` there closes its last reader. Descriptor
                                                                                                  // 2 stays open for writing, but each write to it
                                                                                                  // fails with EPIPE.
                                                                                                  int ends[2];
                                                                                                  if (::pipe(ends) != 0)
                                                                                                      ::_exit(98);
                                                                                                  ::dup2(ends[1], 2);
                                                                                                  ::close(ends[0]);
                                                                                                  ::close(ends[1]);
                                                                                              }}),
                         [](const auto& test) { return std::string(test.param.name); });

// The rename at the end fails (the destination became a folder meanwhile):
// the temporary file goes, the folder stays as it was.
TEST_F(CommandLine, FailedRenameLeavesNoTemporaryFile) {
    UseGame();
    // 256 MiB of output keeps the program writing long enough for the swap to happen between the
    // creation of its temporary file and the rename.
    WriteFile(_work / "z.zs", ZeroFrame(std::uint64_t{256} << 20, true));
    WriteFile(_work / "big", "earlier");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Set before the child starts; events that come before anyone reads them wait in the queue.
    ASSERT_GE(::inotify_add_watch(watch, _work.c_str(), IN_CREATE), 0);
    bool swapped = false;
    auto options = Options();
    options.meanwhile = OnFirstCreated(watch, ".nirk-tmp", swapped, [&] {
        fs::remove(_work / "big");
        WriteFile(_work / "big" / "kept", "a folder now");
    });
    const auto result = RunChild(NIRK_PROGRAM, {"d", "z.zs", "-o", "big"}, options);
    ::close(watch);
    // Without the swap the rename would succeed and the checks below would test nothing.
    ASSERT_TRUE(swapped);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not write 'big': Is a directory"), std::string::npos) << result.err;
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{"in.bin", "z.zs", "big", "big/kept"}));
}

// A folder of the output swapped for a link to elsewhere while the batch
// runs: nothing lands there, the batch stops at the link.
TEST_F(CommandLine, ALinkThatAppearsDuringABatchIsNotWrittenThrough) {
    UseGame();
    for (int i = 0; i < 4; ++i) WriteFile(_work / "in" / ("a" + std::to_string(i)), VariedData(i, 256 * 1024));
    for (int i = 0; i < 12; ++i)
        WriteFile(_work / "in" / "sub" / ("b" + std::to_string(i)), VariedData(10 + i, 256 * 1024));
    fs::create_directories(_work / "out" / "sub");
    fs::create_directories(_work / "elsewhere");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (_work / "out").c_str(), IN_CREATE), 0);
    // Watches do not reach into subfolders, and the first temporary file may appear in either
    // folder.
    ASSERT_GE(::inotify_add_watch(watch, (_work / "out" / "sub").c_str(), IN_CREATE), 0);
    bool swapped = false;
    auto options = Options();
    // At the first write's temporary file, whatever its name.
    options.meanwhile = OnFirstCreated(watch, "tmp", swapped, [&] {
        // Moved aside, not deleted, so files already being written in it stay valid. The link's
        // text is resolved from `out`, so "../elsewhere" leads to the folder next to it.
        fs::rename(_work / "out" / "sub", _work / "sub-before");
        fs::create_directory_symlink("../elsewhere", _work / "out" / "sub");
    });
    const auto result = RunChild(NIRK_PROGRAM, {"c", "in", "-o", "out"}, options);
    ::close(watch);
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(fs::is_empty(_work / "elsewhere"));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    // The message names the link, not the file that was to be written below it.
    EXPECT_NE(result.err.find("Could not write '" + Utf8(fs::path("out") / "sub") + "': it is a symbolic link"),
              std::string::npos)
        << result.err;
}

// Control characters and bytes that are not UTF-8 never reach the terminal raw.
TEST_F(CommandLine, NamesAreShownEscaped) {
    UseGame();
    // Expected names use shell quoting with octal escapes: byte 0x1b is 033, 0xff is 377. The
    // bytes c2 9b are valid UTF-8 but encode a control character, so they are escaped too, whereas
    // c3 a4 is a printable letter and stays as it is.
    for (const auto& [name, shown] :
         std::vector<std::pair<std::string, std::string>>{{"x\x1b[2J.zs", "'x'$'\\033''[2J.zs'"},
                                                          {"\xff\xfe.zs", "$'\\377\\376''.zs'"},
                                                          {"line\nbreak.zs", "'line'$'\\n''break.zs'"},
                                                          {"c1\xc2\x9b.zs", "'c1'$'\\302\\233''.zs'"},
                                                          {"fine \xc3\xa4.zs", "'fine \xc3\xa4.zs'"}}) {
        WriteFile(_work / name, "not a frame");
        const auto result = Run({"d", name});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("Could not decompress " + shown + ":"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find_first_of("\x1b\xff\x9b"), std::string::npos) << result.err;
        // The line break inside a name must not split the message in two.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

bool InMemory(const fs::path& folder) {
    struct statfs info {};
    // A folder that cannot be examined, such as one that does not exist, counts as not in memory.
    if (::statfs(folder.c_str(), &info) != 0) return false;
    const auto type = static_cast<unsigned long>(info.f_type);
    return type == 0x01021994 /* tmpfs */ || type == 0x858458f6 /* ramfs */;
}

// What the program asks of the disk, seen from outside with strace: new
// data is flushed before it takes its names, and the last names given are
// flushed before the summary says the files are written. A file system in
// memory has nothing to flush, and its files take their names unflushed.
TEST_F(CommandLine, BatchFlushesDataBeforeItsNamesAndNamesBeforeItsSummary) {
    // Traces a trivial command instead of looking for the program: strace may be installed and
    // still be forbidden to trace.
    if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot run here";
    UseGame();
    std::optional<TempFolder> memory;
    // A second place to run in, so that both kinds of file system are tried where the machine has
    // them; the work folder may be on either.
    if (InMemory("/dev/shm")) memory.emplace(fs::path("/dev/shm"));
    std::vector<fs::path> places = {_work};
    if (memory) places.push_back(memory->Path());
    bool sawDisk = false, sawMemory = false;
    for (const auto& place : places) {
        const bool inMemory = InMemory(place);
        (inMemory ? sawMemory : sawDisk) = true;
        SCOPED_TRACE(Utf8(place) + (inMemory ? " (in memory)" : ""));
        for (int i = 0; i < 3; ++i) WriteFile(place / "tree" / ("f" + std::to_string(i) + ".zs"), Compressed(_input));
        const fs::path trace = _temp / "trace";
        const std::vector<std::string> args = {
            "-f",   "-qq", "-e", "trace=syncfs,sync,fsync,fdatasync,rename,renameat,renameat2,write",
            "-o",   Utf8(trace), NIRK_PROGRAM, "d", "tree", "-o", "out"};
        auto options = Options();
        options.workingFolder = place;
        // The leak check of a sanitizer build cannot run under a tracer.
        options.environment["ASAN_OPTIONS"] = "detect_leaks=0";
        const auto result = RunChild("/usr/bin/strace", args, options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ASSERT_TRUE(result.err.starts_with("Decompressed 3 files")) << result.err;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadFile(place / "out" / ("f" + std::to_string(i))), _input);
        std::vector<std::string> calls;
        std::string line;
        // Reduces the trace to flushes, renames of temporary files and the summary, in the order
        // they were called. A call interrupted by another thread takes two lines, but the resumed
        // one has neither "sync(" nor the file's name, so it is counted once.
        for (std::istringstream lines(ToText(ReadFile(trace))); std::getline(lines, line);) {
            // "sync(" also matches fsync and fdatasync; syncfs needs its own test.
            if (line.find("sync(") != std::string::npos || line.find("syncfs(") != std::string::npos)
                calls.push_back("flush");
            else if (line.find("rename") != std::string::npos && line.find(".nirk-tmp\"") != std::string::npos)
                calls.push_back("name");
            else if (line.find("write(2, \"Decompressed 3 files") != std::string::npos) calls.push_back("summary");
        }
        const auto summary = std::find(calls.begin(), calls.end(), "summary");
        ASSERT_NE(summary, calls.end()) << ToText(ReadFile(trace));
        ASSERT_EQ(std::count(calls.begin(), summary, "name"), 3) << ToText(ReadFile(trace));
        if (inMemory) {
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "flush"), 0) << ToText(ReadFile(trace));
            continue;
        }
        const auto firstName = std::find(calls.begin(), summary, "name");
        // Searches backwards from the summary. base() points one past the element found, hence the
        // - 1. For flush, name, name, name, flush, summary, the match is at index 3, base() gives
        // 4 and the result is 3; the flush at index 4 then lies between the last name and the
        // summary. The count of 3 asserted above guarantees a match.
        const auto lastName = std::find(std::make_reverse_iterator(summary), calls.rend(), "name").base() - 1;
        EXPECT_NE(std::find(calls.begin(), firstName, "flush"), firstName) << "a name was given before any flush";
        EXPECT_NE(std::find(lastName, summary, "flush"), summary) << "no flush between the last name and the summary";
    }
    // A kind of file system the machine lacks is reported, not failed, so a pass is not mistaken
    // for full coverage.
    if (!sawDisk) std::cout << "[   NOTE   ] no folder on a disk to try the flushes on\n";
    if (!sawMemory) std::cout << "[   NOTE   ] no file system in memory to try\n";
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
