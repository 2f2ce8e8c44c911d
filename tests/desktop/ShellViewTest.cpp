/*
 * Acts as a user of the real main window: clicks, keys and drops go in as Qt events, and the
 * outcome is read from the bound model, the named items, the dialogs and the disk. The fixture
 * binds a fresh model to the view, shows the window and sets it and the fake pickers as
 * process-wide state, which it clears after the test. A command goes on after the click that
 * started it, so tests queue the picker's answer first and then wait for a dialog or a state. The
 * settings test changes the shared configuration and puts it back at its end.
 */
#include "Desktop/App/DesktopApp.hpp"
#include "Desktop/Toolkit/TopLevel.hpp"
#include "DesktopFixture.hpp"
#include "Fixture.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"
#include "ViewLocator/ViewLocator.hpp"
#include "ViewModels/ShellViewModel.hpp"
#include "Views/ShellView.hpp"

#include <QDir>
#include <QMimeData>
#include <QtQuickTest/quicktest.h>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace Nirk::ZStdTool::ViewModels {
// A view model without a view, whose name holds "ViewModel" twice.
class TestViewModelViewModel : public Toolkit::ObservableObject {
    Q_OBJECT
};
} // namespace Nirk::ZStdTool::ViewModels

namespace Nirk::ZStdTool::Testing {
namespace {

using ViewModels::ShellViewModel;
using Views::ShellView;

QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The real main window over a fresh view model, with the fake pickers.
class ShellViewTest : public testing::Test {
protected:
    void SetUp() override {
        _view.SetDataContext(&_model);
        _view.Window()->show();
        // A failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(_view.Window()));
        Desktop::App::SetVisualRoot(_view.Window());
        Toolkit::TopLevel::SetStorageProvider(_pickers);
    }
    // Both setters are static, so what they hold would carry over into later tests, and the visual
    // root would point to a window that goes with the view.
    void TearDown() override {
        Toolkit::TopLevel::SetStorageProvider(nullptr);
        Desktop::App::SetVisualRoot(nullptr);
    }

    QQuickWindow* Window() { return _view.Window(); }
    // A missing item is recorded as a failure and returned as null, so that a test driven by a
    // table can go on with its next row.
    QQuickItem* Item(const char* name) {
        auto* item = Window()->findChild<QQuickItem*>(name);
        if (!item) ADD_FAILURE() << "no element " << name;
        return item;
    }
    // Mouse and drop events take window coordinates, so the middle is mapped from the item's own.
    // An item of 100 by 30 whose corner lies at (20, 40) gives (70, 55).
    QPoint CentreOf(QQuickItem* item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void Click(const char* name) { QTest::mouseClick(Window(), Qt::LeftButton, {}, CentreOf(Item(name))); }

    // A drop as the platform delivers it: enter, move, drop.
    void Drop(QQuickItem* target, QMimeData* data) { DropAt(target ? CentreOf(target) : QPoint(5, 5), data); }
    // Takes ownership of the data. The events hold only a pointer to it, and sendEvent returns
    // after delivery, so it can be deleted once the third event is through.
    void DropAt(QPoint point, QMimeData* data) {
        QDragEnterEvent enter(point, Qt::CopyAction, data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(Window(), &enter);
        QDragMoveEvent move(point, Qt::CopyAction, data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(Window(), &move);
        QDropEvent drop(point, Qt::CopyAction, data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(Window(), &drop);
        delete data;
    }
    // The caller owns the result; the tests hand it straight to Drop, which deletes it.
    static QMimeData* Files(const QList<QUrl>& urls) {
        auto* data = new QMimeData;
        data->setUrls(urls);
        return data;
    }

    QString CloseDialog(const char* title) { return Testing::CloseDialog(Window(), title); }

    // Declared ahead of the view that has it as data context, so it is destroyed after the view.
    ShellViewModel _model;
    ShellView _view;
    // Shared with the top level, and kept here so that tests can queue answers and look at the
    // options shown.
    std::shared_ptr<FakeStorageProvider> _pickers = std::make_shared<FakeStorageProvider>();
    TempFolder _temp;
};

struct Expected {
    const char* element;
    const char* property;
    // A variant, so that texts, numbers, flags and colours fit in one table.
    QVariant value;
};

TEST_F(ShellViewTest, ElementsCarryTheirTextsAndLook) {
    EXPECT_EQ(Window()->title(), "Nirk ZStd Tool");
    EXPECT_EQ(Window()->size(), QSize(580, 350));
    // The smallest size equals the starting size, so the width checks further down cover the
    // tightest layout.
    EXPECT_EQ(Window()->minimumSize(), QSize(580, 350));
    EXPECT_EQ(Window()->maximumSize(), QSize(650, 450));
    EXPECT_EQ(Window()->icon().availableSizes().size(), 6);
    EXPECT_EQ(_view.FileNameEntry, Item("FileNameEntry"));
    EXPECT_EQ(_view.FolderNameEntry, Item("FolderNameEntry"));

    // Taken from the theme in force and not written as a fixed colour, so the rows hold whichever
    // theme the run uses.
    const QColor line = Toolkit::TopLevel::Theme().color("ControlStrokeColorOnAccentDefault");
    for (const auto& [element, property, value] :
         std::vector<Expected>{{"Heading", "text", "Drenmoor zStd Tool"},
                               {"HeaderLine", "height", 1.0},
                               {"HeaderLine", "color", line},
                               {"BodyLine", "color", line},
                               {"FileNameEntry", "placeholderText", "File Path"},
                               {"FolderNameEntry", "placeholderText", "Folder Path"},
                               {"FileBrowseButton", "text", "&Browse"},
                               {"FolderBrowseButton", "text", "Br&owse"},
                               {"DecompressButton", "text", "&Decompress"},
                               {"CompressButton", "text", "&Compress"},
                               {"DecompressFolderButton", "text", "D&ecompress Folder"},
                               {"CompressFolderButton", "text", "Co&mpress Folder"},
                               {"RecursiveCheckBox", "text", "De/Compress Folder Recursively"},
                               {"RecursiveCheckBox", "checked", true},
                               {"SettingsButton", "text", "&Settings"},
                               {"BusyOverlay", "visible", false},
                               {"BusyOverlay", "opacity", 1.0},
                               {"BusyOverlayBackground", "color", QColor(0, 0, 0)},
                               {"ProcessingText", "text", "Processing Files . . . ."},
                               {"ProcessCountText", "text", "-/-"},
                               {"BusyProgress", "indeterminate", false}}) {
        auto* item = Item(element);
        if (!item) continue;
        EXPECT_EQ(item->property(property), value) << element << "." << property;
    }
    auto* heading = Item("Heading");
    EXPECT_EQ(heading->property("font").value<QFont>().pixelSize(), 22);
    EXPECT_EQ(heading->property("font").value<QFont>().weight(), QFont::Bold);
    // The overlay covers the whole client area, margin included.
    EXPECT_EQ(Item("BusyOverlay")->width(), Window()->width());
    EXPECT_EQ(Item("FileNameEntry")->mapToScene({0, 0}).x(), 20.0);

    // At the smallest size every text is whole: no control is narrower than it wants.
    QQuickTest::qWaitForPolish(Window());
    for (const char* name : {"FileBrowseButton", "FolderBrowseButton", "DecompressButton", "CompressButton",
                             "DecompressFolderButton", "CompressFolderButton", "RecursiveCheckBox", "SettingsButton"}) {
        auto* item = Item(name);
        // The implicit width is what the control wants, the width what the layout gave it; half a
        // pixel allows for rounding. The right edge must also keep the margin of 20, so in a
        // window 580 wide it may reach 560.5 at most.
        EXPECT_LE(item->implicitWidth(), item->width() + 0.5) << name;
        EXPECT_LE(item->mapToScene({item->width(), 0}).x(), Window()->width() - 20.0 + 0.5) << name;
    }
}

TEST_F(ShellViewTest, PathBoxesBindBothWaysKeystrokeByKeystroke) {
    Click("FileNameEntry");
    QString typed;
    // Checked after every key, so a binding that passes the text on only when editing ends would
    // fail at the first letter.
    for (QChar c : Q(_temp / "a.zs")) {
        QTest::keyClick(Window(), c.toLatin1());
        typed += c;
        EXPECT_EQ(_model.FilePath(), typed);
    }
    EXPECT_FALSE(Item("DecompressButton")->isEnabled());
    WriteFile(_temp / "a.zs", "x");
    // Creating the file changes no flag by itself. Taking off the last letter and typing it again
    // sets the path anew, and that is when the disk is looked at.
    QTest::keyClick(Window(), Qt::Key_Backspace);
    QTest::keyClick(Window(), 's');
    EXPECT_TRUE(Item("DecompressButton")->isEnabled()) << "the flags follow each keystroke";
    EXPECT_FALSE(Item("CompressButton")->isEnabled());

    _model.SetFolderPath(Q(_temp.Path()));
    EXPECT_EQ(Item("FolderNameEntry")->property("text").toString(), Q(_temp.Path()));
    EXPECT_TRUE(Item("DecompressFolderButton")->isEnabled());
    EXPECT_TRUE(Item("CompressFolderButton")->isEnabled());

    // The box starts ticked, so one click clears it. Setting the model afterwards must tick it
    // again, which shows that the click did not break the binding.
    Click("RecursiveCheckBox");
    EXPECT_FALSE(_model.DecompressRecursive());
    _model.SetDecompressRecursive(true);
    EXPECT_TRUE(Item("RecursiveCheckBox")->property("checked").toBool());
}

TEST_F(ShellViewTest, DropsFillOnlyThePathBoxes) {
    WriteFile(_temp / "one.zs", "x");
    WriteFile(_temp / "two.bin", "y");
    auto* file = Item("FileNameEntry");
    auto* folder = Item("FolderNameEntry");

    Drop(file, Files({QUrl::fromLocalFile(Q(_temp / "one.zs"))}));
    EXPECT_EQ(_model.FilePath(), Q(_temp / "one.zs"));
    EXPECT_TRUE(_model.CanDecompress());
    // Two files and a folder count as three in the notice, which points to the folder box instead
    // of picking one of them.
    Drop(file, Files({QUrl::fromLocalFile(Q(_temp / "two.bin")), QUrl::fromLocalFile(Q(_temp / "one.zs")),
                      QUrl::fromLocalFile(Q(_temp.Path()))}));
    const QString refused = CloseDialog("Notice");
    EXPECT_TRUE(refused.startsWith("3 files were dropped")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("folder box")) << refused.toStdString();
    EXPECT_EQ(_model.FilePath(), Q(_temp / "one.zs")) << "several files leave the box as it was";

    // A folder is accepted as text in the file box, but it enables neither file command.
    Drop(file, Files({QUrl::fromLocalFile(Q(_temp.Path()))}));
    EXPECT_EQ(_model.FilePath(), Q(_temp.Path()));
    EXPECT_FALSE(_model.CanDecompress());
    EXPECT_FALSE(_model.CanCompress());

    Drop(folder, Files({QUrl::fromLocalFile(Q(_temp / "two.bin"))}));
    EXPECT_EQ(_model.FolderPath(), QDir::toNativeSeparators(Q(_temp.Path()))) << "a file stands for its folder";
    EXPECT_TRUE(_model.CanDecompressFolder());

    // On the heap, because Drop deletes what it is given.
    auto* text = new QMimeData;
    text->setText("just text");
    Drop(folder, text);
    EXPECT_EQ(_model.FolderPath(), "") << "a drop without file items empties the box";

    Drop(Item("Heading"), Files({QUrl::fromLocalFile(Q(_temp / "two.bin"))}));
    EXPECT_EQ(_model.FilePath(), Q(_temp.Path())) << "nothing else takes drops";

    // Starting the loading state alone brings up the overlay; no batch is needed to test what it
    // blocks.
    _model.StartLoading();
    Drop(file, Files({QUrl::fromLocalFile(Q(_temp / "two.bin"))}));
    EXPECT_EQ(_model.FilePath(), Q(_temp.Path())) << "the overlay refuses drops";
    Click("FileBrowseButton");
    EXPECT_TRUE(_pickers->Shown.empty()) << "the overlay takes the pointer";
    _model.StopLoading();
}

// Three packed files in a tree, made by the batch itself.
void MakeTree(const std::filesystem::path& raw, const std::filesystem::path& packed) {
    // One name without an extension, one with ".pack" and one with ".bcett.byml", two of them in a
    // sub-folder, so names and recursion are both covered.
    for (const char* name : {"a", "sub/b.pack", "sub/c.bcett.byml"}) WriteFile(raw / name, SampleData(7, 4000));
    // The packed tree keeps the folders and adds ".zs" to the names: "sub/b.pack" becomes
    // "sub/b.pack.zs".
    Helpers::ZStdHelper::CompressFolder(raw, packed, true);
}

TEST_F(ShellViewTest, FolderCommandShowsCountsThenNotice) {
    MakeTree(_temp / "raw", _temp / "in");
    // Does not end in ".zs", so it is left out of the total, which stays 3, and is reported in the
    // notice's second line.
    WriteFile(_temp / "in" / "sub" / "notes.txt", "not a frame");
    std::filesystem::create_directories(_temp / "out");
    _model.SetFolderPath(Q(_temp / "in"));
    QStringList counts;
    // Connected before the click, so that the first change, "-/3", is not missed.
    QObject::connect(&_model, &ShellViewModel::ProcessCountChanged, [&] { counts << _model.ProcessCount(); });
    _pickers->AnswerPath(Q(_temp / "out"));

    Click("DecompressFolderButton");
    EXPECT_EQ(CloseDialog("Notice"), "Folder Decompressed to '" + Q(_temp / "out") +
                                         "'\n3 files decompressed. 1 file not ending in .zs left out.");
    EXPECT_TRUE(WaitUntil([&] { return !_model.IsLoading(); }));
    EXPECT_EQ(counts, (QStringList{"-/3", "1/3", "2/3", "3/3", "-/-"}));
    EXPECT_EQ(std::get<Toolkit::FolderPickerOpenOptions>(_pickers->Shown.back()).Title, "Output Folder");
    for (const char* name : {"a", "sub/b.pack", "sub/c.bcett.byml"})
        EXPECT_EQ(FirstDifference(ReadFile(_temp / "out" / name), ReadFile(_temp / "raw" / name)), "") << name;

    // Not recursive, the other direction: only the folder's own files.
    _model.SetDecompressRecursive(false);
    // This tree has "a" at its top and two files under "sub", hence one file compressed and two
    // left out.
    _model.SetFolderPath(Q(_temp / "raw"));
    _pickers->AnswerPath(Q(_temp / "out"));
    Click("CompressFolderButton");
    EXPECT_EQ(CloseDialog("Notice"),
              "Folder compressed to '" + Q(_temp / "out") +
                  "'\n1 file compressed. 2 files in sub-folders left out: \"De/Compress Folder Recursively\" is not ticked.");
    EXPECT_TRUE(std::filesystem::exists(_temp / "out" / "a.zs"));
    // The "sub" folder is there from the first run, so it is the file that has to be checked.
    EXPECT_FALSE(std::filesystem::exists(_temp / "out" / "sub" / "b.pack.zs"));
}

TEST_F(ShellViewTest, FolderCommandFailureShowsErrorAndKeepsEarlierOutputs) {
    MakeTree(_temp / "raw", _temp / "in");
    // Replaces a good frame under the same name, so the total is still 3 and the batch fails at
    // this file only.
    WriteFile(_temp / "in" / "sub" / "b.pack.zs", "damaged");
    std::filesystem::create_directories(_temp / "out");
    _model.SetFolderPath(Q(_temp / "in"));
    _pickers->AnswerPath(Q(_temp / "out"));

    Click("DecompressFolderButton");
    QObject* dialog = WaitForDialog(Window());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(Item("BusyOverlay")->isVisible());
    // Read while the error dialog is up, because closing it resets the count to "-/-".
    const QString reached = _model.ProcessCount();
    const QString text = CloseDialog("Unhandled Exception");
    EXPECT_TRUE(text.contains("b.pack.zs")) << text.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return !Item("BusyOverlay")->isVisible(); }));
    EXPECT_EQ(_model.ProcessCount(), "-/-");

    // Whatever the listing order: the files done before the damaged one stay.
    int written = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(_temp / "out"))
        written += entry.is_regular_file();
    // The count reached must match the files on disk: with two written before the failure it reads
    // "2/3".
    EXPECT_EQ(reached, QString::number(written) + "/3");
    EXPECT_FALSE(std::filesystem::exists(_temp / "out" / "sub" / "b.pack"));
}

TEST_F(ShellViewTest, CancelledOutputFolderPickerDoesNothing) {
    _model.SetFolderPath(Q(_temp.Path()));
    QSignalSpy loading(&_model, &ShellViewModel::IsLoadingChanged);
    // Answers are used in the order of the clicks. Decompress gets a cancelled picker and compress
    // a folder that does not exist; both have to end before loading starts.
    _pickers->Cancel();
    _pickers->AnswerPath(Q(_temp / "not-a-folder"));
    Click("DecompressFolderButton");
    Click("CompressFolderButton");
    QTest::qWait(200);
    // Both pickers were shown, so the commands did start and ended on their answers.
    EXPECT_EQ(_pickers->Shown.size(), 2u);
    EXPECT_EQ(loading.count(), 0);
    EXPECT_EQ(WaitForDialog(Window(), 200), nullptr);
}

// Closing the window while a batch runs asks first: Keep working lets it
// end with its notice; Stop ends it early and asks the window to close.
TEST_F(ShellViewTest, ClosingDuringABatchAsksFirst) {
    // Enough to compress that the batch still runs when the window asks.
    for (int i = 0; i < 8; ++i) WriteFile(_temp / "raw" / ("f" + std::to_string(i)), SampleData(i, 1 << 18));
    _model.SetFolderPath(Q(_temp / "raw"));
    // Spans both rounds. The round that keeps working comes first and must leave it at 0, so the 1
    // in the second round belongs to Stop.
    QSignalSpy closing(&_model, &ShellViewModel::CloseRequested);
    // The secondary button is Keep working, the primary one is Stop.
    for (const char* answer : {"SecondaryButton", "PrimaryButton"}) {
        const auto out = _temp / (std::string("out-") + answer);
        std::filesystem::create_directories(out);
        _pickers->AnswerPath(Q(out));
        Click("CompressFolderButton");
        // The close question depends on a running batch, so the test waits until there is one that
        // can be cancelled.
        ASSERT_TRUE(WaitUntil([&] { return _model.CanCancel(); }));
        EXPECT_FALSE(_model.RequestClose()) << "a running batch keeps the window";
        // Asked again while the question is open, the model refuses once more and must not open a
        // second dialog, which would be in the way of the notice expected next.
        EXPECT_FALSE(_model.RequestClose()) << "asked once";
        EXPECT_EQ(Testing::CloseDialog(Window(), "Stop the batch and close?", answer), QString(
            "The files written so far are kept; the files being written now are finished first."));
        if (std::string(answer) == "SecondaryButton") {
            EXPECT_EQ(CloseDialog("Notice"), "Folder compressed to '" + Q(out) + "'\n8 files compressed.");
            EXPECT_EQ(closing.count(), 0);
        } else {
            // The earlier requests were refused, so the model has to ask for the close itself, by
            // signal, once the batch has stopped.
            EXPECT_TRUE(WaitUntil([&] { return closing.count() == 1; }));
            EXPECT_EQ(WaitForDialog(Window(), 200), nullptr) << "no notice when closing";
        }
        EXPECT_TRUE(WaitUntil([&] { return !_model.IsLoading(); }));
        EXPECT_TRUE(_model.RequestClose()) << "without a batch the window closes at once";
    }
}

TEST_F(ShellViewTest, SettingsDialogSavesOnlyOnSave) {
    auto& config = App::Config();
    // The configuration and its file are shared by the whole run, so the old value is kept here
    // and written back at the end.
    const auto original = config.GamePath;
    const auto file = NirkConfig::SettingsPath();
    const Bytes before = ReadFile(file);

    // Opens the dialog, replaces the path, presses the given button and returns the text the box
    // showed at first. If no dialog comes, the text returned makes the caller's comparison fail.
    auto edit = [&](const QString& text, const char* button) {
        Click("SettingsButton");
        QObject* dialog = WaitForDialog(Window());
        if (!dialog) return QString("no dialog");
        EXPECT_EQ(DialogTitle(dialog), "Settings");
        auto* box = dialog->findChild<QQuickItem*>("GamePathBox");
        const QString shown = box->property("text").toString();
        EXPECT_EQ(box->property("placeholderText").toString(), "Game Path");
        box->forceActiveFocus();
        // Selects the old text, so that the first key typed replaces all of it.
        QTest::keyClick(Window(), Qt::Key_A, Qt::ControlModifier);
        for (QChar c : text) QTest::keyClick(Window(), c.toLatin1());
        EXPECT_EQ(box->property("text").toString(), text);
        PressButton(Window(), dialog, button);
        EXPECT_TRUE(WaitUntil([&] { return !dialog->property("visible").toBool(); }));
        return shown;
    };

    EXPECT_EQ(edit(" /elsewhere ", "SecondaryButton"), QString::fromStdString(original.value_or("")));
    EXPECT_EQ(config.GamePath, original);
    EXPECT_EQ(FirstDifference(ReadFile(file), before), "") << "Cancel writes nothing";

    // The box shows the original path again, so the text cancelled before was not kept anywhere.
    EXPECT_EQ(edit(" /new\\path ", "PrimaryButton"), QString::fromStdString(original.value_or("")));
    EXPECT_TRUE(WaitUntil([&] { return config.GamePath == " /new\\path "; })) << "stored exactly, blanks included";
    // The path holds a single backslash, which JSON writes as two; in the raw literal both can be
    // seen.
    EXPECT_EQ(ToText(ReadFile(file)), R"({"GamePath":" /new\\path "})");

    config.GamePath = original;
    config.Save();
}

TEST_F(ShellViewTest, SettingsBrowseFillsTheBoxAndTellsWhetherTheArchiveIsThere) {
    MakeGameFolder(_temp / "game");
    std::filesystem::create_directories(_temp / "empty");
    Click("SettingsButton");
    QObject* dialog = WaitForDialog(Window());
    ASSERT_NE(dialog, nullptr);
    auto* box = dialog->findChild<QQuickItem*>("GamePathBox");
    auto* status = dialog->findChild<QQuickItem*>("ArchiveStatus");
    auto* browse = dialog->findChild<QQuickItem*>("GamePathBrowseButton");
    ASSERT_TRUE(box && status && browse);
    for (const auto& [folder, line] : {std::pair{_temp / "game", "Pack/ZsDic.pack.zs found in this folder."},
                                       std::pair{_temp / "empty", "Pack/ZsDic.pack.zs is not in this folder."}}) {
        _pickers->AnswerPath(Q(folder));
        // The click point comes from the layout, and the status line of the round before may have
        // changed it, so the layout has to settle first.
        QQuickTest::qWaitForPolish(Window());
        QTest::mouseClick(Window(), Qt::LeftButton, {}, CentreOf(browse));
        // The picker answers after the click has returned, so the box is waited for before the
        // status line is read.
        EXPECT_TRUE(WaitUntil([&] { return box->property("text").toString() == Q(folder); }));
        EXPECT_EQ(status->property("text").toString(), line);
        EXPECT_EQ(std::get<Toolkit::FolderPickerOpenOptions>(_pickers->Shown.back()).Title, "Game Folder");
    }
    box->forceActiveFocus();
    QTest::keyClick(Window(), Qt::Key_A, Qt::ControlModifier);
    // A relative path gets a message of its own, not the one for a missing archive. The status
    // follows the typing, without a button press.
    for (char c : std::string("games")) QTest::keyClick(Window(), c);
    EXPECT_EQ(status->property("text").toString(), "Not a full path: give the game folder from the root of the drive.");
    // Leaves through Cancel, so the shared configuration keeps its path.
    PressButton(Window(), dialog, "SecondaryButton");
    EXPECT_TRUE(WaitUntil([&] { return !dialog->property("visible").toBool(); }));
}

TEST_F(ShellViewTest, KeysBeneathTheOverlayReachNothing) {
    _model.SetFolderPath(Q(_temp.Path()));
    // The box has to hold the focus first, or the check that the overlay takes it away would prove
    // nothing.
    Item("FileNameEntry")->forceActiveFocus();
    _model.StartLoading();
    EXPECT_FALSE(Item("FileNameEntry")->hasActiveFocus());
    // Tab and Backtab try to move the focus, Space and Return to press a button, Escape to close
    // something and the letter to type into a box.
    for (auto key : {Qt::Key_Tab, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Return, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space,
                     Qt::Key_Backtab, Qt::Key_Escape, Qt::Key_A})
        QTest::keyClick(Window(), key);
    // And commands that get there all the same do not start.
    _model.Browse(QString("File"));
    _model.DecompressFolder();
    QTest::qWait(100);
    // No answer was queued, so a picker that opened after all would be seen here.
    EXPECT_TRUE(_pickers->Shown.empty());
    EXPECT_EQ(_model.FilePath(), "");
    EXPECT_TRUE(_model.IsLoading());
    // The box that had the focus before loading gets it back, so typing can go on where it
    // stopped.
    _model.StopLoading();
    EXPECT_TRUE(WaitUntil([&] { return Item("FileNameEntry")->hasActiveFocus(); })) << "the keyboard comes back";
}

TEST_F(ShellViewTest, ViewLookupRewritesEveryViewModel) {
    ViewLocator locator;
    ViewLocator::RegisterView("Nirk::ZStdTool::Views::ShellView", [] { return new ShellView(); });
    QQuickItem item;
    EXPECT_TRUE(locator.Match(QVariant::fromValue(&_model)));
    // Only a view model matches: a text, a plain item and an empty variant are all refused.
    EXPECT_FALSE(locator.Match(QVariant(QString("text"))));
    EXPECT_FALSE(locator.Match(QVariant::fromValue(&item)));
    EXPECT_FALSE(locator.Match(QVariant()));

    // The caller owns what Build returns, hence the unique_ptr.
    std::unique_ptr<QObject> shell(locator.Build(QVariant::fromValue(&_model)));
    EXPECT_NE(qobject_cast<ShellView*>(shell.get()), nullptr);

    ViewModels::TestViewModelViewModel other;
    // The variant holds a plain QObject pointer, so the class name has to come from the object's
    // own meta-object.
    std::unique_ptr<QObject> missing(locator.Build(QVariant::fromValue(static_cast<QObject*>(&other))));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->property("text").toString(), "Not Found: Nirk::ZStdTool::Views::TestViewView");
}

} // namespace
} // namespace Nirk::ZStdTool::Testing

#include "ShellViewTest.moc"
