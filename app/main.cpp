#include "app/AppDirPath.h"
#include "app/MainWindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    AppDirPath = QApplication::applicationDirPath() + QLatin1Char('/');
    auto* window = new MainWindow;
    window->show();
    const int code = application.exec();
    delete window;
    return code;
}
