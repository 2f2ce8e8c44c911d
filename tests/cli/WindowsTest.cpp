// What only Windows shows: the known folder for the settings, a file system
// that ignores letter case, the program file's icon.
#include "CommandLineFixture.hpp"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

fs::path KnownLocalAppData() {
    PWSTR folder = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) {
        ::CoTaskMemFree(folder);
        throw std::runtime_error("no LocalAppData folder");
    }
    fs::path path(folder);
    ::CoTaskMemFree(folder);
    return path;
}

// The real folder is touched only in a profile made for the test run
// (scripts/test --windows makes a Wine prefix of its own).
TEST_F(CommandLine, WithoutTheOverrideFirstRunCreatesSettingsInLocalAppData) {
    if (!std::getenv("NIRK_TEST_PRIVATE_PROFILE")) GTEST_SKIP() << "would write this user's own settings file";
    const fs::path folder = KnownLocalAppData() / "Nirk";
    fs::remove_all(folder);
    MakeGameFolder(_work);
    EXPECT_SUCCESS(RunChild(NIRK_PROGRAM, {"c", "in.bin"}, {.workingFolder = _work}));
    EXPECT_EQ(ToText(ReadFile(folder / "config.json")), R"({"GamePath":""})");
    EXPECT_EQ(FirstDifference(ReadFile(_work / "in.bin.zs"), Compressed(_input)), "");
    fs::remove_all(folder);
}

TEST_F(CommandLine, NamesDifferingInLetterCaseOnlyAreOneFile) {
    UseGame();
    WriteFile(_work / "a.zs", Compressed(_input));
    // "A.ZS" names the file a.zs; the dictionary and the direction still go by the name as typed.
    EXPECT_SUCCESS(Run({"d", "A.ZS"}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / "a"), _input), "");
    EXPECT_SUCCESS(Run({"A.ZS"}));
    EXPECT_EQ(FirstDifference(ReadFile(_work / "a.zs.zs"), Compressed(Compressed(_input))), "");
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{"in.bin", "a.zs", "A", "A.ZS.zs"}));
}

// The part that an .ico file's directory and an icon group resource share.
struct IconEntry {
    std::uint8_t width, height, colours, reserved;
    std::uint16_t planes, bits;
    std::uint32_t bytes;
};
static_assert(sizeof(IconEntry) == 12);

std::vector<IconEntry> Entries(const std::uint8_t* directory, std::size_t entrySize) {
    const std::uint16_t count = static_cast<std::uint16_t>(directory[4] | directory[5] << 8);
    std::vector<IconEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) std::memcpy(&entries[i], directory + 6 + i * entrySize, sizeof(IconEntry));
    return entries;
}

TEST(ProgramFile, CarriesTheIconWithAllItsImages) {
    const Bytes ico = ReadFile(NIRK_ICON);
    const auto expected = Entries(ico.data(), 16);
    ASSERT_EQ(expected.size(), 6u);

    HMODULE program = ::LoadLibraryExW(fs::path(NIRK_PROGRAM).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    // The shell shows the first icon group.
    HRSRC group = nullptr;
    ::EnumResourceNamesA(
        program, RT_GROUP_ICON,
        [](HMODULE module, LPCSTR type, LPSTR name, LONG_PTR found) -> BOOL {
            *reinterpret_cast<HRSRC*>(found) = ::FindResourceA(module, name, type);
            return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&group));
    ASSERT_NE(group, nullptr) << "no icon group";
    const auto* directory = static_cast<const std::uint8_t*>(::LockResource(::LoadResource(program, group)));
    const auto actual = Entries(directory, 14);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].width, expected[i].width) << i;
        EXPECT_EQ(actual[i].height, expected[i].height) << i;
        EXPECT_EQ(actual[i].bits, expected[i].bits) << i;
        EXPECT_EQ(actual[i].bytes, expected[i].bytes) << i;
        // Each image is a resource of its own, of the size the directory gives.
        const std::uint16_t id =
            static_cast<std::uint16_t>(directory[6 + i * 14 + 12] | directory[6 + i * 14 + 13] << 8);
        HRSRC image = ::FindResourceA(program, MAKEINTRESOURCEA(id), RT_ICON);
        ASSERT_NE(image, nullptr) << i;
        EXPECT_EQ(::SizeofResource(program, image), expected[i].bytes) << i;
    }
    ::FreeLibrary(program);
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
