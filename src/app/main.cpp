#include "app/aboutwindow.h"
#include "app/application.h"
#include "app/messagewindow.h"
#include "app/startup.h"
#include "app/updatecheck.h"
#include "common/addresses.h"
#include "common/commonservices.h"
#include "common/services.h"
#include "download/downloadlist.h"
#include "ui/mainwindow.h"
#include "widgets/shadow.h"

#include <QApplication>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    lyrobin::prepareProcessEnvironment();
    QApplication app(argc, argv);
    lyrobin::installFontSubstitutions();

    const QString folder = lyrobin::programFolder();
    lyrobin::WindowMessageService messages;
    const lyrobin::ErrorLog errorLog(folder);
    const lyrobin::AppServices services{messages, errorLog, folder, lyrobin::defaultSiteOrigin()};
    lyrobin::DownloadList downloads(lyrobin::downloadFolderOf(folder),
                                    [&errorLog](const QString &text) { errorLog.write(text); });
    lyrobin::FrmMain window(services, &downloads);
    QObject::connect(&window, &lyrobin::FrmMain::aboutRequested, &window, [] { lyrobin::FrmAbout::open(); });
    lyrobin::Cls_aShadow::setErrorLog([&errorLog](const QString &text) { errorLog.write(text); });
    lyrobin::UpdateCheck updateCheck(messages, lyrobin::programVersion());
    lyrobin::StartupHooks hooks;
    hooks.dropShadow = [&window] {
        lyrobin::attachShadow(&window);
    };
    hooks.openResolverPage = [&window] {
        window.openResolverPage(QUrl(lyrobin::resolverPageAddress()));
    };
    hooks.initProgressColors = [&downloads] {
        downloads.initColours();
    };
    hooks.checkForUpdate = [&updateCheck] {
        updateCheck.start(QUrl(lyrobin::updatePageAddress()));
    };
    if (const std::optional<QString> failure = lyrobin::startUp(window, folder, hooks)) {
        messages.showCriticalBox(u"系统提示"_s, u"程序无法启动。\n"_s + *failure);
        return 1;
    }
    return QApplication::exec();
}
