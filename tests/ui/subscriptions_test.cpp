// Subscriptions from the window: "订阅此列表" after a list of today's links is parsed, the
// 订阅 window's table, a sync run by the command-line tool, 取消订阅; and the options a sync
// takes from the settings.
#include "app/startup.h"
#include "common/commonservices.h"
#include "fixtureserver.h"
#include "library/songarchive.h"
#include "siteapistandin.h"
#include "sources/downloadengine.h"
#include "sources/sitelists.h"
#include "testutil.h"
#include "ui/mainwindow.h"
#include "ui/subscriptionswindow.h"
#include "widgets/picturebutton.h"

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

TEST(Subscriptions, SubscribeInTheWindowThenSyncAndUnsubscribe)
{
    test::FixtureServer server;
    test::SiteApiStandIn api(server);
    test::SiteApiStandIn::List list;
    list.kind = test::SiteApiStandIn::List::Playlist;
    list.id = 9;
    list.title = u"接口歌单"_s;
    for (int i = 0; i < 2; ++i) {
        test::SiteApiStandIn::Song song;
        // The mid is padded to three digits with zeros, so song 0 gets the mid "SUBSONG000" and
        // song 1 gets "SUBSONG001".
        song.mid = u"SUBSONG%1"_s.arg(i, 3, 10, QChar(u'0'));
        song.title = u"歌%1"_s.arg(i);
        // Only media entry 1 is filled, with a silent MP3, so the files the sync saves later are
        // expected to be "歌0.mp3" and "歌1.mp3".
        song.media[1] = test::silentSong(u".mp3");
        list.songs.append(song);
    }
    api.addList(list);

    QTemporaryDir folder;
    test::RecordingMessageService messages;
    const ErrorLog errorLog(folder.path());
    const AppServices services{messages, errorLog, folder.path(), server.origin()};
    const QString downloadFolder = downloadFolderOf(folder.path());
    // Created up front because the subscription is expected to record exactly this path as its
    // folder.
    ASSERT_TRUE(QDir().mkpath(downloadFolder));
    DownloadEngine engine(downloadFolder, {api.apiOrigin(), server.origin(), {}, server.origin(), server.origin()});
    // The archive in the temporary folder is where subscriptions are kept, and the test reads them
    // back through archive.subscriptions().
    SongArchive archive(QDir(folder.path()).filePath(u"Library.sqlite"_s));
    ASSERT_TRUE(archive.isOpen());
    engine.setArchive(&archive);
    FrmMain window(services, &engine);
    window.setListReader(engine.lists());
    window.setSyncCommand([&] {
        return SyncCommand{QStringLiteral(LYROBIN_CLI_PATH),
                           {u"--api-origin"_s, api.apiOrigin(), u"--stream-origin"_s, server.origin(),
                            u"--cover-origin"_s, server.origin(), u"--site-origin"_s, server.origin(), u"--gap"_s,
                            u"0"_s}};
    });
    window.show();

    // A page of the older form cannot be subscribed to; today's list can.
    QMenu *menu = window.songTableMenu();
    // The action is found as the second-to-last menu entry, and its caption is asserted so that a
    // change in menu order fails here rather than later.
    QAction *subscribe = menu->actions().at(menu->actions().size() - 2);
    ASSERT_EQ(subscribe->text(), u"订阅此列表"_s);
    EXPECT_FALSE(subscribe->isEnabled());
    QSignalSpy parsed(&window, &FrmMain::pageParsed);
    window.linkBox()->setText(server.origin() + u"/n/ryqq/playlist/9"_s);
    QTest::mouseClick(window.parseButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return parsed.count() > 0; }, 20000));
    window.songTableMenu();
    ASSERT_TRUE(subscribe->isEnabled());
    subscribe->trigger();
    EXPECT_EQ(window.notices().last(), u"[系统提示] 已订阅: 接口歌单"_s);
    const QList<Subscription> kept = archive.subscriptions();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].title, u"接口歌单"_s);
    EXPECT_EQ(kept[0].kind, u"playlist"_s);
    EXPECT_EQ(kept[0].quality, 3); // no quality chosen yet
    EXPECT_EQ(kept[0].folder, downloadFolder);

    SubscriptionsWindow *subscriptions = window.openSubscriptions();
    ASSERT_EQ(subscriptions->model()->rowCount(), 1);
    const auto cell = [&](int column) { return subscriptions->model()->item(0, column)->text(); };
    EXPECT_EQ(cell(SubscriptionsWindow::TitleColumn), u"接口歌单"_s);
    EXPECT_EQ(cell(SubscriptionsWindow::KindColumn), u"歌单"_s);
    // "从未" in the checked column means the list was never synced; each sync below must replace it.
    EXPECT_EQ(cell(SubscriptionsWindow::CheckedColumn), u"从未"_s);

    // A sync: the new songs (in the best quality below 3 the site has), then nothing new.
    QSignalSpy ended(subscriptions, &SubscriptionsWindow::syncEnded);
    // The two runs are expected in this order: the first finds both songs new, and the second,
    // over the same list, finds none.
    for (const QString &result : {u"2 首新歌 · 0 首失败"_s, u"0 首新歌 · 0 首失败"_s}) {
        SCOPED_TRACE(result.toStdString());
        ended.clear();
        QTest::mouseClick(subscriptions->syncAllButton(), Qt::LeftButton);
        // This is checked straight after the click, while the sync is still running.
        EXPECT_FALSE(subscriptions->syncAllButton()->isEnabled()); // one sync at a time
        // Each sync starts a separate process, so the wait is longer than elsewhere.
        ASSERT_TRUE(test::waitUntil([&] { return ended.count() > 0; }, 60000));
        EXPECT_EQ(ended.first().at(0).toInt(), 0);
        EXPECT_EQ(subscriptions->statusText(), u"同步完成"_s);
        EXPECT_EQ(cell(SubscriptionsWindow::ResultColumn), result);
        EXPECT_NE(cell(SubscriptionsWindow::CheckedColumn), u"从未"_s);
    }
    // Each file is named by its title and lies directly in the download folder.
    EXPECT_TRUE(QFileInfo(QDir(downloadFolder).filePath(u"歌0.mp3"_s)).isFile());
    EXPECT_TRUE(QFileInfo(QDir(downloadFolder).filePath(u"歌1.mp3"_s)).isFile());

    // A row must be selected before the unsubscribe button is required to be enabled.
    subscriptions->view()->selectRow(0);
    ASSERT_TRUE(subscriptions->unsubscribeButton()->isEnabled());
    QTest::mouseClick(subscriptions->unsubscribeButton(), Qt::LeftButton);
    EXPECT_EQ(subscriptions->model()->rowCount(), 0);
    EXPECT_TRUE(archive.subscriptions().isEmpty());
    // With no subscriptions left, sync-all is disabled again.
    EXPECT_FALSE(subscriptions->syncAllButton()->isEnabled());
}

// What a sync from the window takes from the settings in effect; the cookie itself never
// goes on the command line, its file does.
TEST(Subscriptions, ASyncTakesTheSettingsInEffect)
{
    Settings settings;
    settings.submissionGapMs = 250;
    settings.maxTransfers = 6;
    settings.lyrics.mode = LyricsMode::File;
    settings.lyrics.encoding = LyricsEncoding::Gbk;
    // The comparison is exact, so the fields left at their defaults must add no options of their
    // own.
    EXPECT_EQ(syncOptions(settings, u"/conf/Settings.ini"_s),
              (QStringList{u"--gap"_s, u"250"_s, u"--jobs"_s, u"6"_s, u"--lyrics"_s, u"lrc"_s,
                           u"--lyrics-encoding"_s, u"gbk"_s}));
    settings.checkLossless = false;
    settings.loginCookie = u"uin=o1; qqmusic_key=secret"_s;
    const QStringList options = syncOptions(settings, u"/conf/Settings.ini"_s);
    EXPECT_TRUE(options.contains(u"--no-lossless-check"_s));
    // If "--cookie-file" were missing, indexOf would give -1 and mid(0, 1) would take "--gap", so
    // this check would fail as well.
    EXPECT_EQ(options.mid(options.indexOf(u"--cookie-file"_s) + 1, 1),
              QStringList{loginCookieFile(u"/conf/Settings.ini"_s)});
    // Joining the options with spaces and searching the result covers every argument at once.
    EXPECT_FALSE(options.join(u' ').contains(u"secret"_s));
}

} // namespace
} // namespace lyrobin
