/*
 * Exercises the theme colours and the content dialog with real palette changes and simulated
 * input. The colour test swaps the application-wide palette and restores it, while the dialog
 * tests use a window owned by their fixture. Those start ShowAsync(), find the open dialog, send
 * clicks or keys to the window and only then await the result, because awaiting first would leave
 * nobody to close the dialog. The last test has no window and expects an error.
 */
#include "DesktopFixture.hpp"
#include "Desktop/Toolkit/ContentDialog.hpp"
#include "Desktop/Toolkit/ThemeColors.hpp"

#include "Helpers/Error/Error.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace Nirk::ZStdTool::Testing {
namespace {

using Toolkit::ContentDialog;
using Toolkit::ContentDialogResult;

TEST(ThemeColors, FollowALightDarkChange) {
    Toolkit::ThemeColors theme;
    QSignalSpy changed(&theme, &Toolkit::ThemeColors::themeChanged);
    const QPalette original = QGuiApplication::palette();
    // fromRgba reads the alpha from the top byte, so this is white with an alpha of 0x14, or 20 of
    // 255.
    EXPECT_EQ(theme.color("ControlStrokeColorOnAccentDefault"), QColor::fromRgba(0x14FFFFFF));
    EXPECT_EQ(theme.color("NoSuchKey"), QColor(Qt::transparent));

    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(20, 20, 20));
    QGuiApplication::setPalette(dark);
    EXPECT_TRUE(theme.Dark());
    // Each setPalette call must add exactly one signal: 1 after going dark, 2 after going back.
    EXPECT_EQ(changed.count(), 1);
    QGuiApplication::setPalette(original);
    EXPECT_FALSE(theme.Dark());
    EXPECT_EQ(changed.count(), 2);
}

class ContentDialogTest : public testing::Test {
protected:
    DesktopWindow _window;

    ContentDialog Dialog() {
        ContentDialog dialog;
        dialog.Title = "Question";
        dialog.Content = "Go on?";
        dialog.PrimaryButtonText = "Yes";
        dialog.SecondaryButtonText = "No";
        return dialog;
    }
};

TEST_F(ContentDialogTest, ReportsTheButtonThatClosedIt) {
    for (const auto& [button, result] : {std::pair{"PrimaryButton", ContentDialogResult::Primary},
                                         std::pair{"SecondaryButton", ContentDialogResult::Secondary}}) {
        ContentDialog dialog = Dialog();
        auto shown = dialog.ShowAsync();
        QObject* open = WaitForDialog(_window.Window());
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(DialogTitle(open), "Question");
        EXPECT_EQ(DialogText(open), "Go on?");
        PressButton(_window.Window(), open, button);
        EXPECT_EQ(Await(std::move(shown)), result);
    }
}

TEST_F(ContentDialogTest, EscapeClosesWithoutAButtonAndReturnOnlyPressesADefault) {
    ContentDialog dialog = Dialog();
    auto shown = dialog.ShowAsync();
    QObject* open = WaitForDialog(_window.Window());
    ASSERT_NE(open, nullptr);
    QTest::keyClick(_window.Window(), Qt::Key_Return);
    // Gives a wrongly accepted Return time to take effect before the dialog is checked as still
    // open.
    QTest::qWait(100);
    EXPECT_TRUE(open->property("opened").toBool()) << "no default button";
    QTest::keyClick(_window.Window(), Qt::Key_Escape);
    EXPECT_EQ(Await(std::move(shown)), ContentDialogResult::None);

    ContentDialog withDefault = Dialog();
    withDefault.PrimaryIsDefault = true;
    auto again = withDefault.ShowAsync();
    ASSERT_NE(WaitForDialog(_window.Window()), nullptr);
    QTest::keyClick(_window.Window(), Qt::Key_Return);
    EXPECT_EQ(Await(std::move(again)), ContentDialogResult::Primary);
}

TEST(ContentDialogWithoutWindow, FailsInsteadOfShowing) {
    ContentDialog dialog;
    dialog.Title = "Lost";
    // Both calls are inside the macro, so the error may come from starting the dialog or from
    // awaiting it.
    EXPECT_THROW(Await(dialog.ShowAsync()), Error);
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
