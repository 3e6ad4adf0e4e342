#include "app/AppDirPath.h"
#include "app/MainWindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Sizes follow the screen's density; must be set before the application.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication application(argc, argv);
    AppDirPath = QApplication::applicationDirPath() + QLatin1Char('/');
    auto* window = new MainWindow;
    window->show();
    const int code = application.exec();
    delete window;
    return code;
}
