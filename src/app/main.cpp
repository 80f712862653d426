#include "app/addresses.h"
#include "app/application.h"
#include "app/commonservices.h"
#include "app/messagewindow.h"
#include "app/services.h"
#include "ui/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    lyrobin::prepareProcessEnvironment();
    QApplication app(argc, argv);
    lyrobin::installFontSubstitutions();

    const QString folder = lyrobin::programFolder();
    lyrobin::WindowMessageService messages;
    const lyrobin::ErrorLog errorLog(folder);
    const lyrobin::AppServices services{messages, errorLog, folder, lyrobin::defaultSiteOrigin()};
    lyrobin::FrmMain window(services);
    window.show();
    return QApplication::exec();
}
