// Renders the real main window offscreen into a PNG, with the paths a modder
// would have in its boxes: nirk-screenshot OUT.png [Light|Dark]
#include "Desktop/App/DesktopApp.hpp"
#include "Fixture.hpp"
#include "ViewModels/ShellViewModel.hpp"

#include <QApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    using namespace Nirk::ZStdTool;
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUT.png [Light|Dark]\n", argv[0]);
        return 2;
    }
    Testing::TempFolder data;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::setenv("NIRK_DATA_HOME", data.Path().c_str(), 1);
    ::setenv("QT_QUICK_CONTROLS_UNIVERSAL_THEME", argc == 3 ? argv[2] : "Light", 1);
    QApplication application(argc, argv);

    Desktop::App app;
    app.Initialize();
    app.OnFrameworkInitializationCompleted();
    auto* model = ViewModels::ShellViewModel::Shared();
    // A game folder as it sits on a modder's disk; the files need not exist
    // for the picture, so the buttons show as they do before a real path.
    model->SetFilePath("/home/modder/Games/Drenmoor/romfs/Mals/USen.Product.100.sarc.zs");
    model->SetFolderPath("/home/modder/Games/Drenmoor/romfs/Mals");
    app.MainWindow->show();
    if (!QTest::qWaitForWindowExposed(app.MainWindow)) return 1;
    QTest::qWait(300);
    const QImage image = app.MainWindow->grabWindow();
    if (image.isNull() || !image.save(argv[1])) {
        std::fprintf(stderr, "could not save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
