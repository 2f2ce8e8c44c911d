// Runs one folder batch over a tree, recursively, and prints the number of
// files and the process's peak resident memory since it started:
//   nirk-batch-probe compress|decompress IN OUT
// The settings come from the environment, as for the program.
#include "App/App.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

namespace {

// VmHWM counts from the exec, unlike ru_maxrss, which includes the pages
// that the forking parent had.
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    using Nirk::ZStdTool::Helpers::ZStdHelper;
    if (argc != 4 || (std::strcmp(argv[1], "compress") != 0 && std::strcmp(argv[1], "decompress") != 0)) {
        std::fprintf(stderr, "usage: %s compress|decompress IN OUT\n", argv[0]);
        return 2;
    }
    try {
        ZStdHelper::SetArchiveLocator(&Nirk::ZStdTool::App::DictionaryArchivePath);
        std::int32_t total = -1, done = 0;
        auto setCount = [&](std::int32_t n) { total = n; };
        auto updateCount = [&](std::int32_t n) { done = n; };
        if (argv[1][0] == 'c') ZStdHelper::CompressFolder(argv[2], argv[3], true, setCount, updateCount);
        else ZStdHelper::DecompressFolder(argv[2], argv[3], true, setCount, updateCount);
        std::printf("files=%d done=%d peak_kib=%ld\n", total, done, PeakKiB());
        return 0;
    } catch (...) {
        std::fprintf(stderr, "%s\n", Nirk::ZStdTool::ErrorMessageChain(std::current_exception()).c_str());
        return 1;
    }
}
