/*
 * Tests the file dialog wrapper from filter text to returned path, without a real picker. A test
 * queues answers on the fake provider, waits for ShowDialog, then compares the returned paths and
 * the options recorded in Shown. Remembered folders belong to the class and not to a dialog
 * object, so an expected start folder depends on the key and on the picks made before. The filter
 * grammar and name filter tests need no window and call static functions directly.
 */
#include "DesktopFixture.hpp"
#include "Desktop/Toolkit/WidgetStorageProvider.hpp"
#include "Helpers/BrowserDialog/BrowserDialog.hpp"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace Nirk::ZStdTool::Testing {
namespace {

using Helpers::BrowserDialog;
using Helpers::BrowserMode;
using Toolkit::FilePickerFileType;

// Keys are class-wide for the whole run, so each test takes its own.
QString Key(const char* suffix = "") {
    // Two calls with the same suffix in one test give the same key, which is how a test reopens a
    // dialog with its history; different suffixes give separate histories.
    return QString(testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix;
}

template <typename T>
T Wait(QCoro::Task<T> task) {
    // Await rethrows what the task threw, so EXPECT_THROW can be put around a Wait call.
    return Await(std::move(task));
}

struct FilterCase {
    const char* name;
    // No value means no filter and parses to an empty list, while an empty string is malformed and
    // throws.
    std::optional<QString> filter;
    QList<FilePickerFileType> types;
};

class FilterGrammar : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterGrammar, Parses) { EXPECT_EQ(BrowserDialog::LoadFileBrowserFilter(GetParam().filter), GetParam().types); }

// Groups split at '|', a group's name ends at its first ':' and its patterns split at ';'. So
// "Yaml:*.yml;*.yaml:ignored;x" keeps *.yml and *.yaml and loses everything from the second colon
// on, while "A:*.a;" yields *.a and an empty pattern. The name of a case becomes part of the test
// name, so it must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilterGrammar,
    testing::Values(FilterCase{"None", std::nullopt, {}},
                    FilterCase{
                        "TwoGroups", "zStd Files:*.zs|Any File:*.*", {{"zStd Files", {"*.zs"}}, {"Any File", {"*.*"}}}},
                    FilterCase{"LoneStar", "Raw File:*|Any File:*.*", {{"Raw File", {"*"}}, {"Any File", {"*.*"}}}},
                    FilterCase{"SecondColonDropsRest", "Yaml:*.yml;*.yaml:ignored;x", {{"Yaml", {"*.yml", "*.yaml"}}}},
                    FilterCase{"TrailingSemicolon", "A:*.a;", {{"A", {"*.a", ""}}}},
                    FilterCase{"BlanksKept", " A : *.a ; *.b", {{" A ", {" *.a ", " *.b"}}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(FilterGrammar, GroupWithoutColonFailsWithTheWholeString) {
    // The middle filter has one good group, but its trailing '|' opens an empty second one without
    // a colon; the message must still quote the whole string, not just that group.
    for (const QString filter : {"", "Any File:*.*|", "Yaml Files"}) {
        try {
            BrowserDialog::LoadFileBrowserFilter(filter);
            ADD_FAILURE() << filter.toStdString();
        } catch (const Helpers::FormatError& e) {
            EXPECT_EQ(std::string(e.what()), "Could not parse filter arguments '" + filter.toStdString() +
                                                 "'.\nExample: \"Yaml Files:*.yml;*.yaml|All Files:*.*\".");
        }
    }
}

class BrowserDialogTest : public testing::Test {
protected:
    DesktopWindow _window;
    FakeStorageProvider& Pickers() { return _window.Pickers(); }

    template <typename Options>
    const Options& Last() {
        // Needs at least one picker shown, and std::get throws if the latest was of another kind.
        // The reference points into the Shown vector, so it holds only until the next picker is
        // recorded.
        return std::get<Options>(Pickers().Shown.back());
    }
};

TEST_F(BrowserDialogTest, PassesTitleStartFolderFilterAndSuggestedName) {
    Pickers().AnswerPath("/games/a/x.bin");
    BrowserDialog save(BrowserMode::SaveFile, "Save It", "Raw File:*|Any File:*.*", "x.bin", Key());
    EXPECT_EQ(Wait(save.ShowDialog()), QString("/games/a/x.bin"));
    const auto& options = Last<Toolkit::FilePickerSaveOptions>();
    EXPECT_EQ(options.Title, "Save It");
    EXPECT_FALSE(options.SuggestedStartLocation) << "a new key has no start folder";
    EXPECT_EQ(options.SuggestedFileName, "x.bin");
    EXPECT_EQ(options.FileTypeChoices, (QList<FilePickerFileType>{{"Raw File", {"*"}}, {"Any File", {"*.*"}}}));

    Pickers().AnswerPath("/games/b/y.bin");
    // The fake records the options before it answers, so the start folder seen here is /games/a
    // from the first pick, not /games/b from this one.
    EXPECT_TRUE(Wait(BrowserDialog(BrowserMode::SaveFile, "Again", std::nullopt, std::nullopt, Key()).ShowDialog()));
    EXPECT_EQ(Last<Toolkit::FilePickerSaveOptions>().SuggestedStartLocation, QUrl::fromLocalFile("/games/a"));
}

TEST_F(BrowserDialogTest, DefaultFolderServesOnlyUntilTheKeyRemembersOne) {
    const QString key = Key("-default");
    // Each call builds a new dialog, so what carries over to the second call is the memory kept
    // under the key, not the object.
    auto show = [&](const char* answer) {
        BrowserDialog save(BrowserMode::SaveFile, "Save", std::nullopt, "x.bin", key);
        save.SetDefaultDirectory(QUrl::fromLocalFile("/input/folder"));
        Pickers().AnswerPath(answer);
        Wait(save.ShowDialog());
        return Last<Toolkit::FilePickerSaveOptions>().SuggestedStartLocation;
    };
    EXPECT_EQ(show("/chosen/x.bin"), QUrl::fromLocalFile("/input/folder"));
    EXPECT_EQ(show("/chosen/x.bin"), QUrl::fromLocalFile("/chosen"));
}

TEST(WidgetPickers, NameFiltersKeepEveryEntryAndShowNamesWithoutADot) {
    const auto filters = Toolkit::WidgetStorageProvider::NameFilters(
        BrowserDialog::LoadFileBrowserFilter(QString("zStd Files:*.zs|Any File:*.*")));
#ifdef _WIN32
    EXPECT_EQ(filters, (QStringList{"zStd Files (*.zs)", "Any File (*.*)"}));
#else
    // Outside Windows *.* becomes *, as it would otherwise hide names without a dot; the a*.*
    // below is kept as written.
    EXPECT_EQ(filters, (QStringList{"zStd Files (*.zs)", "Any File (*)"}));
#endif
    EXPECT_EQ(Toolkit::WidgetStorageProvider::NameFilters({{"Raw File", {"*.byml", "a*.*"}}}),
              (QStringList{"Raw File (*.byml a*.*)"}));
}

TEST_F(BrowserDialogTest, DefaultTitlesComeFromTheMode) {
    for (auto [mode, title] :
         {std::pair{BrowserMode::OpenFile, "Open File"}, std::pair{BrowserMode::OpenFolder, "Open Folder"},
          std::pair{BrowserMode::SaveFile, "Save File"}}) {
        Pickers().Cancel();
        EXPECT_FALSE(Wait(BrowserDialog(mode).ShowDialog()));
        std::visit([&](const auto& options) { EXPECT_EQ(options.Title, title); }, Pickers().Shown.back());
    }
    Pickers().Cancel();
    Wait(BrowserDialog(BrowserMode::OpenFile, QString("")).ShowDialog());
    EXPECT_EQ(Last<Toolkit::FilePickerOpenOptions>().Title, "") << "only a missing title is replaced";
}

TEST_F(BrowserDialogTest, KeysRememberTheirOwnSide) {
    const QString save = Key("-save"), load = Key("-load"), folder = Key("-folder");
    Pickers().AnswerPath("/in/x.zs");
    Wait(BrowserDialog(BrowserMode::OpenFile, std::nullopt, std::nullopt, std::nullopt, load).ShowDialog());
    Pickers().AnswerPath("/out/y");
    Wait(BrowserDialog(BrowserMode::SaveFile, std::nullopt, std::nullopt, std::nullopt, save).ShowDialog());

    // Asks a fresh dialog object without showing it, so a lookup needs no queued answer.
    auto startOf = [&](BrowserMode mode, const QString& key) {
        return BrowserDialog(mode, std::nullopt, std::nullopt, std::nullopt, key).GetLastDirectory();
    };
    EXPECT_EQ(startOf(BrowserMode::SaveFile, save), QUrl::fromLocalFile("/out"));
    EXPECT_EQ(startOf(BrowserMode::OpenFile, load), QUrl::fromLocalFile("/in"));
    // One memory per key, whatever the mode: the open side of "save" was never set.
    EXPECT_EQ(startOf(BrowserMode::OpenFolder, save), std::nullopt);
    // The class-wide folders follow the latest pick of each side, and only
    // pickers without a key start from them.
    EXPECT_EQ(BrowserDialog::LastOpenDirectory(), QUrl::fromLocalFile("/in"));
    EXPECT_EQ(BrowserDialog::LastSaveDirectory(), QUrl::fromLocalFile("/out"));
    EXPECT_EQ(startOf(BrowserMode::OpenFile, folder), std::nullopt);
    EXPECT_EQ(BrowserDialog(BrowserMode::SaveFile).GetLastDirectory(), QUrl::fromLocalFile("/out"));

    // A folder pick remembers the folder itself; several files, the last one's folder.
    Pickers().Answer({QUrl::fromLocalFile("/picked/folder")});
    Wait(BrowserDialog(BrowserMode::OpenFolder, std::nullopt, std::nullopt, std::nullopt, folder).ShowDialog());
    EXPECT_EQ(startOf(BrowserMode::OpenFolder, folder), QUrl::fromLocalFile("/picked/folder"));
    Pickers().Answer({QUrl::fromLocalFile("/a/1"), QUrl::fromLocalFile("/b/2")});
    const auto both =
        Wait(BrowserDialog(BrowserMode::OpenFile, std::nullopt, std::nullopt, std::nullopt, load).ShowDialog(true));
    EXPECT_EQ(both, (QStringList{"/a/1", "/b/2"}));
    EXPECT_TRUE(Last<Toolkit::FilePickerOpenOptions>().AllowMultiple);
    EXPECT_EQ(startOf(BrowserMode::OpenFile, load), QUrl::fromLocalFile("/b"));

    // Building another object with an existing key keeps its history; cancelling changes nothing.
    Pickers().Cancel();
    EXPECT_FALSE(
        Wait(BrowserDialog(BrowserMode::SaveFile, std::nullopt, std::nullopt, std::nullopt, save).ShowDialog()));
    EXPECT_EQ(startOf(BrowserMode::SaveFile, save), QUrl::fromLocalFile("/out"));
    EXPECT_EQ(BrowserDialog::LastSaveDirectory(), QUrl::fromLocalFile("/out"));
}

TEST_F(BrowserDialogTest, SingleResultFormUsesSingleSelection) {
    Pickers().Answer({QUrl::fromLocalFile("/a/1"), QUrl::fromLocalFile("/a/2")});
    // The answer holds two URLs though one was asked for; the single form returns the first, /a/1.
    EXPECT_EQ(Wait(BrowserDialog(BrowserMode::OpenFile).ShowDialog()), QString("/a/1"));
    EXPECT_FALSE(Last<Toolkit::FilePickerOpenOptions>().AllowMultiple);
}

TEST_F(BrowserDialogTest, MalformedFilterFailsBeforeShowingExceptForFolders) {
    // No answer is queued: if the dialog got as far as a picker, the fake would throw logic_error
    // instead of the expected FormatError.
    EXPECT_THROW(Wait(BrowserDialog(BrowserMode::OpenFile, std::nullopt, "bad").ShowDialog()), Helpers::FormatError);
    EXPECT_TRUE(Pickers().Shown.empty());
    Pickers().Cancel();
    // In folder mode the same bad filter raises no error, so a picker is shown and needs the
    // cancel queued above.
    EXPECT_FALSE(Wait(BrowserDialog(BrowserMode::OpenFolder, std::nullopt, "bad").ShowDialog()));
    EXPECT_EQ(Pickers().Shown.size(), 1u);
}

TEST_F(BrowserDialogTest, UnknownModeIsNotImplemented) {
    // The failure has to come out through the task and before a picker opens, so no answer is
    // queued here either.
    EXPECT_THROW(Wait(BrowserDialog(static_cast<BrowserMode>(7)).ShowDialog()), Helpers::NotImplementedError);
    EXPECT_TRUE(Pickers().Shown.empty());
}

TEST_F(BrowserDialogTest, LocalPathsAreDecoded) {
    Pickers().Answer({QUrl("file:///games/with%20space/%C3%A9.zs")});
    // %20 decodes to a blank and the UTF-8 bytes %C3%A9 to the one character U+00E9.
    EXPECT_EQ(Wait(BrowserDialog(BrowserMode::OpenFile).ShowDialog()), QString("/games/with space/\u00e9.zs"));
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
