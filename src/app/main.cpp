#include "app/aboutwindow.h"
#include "app/application.h"
#include "app/messagewindow.h"
#include "app/startup.h"
#include "app/updatecheck.h"
#include "common/addresses.h"
#include "common/commonservices.h"
#include "common/endsignals.h"
#include "common/services.h"
#include "common/settings.h"
#include "sources/downloadengine.h"
#include "sources/registry.h"
#include "download/downloadrecord.h"
#include "download/songscan.h"
#include "library/songarchive.h"
#include "ui/mainwindow.h"
#include "widgets/shadow.h"

#include <optional>
#include <QApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

int run(int argc, char *argv[])
{
    lyrobin::prepareProcessEnvironment();
    QApplication app(argc, argv);
    const lyrobin::EndSignals endSignals;
    // The desktop entry and the AppStream file carry the same id.
    QGuiApplication::setDesktopFileName(u"net.lyrobin.Lyrobin"_s);
    lyrobin::installFontSubstitutions();
    lyrobin::installQtTranslations();
    lyrobin::useOwnPalette();

    // A portable copy keeps everything beside itself; an installed one (its folder cannot
    // be written) uses the user's folders.
    const lyrobin::Places places = lyrobin::startPlaces(lyrobin::programFolder());
    lyrobin::WindowMessageService messages;
    const lyrobin::ErrorLog errorLog(places.dataFolder);
    const auto logError = [&errorLog](const QString &text) {
        errorLog.write(text);
    };
    const lyrobin::Settings defaults = lyrobin::defaultSettings(places, lyrobin::resolverPageAddress());
    const lyrobin::Settings settings = lyrobin::startSettings(places.settingsFile, defaults, logError);
    if (!places.portable || settings.downloadFolder != defaults.downloadFolder)
        QDir().mkpath(settings.downloadFolder);

    const lyrobin::AppServices services{messages, errorLog, places.dataFolder, lyrobin::defaultSiteOrigin()};
    // What downloads, made once: the list, the queue, the site's API and the resolver page.
    lyrobin::DownloadEngine engine(settings.downloadFolder, lyrobin::builtInOrigins(), logError);
    engine.apply(settings);
    // The archive of saved songs: what was saved is not fetched again.
    QStringList archiveNotices; // for the Notice log, once there is one
    std::optional<lyrobin::SongArchive> archive;
    if (!places.archiveFile.isEmpty()) {
        archive.emplace(
            places.archiveFile, [&archiveNotices](const QString &notice) { archiveNotices << notice; }, logError);
        if (archive->isOpen())
            engine.setArchive(&*archive);
    }
    lyrobin::FrmMain window(services, &engine);
    window.fitToScreen(); // a screen lower than the window (1024×600): all of it in reach
    for (const QString &notice : std::as_const(archiveNotices))
        window.appendNotice(notice);
    // Today's links read their lists through the site's API, the page only when it fails.
    window.setListReader(engine.lists());
    QObject::connect(&window, &lyrobin::FrmMain::aboutRequested, &window, [] { lyrobin::FrmAbout::open(); });
    lyrobin::Cls_aShadow::setErrorLog(logError);
    lyrobin::keepSettings(window, engine, defaults, places.settingsFile, messages);
    // A sync from the 订阅 window runs the command-line tool beside the program, with the
    // settings in effect then.
    window.setSyncCommand([&engine, settingsFile = places.settingsFile] {
        return lyrobin::SyncCommand{QDir(QCoreApplication::applicationDirPath()).filePath(u"lyrobin-cli"_s),
                                    lyrobin::syncOptions(engine.settings(), settingsFile)};
    });
    // The download list across runs, beside the settings: earlier rows, unfinished songs.
    lyrobin::DownloadRecord record(QFileInfo(places.settingsFile).dir().filePath(u"Downloads.json"_s),
                                   engine.list(), engine.jobs(), logError);
    // Kept in the archive's database where there is one; an old Downloads.json is taken in.
    if (archive && archive->isOpen())
        record.keepIn(&*archive);
    record.load();
    QObject::connect(&window, &lyrobin::FrmMain::resumeRequested, &record, [&record] { record.resume(); });
    QObject::connect(&window, &lyrobin::FrmMain::clearHistoryRequested, &record,
                     [&record] { record.clearHistory(); });
    // 重新扫描: the archive follows songs that were moved, off the window's thread.
    lyrobin::SongScan scan;
    QObject::connect(&window, &lyrobin::FrmMain::rescanRequested, &scan, [&](const QString &folder) {
        if (!archive || !archive->isOpen())
            window.appendNotice(u"[系统提示] 没有下载记录库，无法扫描"_s);
        else if (scan.start(archive->path(), {folder}))
            window.appendNotice(u"[系统提示] 正在扫描 "_s + QDir::toNativeSeparators(folder));
    });
    QObject::connect(&scan, &lyrobin::SongScan::finished, &window,
                     [&window](const lyrobin::ScanOutcome &outcome) { window.appendNotice(lyrobin::scanNotice(outcome)); });

    lyrobin::UpdateCheck updateCheck(messages, lyrobin::programVersion());
    lyrobin::StartupHooks hooks;
    hooks.dropShadow = [&window] {
        lyrobin::attachShadow(&window);
    };
    // The source the settings choose: the site's API unless a resolver page (opened now,
    // with its warm-up query) or another source was chosen.
    hooks.openResolverPage = [&engine, &logError] {
        if (!lyrobin::useChosenSource(engine, engine.settings())) {
            logError(u"未知的下载地址来源: "_s + engine.settings().source);
            lyrobin::useChosenSource(engine, lyrobin::Settings());
        }
    };
    hooks.initProgressColors = [&engine] {
        engine.list()->initColours();
    };
    // No update page (the default build) or the check switched off: no check, no box.
    hooks.checkForUpdate = [&updateCheck, &engine] {
        updateCheck.startIfWanted(lyrobin::updatePageAddress(), engine.settings().checkUpdates);
    };
    if (const std::optional<QString> failure =
            lyrobin::startUp(window, places.dataFolder, settings.downloadFolder, hooks)) {
        messages.showCriticalBox(u"系统提示"_s, u"程序无法启动。\n"_s + *failure);
        return 1;
    }
    window.offerResume(record.unfinishedCount(), record.unfinishedTitles());
    const int status = QApplication::exec();
    // The close ends the program at once; what was not finished is kept for the next start,
    // with the bytes of its transfers where they can be continued.
    record.saveNow();
    engine.list()->downloader()->keepUnfinished();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    // Everything the run made is gone before a signal that ended it is raised again.
    return lyrobin::exitStatusAfterSignals(run(argc, argv));
}
