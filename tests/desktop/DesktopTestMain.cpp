// Shared main of the desktop tests: a QApplication (as the program runs) on the offscreen
// platform and settings that name a fixture game folder.
#include "Desktop/App/DesktopApp.hpp"
#include "DesktopFixture.hpp"
#include "Fixture.hpp"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (listing) return RUN_ALL_TESTS();

    Nirk::ZStdTool::Testing::TempFolder root;
    Nirk::ZStdTool::Testing::PrepareDesktopProcess(root.Path());
    QApplication app(argc, argv);
    Nirk::ZStdTool::Desktop::App::RegisterViews();
    return RUN_ALL_TESTS();
}
