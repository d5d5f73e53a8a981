#include "zorvik_main.h"

#include <QApplication>
#include <QMainWindow>

int zorvikMain(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Zorvik"));
    QApplication::setApplicationName(QStringLiteral("Zorvik"));
    QApplication::setApplicationVersion(QStringLiteral(ZORVIK_VERSION));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("zorvik"));
    window.resize(1280, 720);
    window.show();
    return application.exec();
}
