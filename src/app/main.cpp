#include "app/application.h"
#include "app/messagewindow.h"
#include "ui/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    lyrobin::prepareProcessEnvironment();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    lyrobin::installFontSubstitutions();

    lyrobin::WindowMessageService messages;
    lyrobin::FrmMain window(messages);
    window.show();
    return QApplication::exec();
}
