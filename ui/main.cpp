#include "ui/PlatformQt.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    installQtPlatform();
    int result;
    {
        QMainWindow window;
        window.setWindowTitle(QStringLiteral("Varsen Interface Software"));
        window.show();
        result = app.exec();
    }
    uninstallQtPlatform();
    return result;
}
