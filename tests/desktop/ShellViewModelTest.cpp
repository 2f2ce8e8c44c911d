/*
 * Tests the view model without a window or pickers: which commands a path enables, when change
 * signals are sent, and how the counter and the dots move. The tests set a path or call the
 * loading methods directly, then compare the properties and the number of signals a spy has seen.
 * Ticks of the timer and counts from a worker thread need a running event loop, so those tests
 * wait for them instead of reading at once.
 */
#include "DesktopFixture.hpp"
#include "Fixture.hpp"
#include "Helpers/Error/Error.hpp"
#include "ViewModels/ShellViewModel.hpp"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>

namespace Nirk::ZStdTool::Testing {
namespace {

using ViewModels::ShellViewModel;

QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// Every test gets a fresh view model: the shared one keeps its state for the run.
class ShellViewModelTest : public testing::Test {
protected:
    ShellViewModel _model;
    TempFolder _temp;
};

struct FileCase {
    // Becomes part of the test's name through the generator below, so it must be unique and made
    // of letters, digits or underscores.
    const char* name;
    const char* create; // created as a file, or as a folder when it ends with '/'
    const char* path;
    bool canDecompress, canCompress;
};

class FilePathEnables : public ShellViewModelTest, public testing::WithParamInterface<FileCase> {};

TEST_P(FilePathEnables, TheMatchingCommand) {
    const auto& c = GetParam();
    if (*c.create) {
        const std::string create = c.create;
        if (create.ends_with('/')) std::filesystem::create_directories(_temp / create);
        else WriteFile(_temp / create, "x");
    }
    // Joining an empty name to the folder would give the folder itself, so the empty case passes
    // an empty string instead.
    _model.SetFilePath(*c.path ? Q(_temp / c.path) : QString());
    EXPECT_EQ(_model.CanDecompress(), c.canDecompress);
    EXPECT_EQ(_model.CanCompress(), c.canCompress);
}

// Only a lower-case ".zs" counts as packed, so "a.ZS" is offered for compression. A missing file
// and a folder named "d.zs" enable neither command.
INSTANTIATE_TEST_SUITE_P(Paths, FilePathEnables,
                         testing::Values(FileCase{"Packed", "a.zs", "a.zs", true, false},
                                         FileCase{"UpperCaseIsRaw", "a.ZS", "a.ZS", false, true},
                                         FileCase{"Raw", "a.pack", "a.pack", false, true},
                                         FileCase{"Missing", "", "b.zs", false, false},
                                         FileCase{"Folder", "d.zs/", "d.zs", false, false},
                                         FileCase{"Empty", "", "", false, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ShellViewModelTest, NotificationsOnlyOnChangeAndFlagsWithoutPath) {
    QSignalSpy path(&_model, &ShellViewModel::FilePathChanged);
    QSignalSpy decompress(&_model, &ShellViewModel::CanDecompressChanged);
    QSignalSpy compress(&_model, &ShellViewModel::CanCompressChanged);
    const QString file = Q(_temp / "late.zs");

    _model.SetFilePath(file);
    EXPECT_EQ(path.count(), 1);
    EXPECT_EQ(decompress.count(), 0) << "still false: the file does not exist yet";

    WriteFile(_temp / "late.zs", "x");
    _model.SetFilePath(file); // the same text again, now naming a file
    // The unchanged text sends no path signal, yet the flags are worked out again. Decompress goes
    // from false to true and is announced; compress was false and stays so.
    EXPECT_EQ(path.count(), 1);
    EXPECT_EQ(decompress.count(), 1);
    EXPECT_EQ(compress.count(), 0);
    EXPECT_TRUE(_model.CanDecompress());
}

TEST_F(ShellViewModelTest, FolderPathEnablesBothFolderCommands) {
    QSignalSpy flags(&_model, &ShellViewModel::CanCompressFolderChanged);
    _model.SetFolderPath(Q(_temp.Path()));
    EXPECT_TRUE(_model.CanDecompressFolder());
    EXPECT_TRUE(_model.CanCompressFolder());
    WriteFile(_temp / "f", "x");
    _model.SetFolderPath(Q(_temp / "f"));
    EXPECT_FALSE(_model.CanDecompressFolder());
    EXPECT_FALSE(_model.CanCompressFolder());
    // One change when the folder is set, true, and one when a file takes its place, false.
    EXPECT_EQ(flags.count(), 2);
}

TEST_F(ShellViewModelTest, CounterSequences) {
    QSignalSpy loading(&_model, &ShellViewModel::IsLoadingChanged);
    _model.StartLoading();
    EXPECT_TRUE(_model.IsLoading());
    EXPECT_EQ(_model.ProcessCount(), "-/-");
    _model.SetCount(7);
    _model.UpdateCount(2);
    EXPECT_EQ(_model.ProcessCount(), "2/7");
    // A new total leaves the done part alone, so "2/7" becomes "2/9".
    _model.SetCount(9);
    EXPECT_EQ(_model.ProcessCount(), "2/9");
    _model.StopLoading();
    EXPECT_FALSE(_model.IsLoading());
    EXPECT_EQ(_model.ProcessCount(), "-/-");
    _model.StartLoading(5);
    EXPECT_EQ(_model.ProcessCount(), "-/5");
    _model.StopLoading();
    // Two starts and two stops, each a change of the flag.
    EXPECT_EQ(loading.count(), 4);
}

TEST_F(ShellViewModelTest, DotsCycleAndCarryOverBetweenRuns) {
    QStringList seen{_model.LoadingDots()};
    _model.StartLoading();
    for (int tick = 0; tick < 3; ++tick) {
        // Ticks are made by hand. The event loop does not run in between, so the real timer cannot
        // add one.
        _model.OnTimerTick();
        seen << _model.LoadingDots();
    }
    _model.StopLoading();
    _model.StartLoading();
    for (int tick = 0; tick < 3; ++tick) {
        _model.OnTimerTick();
        seen << _model.LoadingDots();
    }
    _model.StopLoading();
    // One starting value and two runs of three ticks. The second run goes on from three dots to
    // four and then wraps to one; it does not start over.
    EXPECT_EQ(seen, (QStringList{" . . . .", " .", " . .", " . . .", " . . . .", " .", " . ."}));
}

TEST_F(ShellViewModelTest, TimerTicksEvery500Milliseconds) {
    QSignalSpy dots(&_model, &ShellViewModel::LoadingDotsChanged);
    _model.StartLoading();
    EXPECT_TRUE(dots.wait(1500));
    _model.StopLoading();
    const int after = dots.count();
    // Longer than one interval of 500 ms, so a timer still running would tick at least once in
    // this time.
    QTest::qWait(700);
    EXPECT_EQ(dots.count(), after) << "a stopped timer freezes the dots";
}

TEST_F(ShellViewModelTest, CountsFromAWorkerArriveOnTheUiThreadInOrder) {
    QStringList seen;
    bool offThread = false;
    // Without a context object the lambda runs in the thread that emits, which is what gives the
    // thread check its meaning.
    QObject::connect(&_model, &ShellViewModel::ProcessCountChanged, [&] {
        offThread = offThread || QThread::currentThread() != _model.thread();
        seen << _model.ProcessCount();
    });
    _model.StartLoading();
    std::thread worker([&] {
        _model.SetCount(200);
        for (int i = 1; i <= 200; ++i) _model.UpdateCount(i);
    });
    // The UI thread is blocked here, so the worker's updates have to be posted. If a call waited
    // for the UI thread, neither would go on.
    worker.join();
    // One signal for the total and 200 for the counts; none may be merged or lost. It also guards
    // the indexes below, where entry 0 is "-/200" and entry i is the count i.
    ASSERT_TRUE(WaitUntil([&] { return seen.size() == 201; }));
    EXPECT_FALSE(offThread);
    EXPECT_EQ(seen.front(), "-/200");
    for (int i = 1; i <= 200; ++i) EXPECT_EQ(seen[i], QString::number(i) + "/200");
    _model.StopLoading();
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
