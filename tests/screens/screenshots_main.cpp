// Opens the program's windows in known states on a real (virtual) X display and saves
// PNG pictures of the screen areas they cover. Run through scripts/screenshots.
#include "app/aboutwindow.h"
#include "app/application.h"
#include "app/messagewindow.h"
#include "app/startup.h"
#include "common/commonservices.h"
#include "sources/siteapisource.h"
#include "download/downloaddialog.h"
#include "sources/downloadengine.h"
#include "download/downloadview.h"
#include "download/songjobqueue.h"
#include "fixtureserver.h"
#include "parse/songtablemodel.h"
#include "siteapistandin.h"
#include "testutil.h"
#include "library/songarchive.h"
#include "ui/mainwindow.h"
#include "ui/subscriptionswindow.h"
#include "ui/settingspanel.h"
#include "widgets/motioncontrol.h"
#include "widgets/picturebutton.h"
#include "widgets/shadow.h"
#include "testsources.h"

#include <cstdio>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QToolTip>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

QString g_outDir;

// Saves the screen area under `widget`'s window with `margin` pixels around it, so
// that drop shadows are in the picture too.
void shoot(QWidget *widget, const QString &name, int margin = 16)
{
    lyrobin::test::spinFor(600);
    QWidget *window = widget->window();
    const QRect area = window->frameGeometry().adjusted(-margin, -margin, margin, margin);
    const QPixmap picture =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = QDir(g_outDir).filePath(name + u".png"_s);
    picture.save(path);
    QTextStream(stdout) << path << Qt::endl;
}

// Saves the whole screen: a window larger than a small screen, as it stands on it.
void shootScreen(const QString &name)
{
    lyrobin::test::spinFor(600);
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = QDir(g_outDir).filePath(name + u".png"_s);
    picture.save(path);
    QTextStream(stdout) << path << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    lyrobin::prepareProcessEnvironment();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    lyrobin::installFontSubstitutions();
    lyrobin::useOwnPalette();
    g_outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"screenshots"_s;
    QDir().mkpath(g_outDir);

    // A light backdrop, so the windows' shadows show against it.
    QWidget backdrop(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
    backdrop.setAutoFillBackground(true);
    QPalette backdropPalette = backdrop.palette();
    backdropPalette.setColor(QPalette::Window, QColor(236, 239, 245));
    backdrop.setPalette(backdropPalette);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();
    backdrop.lower();

    // The main window over a playlist served from a loopback server playing the music site.
    lyrobin::test::FixtureServer server;
    QByteArray page =
        lyrobin::test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/parse/data/playlist.html"));
    server.serveBody(u"/n/yqq/playlist/7.html"_s,
                     page.replace("COVER_ADDRESS",
                                  (server.origin() + u"/n/yqq/playlist/cover.png?via=https:"_s).toUtf8()));
    server.serveBody(
        u"/n/yqq/playlist/cover.png"_s,
        lyrobin::test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/../resources/cover-placeholder.png")),
        "image/png");
    QTemporaryDir folder;
    lyrobin::test::RecordingMessageService messages;
    const lyrobin::ErrorLog errorLog(folder.path());
    const lyrobin::AppServices services{messages, errorLog, folder.path(), server.origin()};
    lyrobin::DownloadEngine engine(lyrobin::downloadFolderOf(folder.path()), {});
    lyrobin::DownloadList &downloadList = *engine.list();
    lyrobin::FrmMain mainWindow(services, &engine);
    mainWindow.fitToScreen(); // as the program does: on a low screen (SCREEN=1024x600), fitted
    QObject::connect(&mainWindow, &lyrobin::FrmMain::aboutRequested, &mainWindow,
                     [] { lyrobin::FrmAbout::open(); });
    lyrobin::StartupHooks hooks;
    hooks.dropShadow = [&mainWindow] {
        lyrobin::attachShadow(&mainWindow);
    };
    hooks.initProgressColors = [&downloadList] {
        downloadList.initColours();
    };
    server.serveBody(u"/qqmusic"_s, "<html><body><input id='mid'><button id='sub'>go</button></body></html>");
    hooks.openResolverPage = [&engine, &server] {
        lyrobin::test::useResolverPage(engine, server.url(u"/qqmusic"_s));
    };
    if (const auto failure =
            lyrobin::startUp(mainWindow, folder.path(), lyrobin::downloadFolderOf(folder.path()), hooks)) {
        QTextStream(stderr) << *failure << Qt::endl;
        return 1;
    }
    shoot(&mainWindow, u"main-window-empty"_s);
    // On a screen smaller than the window (a netbook's 1024×600, say), where it stands.
    if (QGuiApplication::primaryScreen()->availableGeometry().height() < mainWindow.height())
        shootScreen(u"small-screen"_s);

    QSignalSpy parsed(&mainWindow, &lyrobin::FrmMain::pageParsed);
    mainWindow.linkBox()->setText(server.origin() + u"/n/yqq/playlist/7.html"_s);
    QTest::mouseClick(mainWindow.parseButton(), Qt::LeftButton);
    lyrobin::test::waitUntil([&] { return parsed.count() > 0; }, 20000);
    lyrobin::test::spinFor(500);
    shoot(&mainWindow, u"main-window-playlist"_s);

    // The download dialog for a double-clicked row, with no choice and with one.
    {
        QTableView *view = mainWindow.songTableView();
        // A double-click on row `row`, and the dialog it opens (none when it did not open).
        const auto doubleClickRow = [&](int row) {
            const QPoint at = view->visualRect(mainWindow.songTable()->index(row, 1)).center();
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
            lyrobin::test::waitUntil([] { return lyrobin::FrmDownFile::instance() != nullptr; }, 3000);
            return lyrobin::FrmDownFile::instance();
        };
        if (lyrobin::FrmDownFile *dialog = doubleClickRow(0)) {
            shoot(dialog, u"download-dialog-empty"_s);
            QTest::mouseClick(dialog->option(2), Qt::LeftButton);
            shoot(dialog, u"download-dialog-chosen"_s);
            dialog->close();
        }
        // The next song's dialog shows the remembered quality marked: what "下载" will use.
        lyrobin::test::spinFor(100);
        if (lyrobin::FrmDownFile *dialog = doubleClickRow(1)) {
            shoot(dialog, u"download-dialog-remembered"_s);
            dialog->close();
        }
        // Without a resolver page, through the site's API: sizes, and what is not available.
        lyrobin::test::SiteApiStandIn api(server);
        lyrobin::test::SiteApiStandIn::Song song;
        song.mid = u"004Z8Ihr0JIu5s"_s;
        song.id = 1;
        song.title = u"七里香"_s;
        song.media[0] = QByteArray(4 * 1048576 + 300000, 'a');
        song.media[1] = QByteArray(7 * 1048576 + 600000, 'b');
        song.media[2] = QByteArray(18 * 1048576 + 100000, 'c');
        api.addSong(song);
        lyrobin::test::SiteApiStandIn::Song membersOnly;
        membersOnly.mid = u"001Qe1xX2w4WzH"_s;
        membersOnly.id = 2;
        membersOnly.title = u"后来"_s;
        membersOnly.result = 104003;
        membersOnly.membersOnly = true;
        api.addSong(membersOnly);
        lyrobin::test::useSiteApi(engine, {api.apiOrigin(), server.origin(), {}, {}});
        QSignalSpy answered(mainWindow.songJobs(), &lyrobin::SongJobQueue::answered);
        doubleClickRow(0);
        lyrobin::test::waitUntil(
            [&] {
                const lyrobin::FrmDownFile *dialog = lyrobin::FrmDownFile::instance();
                for (const QList<QVariant> &args : answered) {
                    if (dialog && args.at(0).value<lyrobin::SongJob>().id == dialog->job())
                        return true;
                }
                return false;
            },
            10000);
        if (lyrobin::FrmDownFile *dialog = lyrobin::FrmDownFile::instance()) {
            shoot(dialog, u"download-dialog-sizes"_s);
            // A members-only song in the same dialog: nothing to choose, and why.
            answered.clear();
            doubleClickRow(1);
            lyrobin::test::waitUntil([&] { return !answered.isEmpty(); }, 10000);
            lyrobin::test::spinFor(100);
            shoot(dialog, u"download-dialog-members-only"_s);
            dialog->close();
        }
        lyrobin::test::useResolverPage(engine, server.url(u"/qqmusic"_s));
        // Two rows chosen with Ctrl, and the dialog for them as a batch.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          view->visualRect(mainWindow.songTable()->index(2, 1)).center());
        lyrobin::test::spinFor(200);
        shoot(&mainWindow, u"main-window-selected"_s);
        QTest::mouseClick(mainWindow.batchButton(0), Qt::LeftButton);
        if (lyrobin::FrmDownFile *dialog = lyrobin::FrmDownFile::instance()) {
            shoot(dialog, u"download-dialog-batch"_s);
            dialog->close();
        }
    }

    // Panel 1 after the switch, with downloads in each state: finished, under way (one
    // stalled, one slow with its speed), failed (a missing file, an error page instead of a
    // song), being tried again after a drop and, three transfers at once being the limit
    // here, waiting.
    QTest::mouseClick(mainWindow.sideBarButton(1), Qt::LeftButton);
    lyrobin::test::waitUntil([&] { return !mainWindow.panelMotion(1)->isMoving(); }, 5000);
    const QByteArray m4a = QByteArray::fromHex("00000018") + "ftypM4A ";
    server.serveGenerated(u"/media/done.m4a"_s, 3 * 1048576, m4a);
    server.serveStalled(u"/media/stalled.m4a"_s, lyrobin::test::audioBytes(u".m4a", 0, 8 * 1048576),
                        3 * 1048576);
    server.serveStatus(u"/media/missing.m4a"_s, 404);
    server.serveBody(u"/media/page.m4a"_s, "<!DOCTYPE html><html><body>链接已过期</body></html>");
    server.serveScript(u"/media/dropping.m4a"_s, lyrobin::test::audioBytes(u".m4a", 0, 4 * 1048576),
                       {lyrobin::test::FixtureServer::Step{200, 1048576, {}}}, false);
    server.serveStalled(u"/media/early.m4a"_s, lyrobin::test::audioBytes(u".m4a", 0, 8 * 1048576), 1048576);
    server.serveStalled(u"/media/silent.m4a"_s, lyrobin::test::audioBytes(u".m4a", 0, 1048576), 0);
    server.serveSlow(u"/media/slow.m4a"_s, lyrobin::test::audioBytes(u".m4a", 0, 16 * 1048576), 65536, 50,
                     "audio/mp4");
    const std::pair<QString, QString> songs[] = {{u"七里香"_s, u"done"_s},   {u"后来(Live)"_s, u"stalled"_s},
                                                 {u"成都"_s, u"missing"_s},  {u"稻香"_s, u"page"_s},
                                                 {u"晴天"_s, u"dropping"_s}, {u"夜曲"_s, u"slow"_s},
                                                 {u"东风破"_s, u"early"_s}, {u"安静"_s, u"silent"_s}};
    downloadList.setMaxTransfers(3);
    for (const auto &[title, media] : songs) {
        downloadList.StartSongDownload(lyrobin::test::answeredSong(
            title, server.url(u"/media/"_s + media + u".m4a"_s).toString(), downloadList.folder()));
    }
    lyrobin::test::spinFor(2500);
    shoot(&mainWindow, u"main-window-downloads"_s);

    // The right-button menu on the missing song's row, and that row's reason.
    lyrobin::DownloadListView *list = mainWindow.downloadView();
    const int missing = downloadList.model()->rowOf(QDir(downloadList.folder()).filePath(u"成都.m4a"_s));
    const QRect cell = list->visualRect(downloadList.model()->index(missing, 4));
    mainWindow.downloadListMenu(missing)->popup(list->viewport()->mapToGlobal(cell.center()));
    shoot(&mainWindow, u"main-window-download-menu"_s);
    mainWindow.downloadListMenu(missing)->close();
    QToolTip::showText(list->viewport()->mapToGlobal(cell.center()),
                       downloadList.model()->index(missing, 4).data(Qt::ToolTipRole).toString(), list);
    shoot(&mainWindow, u"main-window-download-reason"_s);
    QToolTip::hideText();

    // A row stopped by hand, and the menu on a row that still runs (停止 enabled).
    downloadList.stop(QDir(downloadList.folder()).filePath(u"东风破.m4a"_s));
    const int running = downloadList.model()->rowOf(QDir(downloadList.folder()).filePath(u"后来(Live).m4a"_s));
    const QRect runningCell = list->visualRect(downloadList.model()->index(running, 4));
    mainWindow.downloadListMenu(running)->popup(list->viewport()->mapToGlobal(runningCell.center()));
    shoot(&mainWindow, u"main-window-download-stop"_s);
    mainWindow.downloadListMenu(running)->close();
    // The network gone: the rows that have not ended wait for it, and say so.
    downloadList.records()->setNetworkDown(true);
    lyrobin::test::spinFor(100);
    shoot(&mainWindow, u"main-window-network-pause"_s);
    downloadList.records()->setNetworkDown(false);
    // "全部停止": every row that ran or waited is stopped, grey, with a count of its own.
    mainWindow.downloadListMenu(running)->actions().at(5)->trigger();
    lyrobin::test::spinFor(1200);
    shoot(&mainWindow, u"main-window-stopped-all"_s);
    // A song the archive holds: its row says "已有", its tooltip where the file is.
    const QString kept = QDir(downloadList.folder()).filePath(u"周杰伦/青花瓷.flac"_s);
    QDir().mkpath(QFileInfo(kept).path());
    lyrobin::test::writeFileBytes(kept, lyrobin::test::audioBytes(u".flac", 0, 2 * 1048576));
    downloadList.addPresentSong(lyrobin::test::answeredSong(u"青花瓷"_s, {}, downloadList.folder()), kept, 5);
    const int present = downloadList.model()->rowCount() - 1;
    const QRect presentCell = list->visualRect(downloadList.model()->index(present, 5));
    QToolTip::showText(list->viewport()->mapToGlobal(presentCell.center()),
                       downloadList.model()->index(present, 5).data(Qt::ToolTipRole).toString(), list);
    lyrobin::test::spinFor(200);
    shoot(&mainWindow, u"main-window-present"_s);
    QToolTip::hideText();

    // What the next start offers when songs were left unfinished, and the list's word
    // when the network goes (as the list says it).
    mainWindow.offerResume(3);
    shoot(&mainWindow, u"main-window-resume-offer"_s);
    emit downloadList.notice(u"[系统提示] 网络中断，恢复后继续"_s);

    // Panel 2, 软件设置: the defaults, then an address that is not one.
    lyrobin::Settings defaults;
    defaults.downloadFolder = downloadList.folder();
    mainWindow.settingsPanel()->setDefaults(defaults);
    lyrobin::Settings shown = defaults;
    shown.loginCookie = u"uin=o0012345678; qqmusic_key=Q_H_L_example"_s; // shown masked
    mainWindow.settingsPanel()->setValues(shown);
    QTest::mouseClick(mainWindow.sideBarButton(2), Qt::LeftButton);
    lyrobin::test::waitUntil([&] { return !mainWindow.panelMotion(2)->isMoving(); }, 5000);
    shoot(&mainWindow, u"main-window-settings"_s);
    mainWindow.settingsPanel()->sourceBox()->setCurrentIndex(mainWindow.settingsPanel()->sourceBox()->findData(lyrobin::ResolverPageSourceName));
    mainWindow.settingsPanel()->resolverEdit()->setText(u"resolver.example/qqmusic"_s);
    mainWindow.settingsPanel()->transfersBox()->setValue(20);
    shoot(&mainWindow, u"main-window-settings-error"_s);
    // Put right and saved: the panel says so.
    mainWindow.settingsPanel()->sourceBox()->setCurrentIndex(mainWindow.settingsPanel()->sourceBox()->findData(lyrobin::SiteApiSourceName));
    mainWindow.settingsPanel()->resolverEdit()->setText(u"https://resolver.example/qqmusic"_s);
    mainWindow.settingsPanel()->transfersBox()->setValue(6);
    lyrobin::keepSettings(mainWindow, engine, defaults, folder.filePath(u"Settings.ini"_s), messages);
    QTest::mouseClick(mainWindow.settingsPanel()->saveButton(), Qt::LeftButton);
    shoot(&mainWindow, u"main-window-settings-saved"_s);
    QTest::mouseClick(mainWindow.sideBarButton(0), Qt::LeftButton);
    lyrobin::test::waitUntil([&] { return !mainWindow.panelMotion(0)->isMoving(); }, 5000);
    shoot(&mainWindow, u"main-window-notices"_s);

    // The 订阅 window over three subscriptions and what their last syncs found.
    {
        lyrobin::SongArchive archive(folder.filePath(u"Library.sqlite"_s));
        const struct
        {
            const char *link;
            const char *kind;
            const char *title;
            int quality, found, failed, removed;
            bool gone;
        } kept[] = {
            {"https://y.qq.com/n/ryqq/playlist/8052190267", "playlist", "华语经典", 5, 3, 0, 1, false},
            {"https://y.qq.com/n/ryqq/singer/0025NhlN2yWrP4", "singer", "周杰伦", 3, 0, 0, 0, false},
            {"https://y.qq.com/n/ryqq/toplist/26", "toplist", "热歌榜", 2, 0, 0, 0, true},
        };
        for (const auto &k : kept) {
            lyrobin::Subscription s;
            s.link = QString::fromUtf8(k.link);
            s.kind = QString::fromUtf8(k.kind);
            s.title = QString::fromUtf8(k.title);
            s.quality = k.quality;
            if (std::optional<lyrobin::Subscription> stored = archive.subscribe(s)) {
                stored->checked = QDateTime::currentDateTimeUtc().addSecs(-3600);
                stored->found = k.found;
                stored->failed = k.failed;
                stored->removed = k.removed;
                stored->gone = k.gone;
                archive.recordSync(*stored);
            }
        }
        engine.setArchive(&archive);
        lyrobin::SubscriptionsWindow *subscriptions = mainWindow.openSubscriptions();
        subscriptions->view()->selectRow(0);
        lyrobin::test::spinFor(200);
        shoot(subscriptions, u"subscriptions"_s);
        subscriptions->close();
        lyrobin::test::spinFor(50);
        engine.setArchive(nullptr);
    }

    // A side-bar button and a title button under the pointer, then pressed.
    for (lyrobin::PictureButton *button : {mainWindow.sideBarButton(2), mainWindow.titleButton(0)}) {
        const QPoint centre = button->rect().center();
        QCursor::setPos(button->mapToGlobal(centre));
        QMouseEvent move(QEvent::MouseMove, QPointF(centre), QPointF(button->mapToGlobal(centre)),
                         Qt::NoButton, Qt::NoButton, {});
        QApplication::sendEvent(button, &move);
        const QString name = button == mainWindow.titleButton(0) ? u"close"_s : u"sidebar"_s;
        shoot(&mainWindow, u"button-"_s + name + u"-hover"_s);
        QTest::mousePress(button, Qt::LeftButton, {}, centre);
        shoot(&mainWindow, u"button-"_s + name + u"-pressed"_s);
        // Let go outside, so nothing is clicked.
        QCursor::setPos(QPoint(2, 2));
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-50, -50));
    }

    auto *message = new lyrobin::FrmMsgbox(u"系统提示"_s, u"解析的地址不能为空！"_s);
    message->show();
    shoot(message, u"message-window"_s);
    // A second message opens a window of its own at the same place, on top.
    auto *second = new lyrobin::FrmMsgbox(u"系统提示"_s, u"发现新版本[2.0.1]，需要更新请在关于软件里查看!"_s);
    second->show();
    second->raise();
    second->move(second->pos() + QPoint(24, 24)); // offset in the picture, so both show
    shoot(second, u"message-windows-stacked"_s, 48);
    message->close();
    second->close();

    QTest::mouseClick(mainWindow.aboutButton(), Qt::LeftButton);
    if (lyrobin::FrmAbout *about = lyrobin::FrmAbout::instance())
        shoot(about, u"about-window"_s);
    return 0;
}
