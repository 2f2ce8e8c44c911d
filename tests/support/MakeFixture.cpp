// Writes a game folder with the test dictionaries, for the benchmark:
// <folder>/Pack/ZsDic.pack.zs and <folder>/dictionaries/*. With a size, also
// writes <folder>/sample.bin of that many varied bytes.
// With --seeds, writes the fuzz targets' seed inputs instead.
#include "Fixture.hpp"
#include "FuzzSeeds.hpp"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    using namespace Nirk::ZStdTool::Testing;
    if (argc == 3 && std::strcmp(argv[1], "--seeds") == 0) {
        Fuzz::WriteSeeds(argv[2]);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [SAMPLE-BYTES]\n       %s --seeds FOLDER\n", argv[0], argv[0]);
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
