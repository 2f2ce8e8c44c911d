/*
 * Pins down how the settings document is parsed, written and kept on disk. Tables feed Parse with
 * documents to accept or refuse, the writer tests compare the text of ToJson and parse it back,
 * and the file tests run Load and Save in a temporary folder. An empty GamePath and one without a
 * value are different results, written as "" and null. Load writes defaults for a missing file or
 * a null document, but leaves a broken document as it is.
 */
#include "Fixture.hpp"
#include "Helpers/Error/Error.hpp"
#include "NirkConfig/NirkConfig.hpp"

#include <gtest/gtest.h>

namespace Nirk::ZStdTool::Testing {
namespace {

// The exact 15 bytes, without spaces or a line break; also what the writer has to give for an
// empty path.
const std::string DefaultDocument = R"({"GamePath":""})";

struct Accepted {
    const char* name;
    std::string document;
    // No value here means the document is accepted and its path is null.
    std::optional<std::string> gamePath;
};

class SettingsReaderAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(SettingsReaderAccepts, Document) {
    const auto config = NirkConfig::Parse(GetParam().document);
    // Stops before the dereference below if Parse gave no settings.
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->GamePath, GetParam().gamePath);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SettingsReaderAccepts,
    testing::Values(
        Accepted{"Compact", R"({"GamePath":"C:\\Games\\Nirk"})", "C:\\Games\\Nirk"},
        Accepted{"ByteOrderMark", "\xEF\xBB\xBF{\"GamePath\":\"g\"}", "g"},
        Accepted{"Whitespace", " \r\n\t{ \"GamePath\" : \"g\" }\n ", "g"},
        Accepted{"FurtherMembers", R"({"Other":[1,{"x":null}],"GamePath":"g","More":true})", "g"},
        Accepted{"NullPath", R"({"GamePath":null})", std::nullopt},
        Accepted{"Escapes", R"({"GamePath":"\u00E9\uD83D\uDE00\n"})", "\xC3\xA9\xF0\x9F\x98\x80\n"},
        // Deep enough to overflow the stack of a reader that recurses.
        Accepted{"DeeplyNestedOtherMember",
                 "{\"Other\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"GamePath\":\"g\"}", "g"}),
    [](const auto& test) { return std::string(test.param.name); });

struct Rejected {
    const char* name;
    std::string document;
};

class SettingsReaderRejects : public testing::TestWithParam<Rejected> {};

// Any exception will do here; the file tests check which type Load turns it into.
TEST_P(SettingsReaderRejects, Document) { EXPECT_ANY_THROW(NirkConfig::Parse(GetParam().document)); }

// Each row breaks one rule: the name matches by case, the path is a string or null, and comments,
// trailing commas and further text are refused. In InvalidUtf8, C3 opens a two-byte sequence that
// the quote cuts short. The 200000 unclosed brackets have to end in an exception, not in a stack
// overflow.
INSTANTIATE_TEST_SUITE_P(Documents, SettingsReaderRejects,
                         testing::Values(Rejected{"Empty", ""}, Rejected{"OnlyWhitespace", " \n\t "},
                                         Rejected{"NotJson", "GamePath=C:\\"}, Rejected{"Array", R"(["g"])"},
                                         Rejected{"String", R"("g")"}, Rejected{"Number", "12"},
                                         Rejected{"LowerCaseName", R"({"gamepath":"g"})"}, Rejected{"NoMember", "{}"},
                                         Rejected{"NumberPath", R"({"GamePath":3})"},
                                         Rejected{"ObjectPath", R"({"GamePath":{}})"},
                                         Rejected{"Comment", "{\"GamePath\":\"g\" /* c */}"},
                                         Rejected{"TrailingComma", R"({"GamePath":"g",})"},
                                         Rejected{"TextAfterValue", R"({"GamePath":"g"} x)"},
                                         Rejected{"InvalidUtf8", "{\"GamePath\":\"\xC3\"}"},
                                         Rejected{"DeeplyNestedUnclosed", std::string(200000, '[')}),
                         [](const auto& test) { return std::string(test.param.name); });

// A bare null gives an empty result instead of an error, unlike {"GamePath":null}, which gives
// settings whose path is null.
TEST(SettingsReader, NullDocumentMeansNoSettings) {
    EXPECT_FALSE(NirkConfig::Parse("null").has_value());
    EXPECT_FALSE(NirkConfig::Parse(" null\n").has_value());
}

struct Written {
    const char* name;
    std::optional<std::string> gamePath;
    std::string document;
};

class SettingsWriter : public testing::TestWithParam<Written> {};

TEST_P(SettingsWriter, EscapesAndReadsBack) {
    NirkConfig config;
    config.GamePath = GetParam().gamePath;
    EXPECT_EQ(config.ToJson(), GetParam().document);
    EXPECT_EQ(NirkConfig::Parse(config.ToJson())->GamePath, GetParam().gamePath);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SettingsWriter,
    testing::Values(
        Written{"Empty", "", DefaultDocument}, Written{"Null", std::nullopt, R"({"GamePath":null})"},
        Written{"Backslashes", "C:\\Games\\Nirk", R"({"GamePath":"C:\\Games\\Nirk"})"},
        Written{"ControlEscapes", "a\nb\rc\td\be\ff", R"({"GamePath":"a\nb\rc\td\be\ff"})"},
        Written{"HtmlSensitive", "\"&'+<>`", R"({"GamePath":"\u0022\u0026\u0027\u002B\u003C\u003E\u0060"})"},
        Written{"OtherControlsAndDelete", std::string("\x01\x1F\x7F", 3), R"({"GamePath":"\u0001\u001F\u007F"})"},
        Written{"NonAscii", "/home/j\xC3\xA9r\xC3\xB4me/\xE6\xB8\xB8",
                R"({"GamePath":"/home/j\u00E9r\u00F4me/\u6E38"})"},
        Written{"AboveBmp", "\xF0\x9F\x8E\xAE", R"({"GamePath":"\uD83C\uDFAE"})"},
        Written{"PlainPrintable", "~/g a-b_c.d!#$%()*,:;=?@[]^{|}",
                R"({"GamePath":"~/g a-b_c.d!#$%()*,:;=?@[]^{|}"})"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SettingsWriter, RefusesPathThatIsNotUtf8) {
    NirkConfig config;
    // The byte FF occurs in no valid UTF-8, so no escape could read back as this path.
    config.GamePath = "\xFF";
    EXPECT_THROW(config.ToJson(), SettingsError);
}

TEST(SettingsFile, FirstLoadCreatesFolderAndDefaultDocument) {
    TempFolder temp;
    // Neither the folder nor the file exists yet; Load has to create both.
    const auto file = temp / "Nirk" / "config.json";
    const auto config = NirkConfig::Load(file);
    EXPECT_EQ(config.GamePath, "");
    EXPECT_EQ(ToText(ReadFile(file)), DefaultDocument);
    // A byte-order mark or a closing line break would make the file longer.
    EXPECT_EQ(ReadFile(file).size(), 15u);
}

TEST(SettingsFile, NullDocumentIsReplacedByDefaults) {
    TempFolder temp;
    const auto file = temp / "config.json";
    WriteFile(file, "null");
    EXPECT_EQ(NirkConfig::Load(file).GamePath, "");
    EXPECT_EQ(ToText(ReadFile(file)), DefaultDocument);
}

TEST(SettingsFile, BrokenDocumentFailsNamingTheFileAndStaysUnchanged) {
    TempFolder temp;
    const auto file = temp / "config.json";
    // Empty and blank files count as broken, unlike a missing file, so they must not be filled
    // with defaults.
    for (const std::string broken : {"", "  ", R"({"gamepath":"x"})", R"({"GamePath":"x",})"}) {
        WriteFile(file, broken);
        try {
            (void)NirkConfig::Load(file);
            ADD_FAILURE() << "loaded '" << broken << "'";
        } catch (const SettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
            EXPECT_TRUE(e.Cause()) << "the reader's error is kept as the cause";
        }
        // A failed load may not write anything over the text it could not read.
        EXPECT_EQ(ToText(ReadFile(file)), broken);
    }
}

TEST(SettingsFile, OversizedFileIsRefusedUnread) {
    TempFolder temp;
    const auto file = temp / "config.json";
    WriteFile(file, R"({"GamePath":"g"})");
    // The file still begins with a valid document, and the message checked below shows that it is
    // the size that gets it refused.
    std::filesystem::resize_file(file, std::uint64_t{1} << 30); // sparse: padded with zero bytes
    try {
        (void)NirkConfig::Load(file);
        ADD_FAILURE() << "loaded";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("Could not read '" + file.string() + "': it is larger than"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(std::filesystem::file_size(file), std::uint64_t{1} << 30);
}

TEST(SettingsFile, SaveKeepsOnlyGamePath) {
    TempFolder temp;
    const auto file = temp / "config.json";
    // Load keeps only the path, so Theme is gone once Save writes the record over the file.
    WriteFile(file, R"({"Theme":"dark","GamePath":"C:\\g"})");
    auto config = NirkConfig::Load(file);
    EXPECT_EQ(config.GamePath, "C:\\g");
    config.Save(file);
    EXPECT_EQ(ToText(ReadFile(file)), R"({"GamePath":"C:\\g"})");
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
