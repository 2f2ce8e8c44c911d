// The command-line grammar and the commands behind it, run in a private
// working folder that every input finds in the same state: a game folder and
// settings of its own, and a few files to convert. Arguments that could reach
// outside that folder (absolute paths, "..") are not tried. The process works
// in that folder, so libFuzzer must be given absolute paths.
#include "FuzzCheck.hpp"
#include "FuzzSeeds.hpp"
#include "CommandProcessor/CommandProcessor.hpp"
#include "Helpers/Error/Error.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace Nirk::ZStdTool;
namespace Testing = Nirk::ZStdTool::Testing;
namespace fs = std::filesystem;

namespace {

// What a file or folder looks like from outside. Every write of the program
// replaces a file by renaming a new one over it, so it shows here.
struct Seen {
    bool file;
    std::uintmax_t inode, size;
    std::int64_t modified;
    bool operator==(const Seen&) const = default;
};
using Snapshot = std::map<std::string, Seen>;

struct Sandbox {
    fs::path root, work, settings;
    Seen settingsSeen;
    Snapshot layout; // the working folder as every input finds it
    bool dirty = true;
};

Sandbox& Box() {
    static Sandbox box;
    return box;
}

void RemoveSandbox() {
    std::error_code ignored;
    fs::remove_all(Box().root, ignored);
}

Seen Look(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) std::abort();
    return {S_ISREG(info.st_mode), info.st_ino, static_cast<std::uintmax_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

Snapshot Take() {
    Snapshot snapshot;
    for (const auto& entry : fs::recursive_directory_iterator(Box().work))
        snapshot[entry.path().lexically_relative(Box().work).generic_string()] = Look(entry.path());
    return snapshot;
}

// Most inputs change nothing; the folder is laid out anew only after one did.
void LayOutWork() {
    auto& box = Box();
    if (!box.dirty) return;
    // The working folder itself stays: it is this process's current folder.
    for (const auto& entry : fs::directory_iterator(box.work)) fs::remove_all(entry.path());
    for (const auto& [name, bytes] : Testing::Fuzz::CommandLineWorkFiles()) Testing::WriteFile(box.work / name, bytes);
    box.layout = Take();
    box.dirty = false;
}

bool StaysInside(const std::string& arg) {
    if (arg.starts_with('/')) return false;
    for (std::size_t start = 0; start <= arg.size();) {
        const std::size_t end = std::min(arg.find('/', start), arg.size());
        if (arg.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto& box = Box();
    // Every input creates and removes files: far cheaper in memory than on disk.
    std::error_code error;
    const fs::path temporary = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (temporary / "nirk-fuzz-cli-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    box.root = pattern;
    std::atexit(RemoveSandbox);
    const fs::path game = Testing::MakeGameFolder(box.root / "game");
    box.settings = box.root / "data" / "Nirk" / "config.json";
    Testing::UseSettingsNaming(box.root / "data", game);
    box.settingsSeen = Look(box.settings);
    ::setenv("HOME", (box.root / "home").c_str(), 1);
    box.work = box.root / "work";
    fs::create_directories(box.work);
    fs::current_path(box.work);
    // The usage text is of no interest here.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto args = Testing::Fuzz::SplitArguments({data, size});
    if (args.empty() || args.size() > 8) return -1;
    for (const auto& arg : args)
        if (!StaysInside(arg)) return -1;

    auto& box = Box();
    LayOutWork();
    bool rejected = false;
    try {
        CommandProcessor::Process(args);
    } catch (const CommandLineError&) {
        rejected = true;
    } catch (const Error&) {}
    const Snapshot after = Take();
    box.dirty = after != box.layout;
    NIRK_FUZZ_CHECK(!(rejected && box.dirty));
    // Named like the temporary files that replacing a file uses, unless an
    // argument asked for that very name.
    static const std::regex temporary(R"(\..+\.[0-9a-z]{8}\.tmp)");
    for (const auto& [name, seen] : after) {
        const std::string file = fs::path(name).filename().string();
        if (!box.dirty || !seen.file || !std::regex_match(file, temporary)) continue;
        NIRK_FUZZ_CHECK(std::any_of(args.begin(), args.end(),
                                    [&](const std::string& arg) { return fs::path(arg).filename() == file; }));
    }
    NIRK_FUZZ_CHECK(Look(box.settings) == box.settingsSeen);
    NIRK_FUZZ_CHECK(fs::current_path() == box.work);
    return 0;
}
