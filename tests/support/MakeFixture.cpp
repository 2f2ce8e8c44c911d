// Writes a game folder with the test dictionaries, for the benchmark:
// <folder>/Pack/ZsDic.pack.zs and <folder>/dictionaries/*. With a size, also
// writes <folder>/sample.bin of that many varied bytes.
// With --tree, writes instead a tree of SMALL files of 1-16 KiB and LARGE
// files of 1-4 MiB in 20 folders, all named for the common dictionary.
// With --seeds, writes the fuzz targets' seed inputs instead.
// With --large FOLDER BYTES, writes a game folder whose dictionaries are
// about BYTES each, as large as the game's own.
// With --dictionary FILE, the game folder's three dictionary members all
// hold FILE's bytes (a dictionary made elsewhere, such as a generator's).
// With --spread FOLDER COUNT MIN MAX, writes COUNT varied files of MIN to MAX
// bytes in 10 folders, named for the common dictionary.
// With --map FILE BYTES, writes FILE with that many bytes of map-like text
// (entries with names and coordinates) instead of varied binary bytes.
#include "Fixture.hpp"
#include "FuzzSeeds.hpp"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

int main(int argc, char** argv) {
    using namespace Nirk::ZStdTool::Testing;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--seeds" && argc == 3) {
        Fuzz::WriteSeeds(argv[2]);
        return 0;
    }
    if (mode == "--large" && argc == 4) {
        MakeGameFolder(argv[2], LargeDictionaries(std::stoull(argv[3])));
        return 0;
    }
    if (mode == "--tree" && argc == 5) {
        const std::filesystem::path folder = argv[2];
        const int small = std::stoi(argv[3]), large = std::stoi(argv[4]);
        std::mt19937 random(42);
        // The large files are spread evenly through the listing.
        const int stride = large > 0 ? (small + large) / large : 0;
        for (int i = 0; i < small + large; ++i) {
            const bool isLarge = stride > 0 && i % stride == 0 && i / stride < large;
            const std::size_t size = isLarge ? (1u << 20) + random() % (3u << 20) : 1024 + random() % (15 * 1024);
            WriteFile(folder / ("d" + std::to_string(i % 20)) / ("f" + std::to_string(i) + ".bin"),
                      VariedData(static_cast<std::uint32_t>(i), size));
        }
        return 0;
    }
    if (mode == "--spread" && argc == 6) {
        const std::filesystem::path folder = argv[2];
        const int count = std::stoi(argv[3]);
        const std::size_t least = std::stoull(argv[4]), most = std::stoull(argv[5]);
        std::mt19937 random(7);
        for (int i = 0; i < count; ++i) {
            const std::size_t size = least + random() % (most - least + 1);
            WriteFile(folder / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".bin"),
                      VariedData(static_cast<std::uint32_t>(1000 + i), size));
        }
        return 0;
    }
    if (mode == "--map" && argc == 4) {
        WriteFile(argv[2], SampleData(11, std::stoull(argv[3]), 1));
        return 0;
    }
    if (mode == "--dictionary" && argc == 4) {
        const Bytes dictionary = ReadFile(argv[2]);
        std::vector<SarcMember> members;
        for (const char* name : {"zs.zsdic", "bcett.byml.zsdic", "pack.zsdic"}) members.push_back({name, dictionary});
        MakeGameFolder(argv[3], members);
        return 0;
    }
    if (argc < 2 || mode.starts_with("-")) {
        std::fprintf(stderr,
                     "usage: %s FOLDER [SAMPLE-BYTES]\n       %s --large FOLDER BYTES\n"
                     "       %s --tree FOLDER SMALL LARGE\n       %s --spread FOLDER COUNT MIN MAX\n"
                     "       %s --map FILE BYTES\n       %s --seeds FOLDER\n       %s --dictionary FILE FOLDER\n",
                     argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    MakeGameFolder(folder);
    if (argc > 2) {
        const std::size_t size = std::stoull(argv[2]);
        WriteFile(folder / "sample.bin", VariedData(1, size));
    }
    return 0;
}
