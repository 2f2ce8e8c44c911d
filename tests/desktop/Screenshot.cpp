// Renders the real main window offscreen into a PNG: nirk-screenshot OUT.png
#include "App/Desktop/DesktopApp.hpp"
#include "Fixture.hpp"
#include "ViewModels/ShellViewModel.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTest>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace Nirk::ZStdTool;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    Testing::TempFolder data;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
    QGuiApplication application(argc, argv);

    Desktop::App app;
    app.Initialize();
    app.OnFrameworkInitializationCompleted();
    auto* model = ViewModels::ShellViewModel::Shared();
    // Real paths, so that the window shows its buttons enabled.
    const auto file = data.Path() / "game" / "Mals" / "USen.Product.100.sarc.zs";
    Testing::WriteFile(file, "x");
    model->SetFilePath(QString::fromStdString(file.string()));
    model->SetFolderPath(QString::fromStdString(file.parent_path().string()));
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
