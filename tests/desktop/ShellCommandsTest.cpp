/*
 * Runs the view model's file, folder and browse commands from start to end, with queued answers in
 * place of real pickers and a window that carries the dialogs. A typical test writes its input to
 * a temporary folder, queues the picker's answer, starts the coroutine, closes the dialog it ends
 * in and then finishes the task. That order matters, because a command stays suspended until its
 * dialog is closed. Results are read from the disk, from the recorded picker options and from the
 * count changes the fixture gathers. The error report is tested apart from the fixture, on an
 * exception chain alone.
 */
#include "DesktopFixture.hpp"
#include "Fixture.hpp"
#include "Helpers/BrowserDialog/BrowserDialog.hpp"
#include "ViewModels/ShellViewModel.hpp"

#include <QPointer>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace Nirk::ZStdTool::Testing {
namespace {

using ViewModels::ShellViewModel;

QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// Takes the task by value, so both a command called in place and a moved local can be handed over.
// A failure inside the task comes out of here as its exception, which the browse mode test
// catches.
void Finish(QCoro::Task<> task) { Await(std::move(task)); }

// The window is declared first, so it is there before the model and is destroyed after it.
class ShellCommands : public testing::Test {
protected:
    DesktopWindow _window;
    ShellViewModel _model;
    TempFolder _temp;
    // The count's text at each change signal, in order.
    QStringList _counts;

    void SetUp() override {
        // Connected without a context object, the lambda is called directly by the emitter, so it
        // reads the very count that was just announced.
        QObject::connect(&_model, &ShellViewModel::ProcessCountChanged, [this] { _counts << _model.ProcessCount(); });
    }

    // Valid only once a save picker was the last one shown: back() needs an entry, and std::get
    // throws when the last options are of another kind.
    const Toolkit::FilePickerSaveOptions& SavePicker() {
        return std::get<Toolkit::FilePickerSaveOptions>(_window.Pickers().Shown.back());
    }

    // The qualification is needed: unqualified, the name would find this one-argument member
    // instead of the namespace function.
    QString CloseDialog(const char* title) { return Testing::CloseDialog(_window.Window(), title); }
};

struct Proposal {
    const char* input;
    const char* dictionary;
    const char* proposed;
    // First pattern the save picker offers, made of the last extension of the proposed name:
    // "x.bcett.byml" gives "*.byml", and "x", which has none, gives "*".
    const char* rawPattern;
};

class DecompressCommand : public ShellCommands, public testing::WithParamInterface<Proposal> {};

TEST_P(DecompressCommand, ProposesNameWritesFileAndNotices) {
    const auto& c = GetParam();
    const Bytes data = SampleData(3, 50000, 1);
    WriteFile(_temp / c.input, CompressWithDictionary(data, FixtureDictionary(c.dictionary)));
    _model.SetFilePath(Q(_temp / c.input));
    const QString output = Q(_temp / "chosen");
    _window.Pickers().AnswerPath(output);

    // The task runs until it has to wait. The notice must be closed before Finish, which would
    // otherwise wait on a dialog that nobody answers.
    auto command = _model.DecompressAsync();
    EXPECT_EQ(CloseDialog("Notice"), "File Decompressed to '" + output + "'");
    Finish(std::move(command));

    EXPECT_EQ(SavePicker().Title, "Save Decompressed File");
    EXPECT_EQ(SavePicker().SuggestedFileName, QString(c.proposed));
    EXPECT_EQ(SavePicker().FileTypeChoices,
              (QList<Toolkit::FilePickerFileType>{{"Raw File", {c.rawPattern}}, {"Any File", {"*.*"}}}));
    EXPECT_EQ(FirstDifference(ReadFile(_temp / "chosen"), data), "");
    // One file gives three changes: the total is set, the file is done, and the reset follows once
    // the notice is closed.
    EXPECT_EQ(_counts, (QStringList{"-/1", "1/1", "-/-"}));
    EXPECT_FALSE(_model.IsLoading());
}

// The names cover an extension of two parts, one of one part, and none left once ".zs" is taken
// off.
INSTANTIATE_TEST_SUITE_P(Names, DecompressCommand,
                         testing::Values(Proposal{"x.bcett.byml.zs", "bcett.byml.zsdic", "x.bcett.byml", "*.byml"},
                                         Proposal{"x.pack.zs", "pack.zsdic", "x.pack", "*.pack"},
                                         Proposal{"x.zs", "zs.zsdic", "x", "*"}));

// Cancelled after its first file: the notice gives the files done, then all of them.
TEST_F(ShellCommands, StoppedFolderBatchNoticesDoneOfTotal) {
    // 120 files of 128 KiB make 15 MiB of input, so that work is left when the cancel arrives. The
    // check that fewer than 120 were written depends on it.
    constexpr int Total = 120;
    for (int i = 0; i < Total; ++i)
        WriteFile(_temp / "in" / ("f" + std::to_string(i)), VariedData(static_cast<std::uint32_t>(i), 128 * 1024));
    std::filesystem::create_directories(_temp / "out");
    _model.SetFolderPath(Q(_temp / "in"));
    _window.Pickers().AnswerPath(Q(_temp / "out"));

    // Before the first file is done the part ahead of the slash is "-", which toInt turns into 0,
    // so the wait goes on.
    auto command = _model.CompressFolderAsync();
    // Counts can come several at a time between two looks: any done will do.
    ASSERT_TRUE(WaitUntil([&] { return _model.ProcessCount().section('/', 0, 0).toInt() >= 1; }));
    _model.Cancel();
    const QString notice = CloseDialog("Notice");
    Finish(std::move(command));

    // The first line; the notice may say more below it.
    const auto match =
        QRegularExpression("^Stopped: (\\d+) of (\\d+) files compressed to '(.*)'$").match(notice.section('\n', 0, 0));
    ASSERT_TRUE(match.hasMatch()) << notice.toStdString();
    int written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(_temp / "out")) written += entry.is_regular_file();
    // The inputs lie flat in one folder, so a plain listing finds the outputs. The notice must
    // agree with the disk, and a count of 120 would mean that the cancel stopped nothing.
    EXPECT_EQ(match.captured(1).toInt(), written);
    EXPECT_LT(written, Total);
    EXPECT_EQ(match.captured(2).toInt(), Total);
    EXPECT_EQ(match.captured(3), Q(_temp / "out"));
}

// Closing the notice ends the loading state, not finishing the file: the count stays at "1/1"
// while the dialog is up.
TEST_F(ShellCommands, DecompressKeepsOverlayBehindNoticeUntilClosed) {
    WriteFile(_temp / "a.zs", CompressWithDictionary(SampleData(1, 1000), FixtureDictionary("zs.zsdic")));
    _model.SetFilePath(Q(_temp / "a.zs"));
    _window.Pickers().AnswerPath(Q(_temp / "a"));
    auto command = _model.DecompressAsync();
    QObject* notice = WaitForDialog(_window.Window());
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(_model.IsLoading());
    EXPECT_EQ(_model.ProcessCount(), "1/1");
    // Return presses the notice's default button.
    QTest::keyClick(_window.Window(), Qt::Key_Return);
    Finish(std::move(command));
    EXPECT_FALSE(_model.IsLoading());
    EXPECT_EQ(_model.ProcessCount(), "-/-");
}

TEST_F(ShellCommands, DamagedFileEndsInErrorDialogAndOverlayGoes) {
    WriteFile(_temp / "bad.zs", "this is not a zstd frame");
    _model.SetFilePath(Q(_temp / "bad.zs"));
    _window.Pickers().AnswerPath(Q(_temp / "bad"));
    auto command = _model.DecompressAsync();

    QObject* dialog = WaitForDialog(_window.Window());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(_model.IsLoading());
    EXPECT_EQ(DialogTitle(dialog), "Unhandled Exception");
    // Read before the dialog closes, since it may be deleted then. The QPointer below turns null
    // in that case, and the wait accepts a deleted dialog as well as a hidden one.
    const QString text = DialogText(dialog);
    // Return closes it, from the text box that has the keyboard.
    QPointer<QObject> open(dialog);
    QTest::keyClick(_window.Window(), Qt::Key_Return);
    EXPECT_TRUE(WaitUntil([&] { return !open || !open->property("visible").toBool(); }));
    Finish(std::move(command));

    EXPECT_TRUE(text.startsWith("ZStdError: Could not decompress '" + Q(_temp / "bad.zs") + "'")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n\nZStdError raised at src/Helpers/ZStdHelper/ZStdCodec.cpp:")) << text.toStdString();
    // A failed decompression must not leave an output behind.
    EXPECT_FALSE(std::filesystem::exists(_temp / "bad"));
    EXPECT_FALSE(_model.IsLoading());
    EXPECT_EQ(_model.ProcessCount(), "-/-");
}

TEST(ErrorReport, EveryKindAndMessageComesBeforeAnyPlaceItWasRaised) {
    std::exception_ptr chain;
    try {
        try {
            throw IoError("Could not read 'a.zs'", "a.zs");
        } catch (...) {
            // Inside this handler current_exception is the IoError, so it becomes the cause of the
            // new error.
            throw CodecSetError("Could not load the game's dictionaries", std::current_exception());
        }
    } catch (...) {
        chain = std::current_exception();
    }
    const QStringList lines = ShellViewModel::ErrorReport(chain).split('\n');
    // Fatal on purpose, as the fixed indexes below would run past a shorter list.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "CodecSetError: Could not load the game's dictionaries");
    EXPECT_EQ(lines[1], "Caused by IoError: Could not read 'a.zs'");
    EXPECT_EQ(lines[2], "");
    EXPECT_TRUE(lines[3].startsWith("CodecSetError raised at tests/desktop/ShellCommandsTest.cpp:"))
        << lines[3].toStdString();
    // The cause's place is searched for in all lines and must turn up exactly once, at no fixed
    // index.
    EXPECT_EQ(lines.filter(QRegularExpression("^IoError \\(cause\\) raised at tests/desktop/")).size(), 1)
        << lines.join('\n').toStdString();
}

TEST_F(ShellCommands, CancelledSavePickerDoesNothing) {
    WriteFile(_temp / "a.bin", "raw");
    for (bool decompress : {true, false}) {
        // Made anew in each round, so the count starts at zero for either command.
        QSignalSpy loading(&_model, &ShellViewModel::IsLoadingChanged);
        _model.SetFilePath(Q(_temp / "a.bin"));
        _window.Pickers().Cancel();
        Finish(decompress ? _model.DecompressAsync() : _model.CompressAsync());
        EXPECT_EQ(loading.count(), 0);
        EXPECT_EQ(WaitForDialog(_window.Window(), 200), nullptr);
    }
    // The one entry is the input itself, so neither command wrote a file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(_temp.Path()), {}), 1);
}

TEST_F(ShellCommands, CompressProposesNameAndNeverShowsOverlay) {
    const Bytes data = SampleData(4, 30000, 2);
    WriteFile(_temp / "x.pack", data);
    _model.SetFilePath(Q(_temp / "x.pack"));
    QSignalSpy loading(&_model, &ShellViewModel::IsLoadingChanged);
    const QString output = Q(_temp / "out.zs");
    _window.Pickers().AnswerPath(output);

    auto command = _model.CompressAsync();
    EXPECT_EQ(CloseDialog("Notice"), "File compressed to '" + output + "'");
    Finish(std::move(command));

    EXPECT_EQ(SavePicker().Title, "Save Compressed File");
    EXPECT_EQ(SavePicker().SuggestedFileName, QString("x.pack.zs"));
    EXPECT_EQ(SavePicker().FileTypeChoices,
              (QList<Toolkit::FilePickerFileType>{{"Zstd Compressed File", {"*.zs"}}, {"Any File", {"*.*"}}}));
    // Compared byte for byte with a frame made from the ".pack" dictionary, so a change of
    // dictionary or compression settings on either side fails here.
    EXPECT_EQ(
        FirstDifference(ReadFile(_temp / "out.zs"), CompressWithDictionary(data, FixtureDictionary("pack.zsdic"))), "");
    EXPECT_EQ(loading.count(), 0);
    EXPECT_TRUE(_counts.isEmpty());
    EXPECT_EQ(_model.FilePath(), Q(_temp / "x.pack")) << "the command leaves the path as it was";
}

// Input and output share one path, so the input has to be read in full before the output takes its
// place.
TEST_F(ShellCommands, CompressingOntoTheInputReplacesItWithItsFrame) {
    const Bytes data = SampleData(5, 3000);
    WriteFile(_temp / "self.bin", data);
    _model.SetFilePath(Q(_temp / "self.bin"));
    _window.Pickers().AnswerPath(Q(_temp / "self.bin"));
    auto command = _model.CompressAsync();
    CloseDialog("Notice");
    Finish(std::move(command));
    EXPECT_EQ(
        FirstDifference(ReadFile(_temp / "self.bin"), CompressWithDictionary(data, FixtureDictionary("zs.zsdic"))), "");
}

TEST_F(ShellCommands, BrowseAssignsWhatWasPicked) {
    _model.SetFilePath("unchanged");
    _window.Pickers().Cancel();
    Finish(_model.BrowseAsync(QString("File")));
    EXPECT_EQ(_model.FilePath(), "unchanged");
    const auto& open = std::get<Toolkit::FilePickerOpenOptions>(_window.Pickers().Shown.back());
    EXPECT_EQ(open.Title, "Open zStd File");
    EXPECT_EQ(open.FileTypeFilter,
              (QList<Toolkit::FilePickerFileType>{{"zStd Files", {"*.zs"}}, {"Any File", {"*.*"}}}));

    _window.Pickers().AnswerPath(Q(_temp.Path()));
    Finish(_model.BrowseAsync(QString("Folder")));
    EXPECT_EQ(_model.FolderPath(), Q(_temp.Path()));
    EXPECT_TRUE(_model.CanDecompressFolder());
    EXPECT_EQ(std::get<Toolkit::FolderPickerOpenOptions>(_window.Pickers().Shown.back()).Title, "Open Folder");
    EXPECT_EQ(WaitForDialog(_window.Window(), 200), nullptr);
}

TEST_F(ShellCommands, BrowseWithAnotherModeFailsAndShowsNothing) {
    // A mode that is a string is quoted in the message. The number 42 is quoted as '' and not as
    // '42', so it is not converted to text.
    for (const auto& [param, message] :
         {std::pair{QVariant(QString("Other")), "The browse mode 'Other' is not implemented"},
          std::pair{QVariant(42), "The browse mode '' is not implemented"}}) {
        try {
            Finish(_model.BrowseAsync(param));
            ADD_FAILURE() << "no failure";
        } catch (const Helpers::NotImplementedError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        // Started by the window, the same failure ends the command only.
        _model.Browse(param);
        // Nothing is awaited here, so the event loop gets 50 ms in which a stray picker or dialog
        // could appear.
        QTest::qWait(50);
    }
    EXPECT_TRUE(_window.Pickers().Shown.empty());
    EXPECT_EQ(WaitForDialog(_window.Window(), 200), nullptr);
}

TEST_F(ShellCommands, WindowGoingAwayEndsTheWaitWithoutHarm) {
    WriteFile(_temp / "a.zs", CompressWithDictionary(SampleData(1, 1000), FixtureDictionary("zs.zsdic")));
    _model.SetFilePath(Q(_temp / "a.zs"));
    _window.Pickers().AnswerPath(Q(_temp / "a"));
    bool ended = false;
    // Arguments, not captures: the coroutine outlives this statement.
    auto watch = [](ShellViewModel& model, bool& done) -> QCoro::Task<> {
        // Either ending will do, a normal return or an exception; the flag after the block is set
        // in both cases.
        try {
            co_await model.DecompressAsync();
        } catch (...) {}
        done = true;
    }(_model, ended);
    // The window may go only when the notice is up, so that the command is caught in the middle of
    // its wait.
    ASSERT_NE(WaitForDialog(_window.Window()), nullptr);
    _window.Destroy();
    EXPECT_TRUE(WaitUntil([&] { return ended; }));
    EXPECT_FALSE(_model.IsLoading());
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
