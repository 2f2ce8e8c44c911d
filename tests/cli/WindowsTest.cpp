// What only Windows shows: the known folder for the settings, a file system
// that ignores letter case, names that only the long path form reaches, the
// read-only attribute, the program file's icon and manifest.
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

// The long form of an absolute path: no ordinary path reaches CON.txt,
// names ending in a dot or a space, or more than 260 characters.
std::wstring Long(const fs::path& absolute) { return L"\\\\?\\" + fs::path(absolute).make_preferred().native(); }

void WriteLong(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // Each folder on the way, in the long form too.
    fs::path at;
    for (const auto& part : path.parent_path()) {
        at /= part;
        if (at.has_relative_path()) ::CreateDirectoryW(Long(at).c_str(), nullptr);
    }
    HANDLE file = ::CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ::CloseHandle(file);
}

Bytes ReadLong(const fs::path& path) {
    HANDLE file = ::CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    Bytes bytes(::GetFileSize(file, nullptr));
    DWORD read = 0;
    ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    ::CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

TEST_F(CommandLine, DeviceNamesTrailingDotsAndLongPathsAreOrdinaryFiles) {
    UseGame();
    std::string deep;
    while (Utf8(_work / "tree" / deep).size() < 300) deep += "a-rather-long-folder-name/";
    struct Named {
        std::string name;
        const char* dictionary;
    };
    const std::vector<Named> names = {{"CON.txt", "zs.zsdic"}, {"nul.bcett.byml", "bcett.byml.zsdic"},
                                      {"aux", "zs.zsdic"},     {"COM1.pack", "pack.zsdic"},
                                      {"dot.", "zs.zsdic"},    {"space ", "zs.zsdic"},
                                      {"con.bin", "zs.zsdic"}, {deep + "x.bin", "zs.zsdic"}};
    std::vector<Bytes> data;
    for (std::size_t i = 0; i < names.size(); ++i) {
        data.push_back(SampleData(static_cast<std::uint32_t>(30 + i), 4000, static_cast<int>(i % 3)));
        WriteLong(_work / "tree" / names[i].name, data.back());
    }
    const auto batch = Run({"c", "tree"});
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_TRUE(batch.err.starts_with("Compressed 8 files: ")) << batch.err;
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(FirstDifference(ReadLong(_work / "tree" / (names[i].name + ".zs")),
                                  Compressed(data[i], names[i].dictionary)),
                  "")
            << names[i].name;

    const auto back = Run({"d", "tree", "-o", "back"});
    EXPECT_EQ(back.exitCode, 0) << back.err;
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(FirstDifference(ReadLong(_work / "back" / names[i].name), data[i]), "") << names[i].name;

    // Named alone on the command line, as a path relative to the working folder.
    for (const char* name : {"aux", "nul.bcett.byml", "COM1.pack"}) {
        const std::string relative = "back\\" + std::string(name);
        EXPECT_SUCCESS(Run({"c", relative, "-o", relative + ".again"}));
        EXPECT_EQ(FirstDifference(ReadLong(_work / "back" / (std::string(name) + ".again")),
                                  ReadLong(_work / "tree" / (std::string(name) + ".zs"))),
                  "")
            << name;
    }
}

// The attribute is refused before anything is made, also when another
// program holds the file open; nothing is left behind.
TEST_F(CommandLine, AReadOnlyDestinationIsRefusedAndLeftAlone) {
    UseGame();
    const fs::path destination = _work / "in.bin.zs";
    WriteFile(destination, "earlier");
    ASSERT_TRUE(::SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE held = ::CreateFileW(destination.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto result = Run({"c", "in.bin"});
    ::CloseHandle(held);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not write 'in.bin.zs': it is read-only"), std::string::npos) << result.err;
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{"in.bin", "in.bin.zs"}));
    EXPECT_EQ(ToText(ReadFile(destination)), "earlier");
    ::SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ProgramFile, CarriesItsApplicationManifest) {
    HMODULE program = ::LoadLibraryExW(fs::path(NIRK_PROGRAM).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    HRSRC resource = ::FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr) << "no manifest";
    const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(program, resource))),
                               ::SizeofResource(program, resource));
    ::FreeLibrary(program);
    for (const char* setting :
         {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
          "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>",
          "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>",
          "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""})
        EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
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
