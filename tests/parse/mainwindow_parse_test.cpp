#include "common/commonservices.h"
#include "sources/downloadengine.h"
#include "sources/sitelists.h"
#include "fixtureserver.h"
#include "parse/linkintake.h"
#include "parse/songtablemodel.h"
#include "siteapistandin.h"
#include "testutil.h"
#include "ui/mainwindow.h"
#include "widgets/picturebutton.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

QByteArray fixture(const QString &name)
{
    return test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/parse/data/") + name);
}

QByteArray pngBytes()
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class MainWindowParse : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The cover address carries "https:" in its query, so it is used as written.
        const QString cover = server.origin() + u"/cover.png?via=https:"_s;
        server.serveBody(u"/n/yqq/playlist/7.html"_s,
                         fixture(u"playlist.html"_s).replace("COVER_ADDRESS", cover.toUtf8()));
        server.serveBody(u"/n/yqq/song/abc.html"_s, fixture(u"song.html"_s));
        server.serveBody(u"/cover.png"_s, pngBytes(), "image/png");
        window = std::make_unique<FrmMain>(services, &engine);
        window->show();
    }

    // Types `link`, presses the parse button and waits for the parse after the wait timer.
    bool parse(const QString &link)
    {
        QSignalSpy parsed(window.get(), &FrmMain::pageParsed);
        window->linkBox()->setText(link);
        QTest::mouseClick(window->parseButton(), Qt::LeftButton);
        return test::waitUntil([&] { return parsed.count() > 0; }, 20000);
    }

    // A stand-in of the site's API on the same server with playlist 9 ("接口歌单") of `songs`
    // songs, and the window reading today's links through it.
    test::SiteApiStandIn &serveApiPlaylist(int songs)
    {
        api = std::make_unique<test::SiteApiStandIn>(server);
        test::SiteApiStandIn::List list;
        list.kind = test::SiteApiStandIn::List::Playlist;
        list.id = 9;
        list.title = u"接口歌单"_s;
        list.description = u"接口简介"_s;
        for (int i = 0; i < songs; ++i) {
            test::SiteApiStandIn::Song song;
            song.mid = u"APISONG%1"_s.arg(i, 3, 10, QChar(u'0'));
            song.title = u"歌%1"_s.arg(i);
            song.singers = {u"歌手"_s};
            song.album = u"专辑"_s;
            list.songs.append(song);
        }
        api->addList(list);
        lists = std::make_unique<SiteListReader>(SiteListReader::Origins{api->apiOrigin(), server.origin(), {}});
        window->setListReader(lists.get());
        return *api;
    }

    QStringList row(int r) const
    {
        QStringList cells;
        for (int c = 0; c < SongTableModel::ColumnCount; ++c)
            cells.append(window->songTable()->cell(r, c));
        return cells;
    }

    test::FixtureServer server;
    QTemporaryDir folder;
    test::RecordingMessageService messages;
    ErrorLog errorLog{folder.path()};
    AppServices services{messages, errorLog, folder.path(), server.origin()};
    DownloadEngine engine{downloadFolderOf(folder.path()), {}};
    DownloadList &downloads = *engine.list();
    std::unique_ptr<FrmMain> window;
    std::unique_ptr<test::SiteApiStandIn> api;
    std::unique_ptr<SiteListReader> lists;
};

TEST_F(MainWindowParse, PlaylistThenSingleSong)
{
    ASSERT_TRUE(parse(server.origin() + u"/n/yqq/playlist/7.html"_s));
    ASSERT_EQ(window->songTable()->rowCount(), 3);
    EXPECT_EQ(row(0), (QStringList{u"1"_s, u"七里香"_s, u"周杰伦"_s, u"七里香"_s, u"04:59"_s,
                                   u"https://y.qq.com/n/yqq/song/004Z8Ihr0JIu5s.html"_s}));
    EXPECT_EQ(row(1)[1], u"后来(Live)"_s); // list titles lose their spaces
    EXPECT_EQ(row(2)[2], u"华语经典"_s);   // no singer division: the list title stands in
    EXPECT_EQ(window->listTitleLabel()->text(), u"华语经典"_s);
    EXPECT_EQ(window->songCountLabel()->text(), u"共 3 首"_s);
    EXPECT_EQ(window->descriptionLabel()->text(), u"收录华语乐坛的经典歌曲。适合安静的午后。"_s);
    EXPECT_EQ(window->descriptionLabel()->textFormat(), Qt::PlainText);

    QSignalSpy cover(window.get(), &FrmMain::coverLoaded);
    ASSERT_TRUE(test::waitUntil([&] { return cover.count() > 0; }));
    EXPECT_TRUE(cover.first().first().toBool());
    EXPECT_EQ(window->coverLabel()->pixmap().toImage().pixelColor(5, 5), QColor(200, 30, 30));

    // A single song replaces the rows and leaves the list header on screen.
    const QString songLink = server.origin() + u"/n/yqq/song/abc.html"_s;
    ASSERT_TRUE(parse(songLink));
    ASSERT_EQ(window->songTable()->rowCount(), 1);
    EXPECT_EQ(row(0),
              (QStringList{u"1"_s, u"日常 (Live Version)"_s, u"Null"_s, u"Null"_s, u"Null"_s, songLink}));
    EXPECT_EQ(window->listTitleLabel()->text(), u"华语经典"_s);
    EXPECT_EQ(window->songCountLabel()->text(), u"共 1 首"_s);
    EXPECT_TRUE(messages.messages.isEmpty());

    // The list again, its cover gone: the picture that stands for a cover, not an empty one.
    server.serveStatus(u"/cover.png"_s, 404);
    cover.clear();
    ASSERT_TRUE(parse(server.origin() + u"/n/yqq/playlist/7.html"_s));
    ASSERT_TRUE(test::waitUntil([&] { return cover.count() > 0; }));
    EXPECT_FALSE(cover.first().first().toBool());
    EXPECT_EQ(window->coverLabel()->pixmap().toImage(),
              QPixmap(u":/lyrobin/cover-placeholder.png"_s).toImage());
}

// Today's link forms, through the browser engine's own serialisation of the page.
TEST_F(MainWindowParse, CurrentPlaylistThenAPageWithoutRows)
{
    server.serveBody(u"/n/ryqq/playlist/7"_s, fixture(u"current-playlist.html"_s));
    server.serveBody(u"/n/ryqq_v2/playlist/8"_s, fixture(u"current-shell.html"_s));
    ASSERT_TRUE(parse(server.origin() + u"/n/ryqq/playlist/7"_s));
    ASSERT_EQ(window->songTable()->rowCount(), 3);
    EXPECT_EQ(row(0)[5], server.origin() + u"/n/ryqq/songDetail/004Z8Ihr0JIu5s"_s);
    EXPECT_EQ(row(1), (QStringList{u"2"_s, u"后来"_s, u"刘若英/陈升"_s, u"我等你"_s, u"05:41"_s,
                                   u"https://y.qq.com/n/ryqq/songDetail/001Qe1xX2w4WzH"_s}));
    EXPECT_EQ(window->listTitleLabel()->text(), u"华语经典 (数据)"_s);
    EXPECT_TRUE(window->notices().isEmpty());

    ASSERT_TRUE(parse(server.origin() + u"/n/ryqq_v2/playlist/8"_s));
    EXPECT_EQ(window->songTable()->rowCount(), 3);
    EXPECT_EQ(window->notices(), QStringList{u"[系统提示] 页面中没有找到歌曲列表"_s});
}

// Today's links read their list through the site's API, without loading the page; when the
// API fails, the page is read as before and the notice says so; the design's links load
// their page as they always did.
TEST_F(MainWindowParse, TodaysLinksThroughTheSitesApi)
{
    test::SiteApiStandIn &api = serveApiPlaylist(4);

    ASSERT_TRUE(parse(server.origin() + u"/n/ryqq/playlist/9"_s));
    ASSERT_EQ(window->songTable()->rowCount(), 4);
    EXPECT_EQ(row(3), (QStringList{u"4"_s, u"歌3"_s, u"歌手"_s, u"专辑"_s, u"03:35"_s,
                                   server.origin() + u"/n/ryqq/songDetail/APISONG003"_s}));
    EXPECT_EQ(window->listTitleLabel()->text(), u"接口歌单"_s);
    EXPECT_EQ(window->descriptionLabel()->text(), u"接口简介"_s);
    EXPECT_EQ(server.hits(u"/n/ryqq/playlist/9"_s), 0); // the page was never loaded
    EXPECT_TRUE(window->notices().isEmpty()) << qPrintable(window->notices().join(u'\n'));

    api.setListFailure(503);
    server.serveBody(u"/n/ryqq/playlist/7"_s, fixture(u"current-playlist.html"_s));
    ASSERT_TRUE(parse(server.origin() + u"/n/ryqq/playlist/7"_s));
    EXPECT_EQ(window->songTable()->rowCount(), 3);
    EXPECT_EQ(window->listTitleLabel()->text(), u"华语经典 (数据)"_s);
    EXPECT_EQ(window->notices(), QStringList{u"[系统提示] 站点接口读取失败，改为读取页面"_s});

    const int asked = api.listRequests();
    ASSERT_TRUE(parse(server.origin() + u"/n/yqq/playlist/7.html"_s));
    EXPECT_EQ(window->songTable()->rowCount(), 3);
    EXPECT_EQ(api.listRequests(), asked);
    EXPECT_EQ(server.hits(u"/n/yqq/playlist/7.html"_s), 1);
}

// What users paste today is taken: a link without "https://", share text around a link, a
// mobile share page, a short link through its redirects. A redirect loop, another site and
// plain words are refused as always.
TEST_F(MainWindowParse, PastedLinksOfToday)
{
    serveApiPlaylist(1);
    const QString bare = QUrl(server.origin()).authority();
    server.serveRedirect(u"/base/fcgi-bin/u"_s, server.origin() + u"/r2"_s);
    server.serveRedirect(u"/r2"_s, server.origin() + u"/n/ryqq/playlist/9?from=share"_s);

    const QStringList taken = {
        bare + u"/n/ryqq/playlist/9"_s,
        u"分享歌单《接口歌单》: "_s + server.origin() + u"/n/ryqq/playlist/9 (来自@QQ音乐)"_s,
        u"https://i.y.qq.com/n2/m/share/details/taoge.html?hosteuin=abc&id=9&appversion=1"_s,
        server.origin() + u"/base/fcgi-bin/u?__=AbCd1"_s,
    };
    for (const QString &text : taken) {
        window->songTable()->setRows(SongRows());
        ASSERT_TRUE(parse(text)) << qPrintable(text);
        EXPECT_EQ(window->songTable()->rowCount(), 1) << qPrintable(text);
        EXPECT_EQ(window->listTitleLabel()->text(), u"接口歌单"_s) << qPrintable(text);
    }
    EXPECT_TRUE(messages.messages.isEmpty());

    // A short link that goes round in circles.
    server.serveRedirect(u"/r2"_s, server.origin() + u"/r2"_s);
    const QStringList refused = {
        u"https://example.com/n/ryqq/playlist/9"_s,
        u"晴天 周杰伦"_s,
        server.origin() + u"/base/fcgi-bin/u?__=AbCd1"_s,
    };
    for (const QString &text : refused) {
        messages.messages.clear();
        window->linkBox()->setText(text);
        QTest::mouseClick(window->parseButton(), Qt::LeftButton);
        EXPECT_TRUE(test::waitUntil([&] { return !messages.messages.isEmpty(); }, 20000)) << qPrintable(text);
    }
    EXPECT_EQ(server.hits(u"/r2"_s), 1 + MaxShortLinkRedirects); // once before, then until refused
}

// Enter in the link box parses as the button does.
TEST_F(MainWindowParse, EnterInTheLinkBoxParses)
{
    QSignalSpy parsed(window.get(), &FrmMain::pageParsed);
    window->linkBox()->setText(server.origin() + u"/n/yqq/playlist/7.html"_s);
    QTest::keyClick(window->linkBox(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return parsed.count() > 0; }, 20000));
    EXPECT_EQ(window->songTable()->rowCount(), 3);
}

// A parse under way shows "解析中…" beside the button; a page that cannot be loaded at all
// says so once, with the engine's reason.
TEST_F(MainWindowParse, APageThatCannotBeLoadedSaysSo)
{
    QString gone; // a port nothing listens on any more
    {
        test::FixtureServer closed;
        gone = closed.origin();
    }
    server.serveRedirect(u"/n/yqq/playlist/8.html"_s, gone + u"/gone"_s);
    ASSERT_TRUE(parse(server.origin() + u"/n/yqq/playlist/7.html"_s));
    const QString title = window->listTitleLabel()->text();
    QSignalSpy parsed(window.get(), &FrmMain::pageParsed);
    window->linkBox()->setText(server.origin() + u"/n/yqq/playlist/8.html"_s);
    QTest::mouseClick(window->parseButton(), Qt::LeftButton);
    EXPECT_FALSE(window->parseBusySign()->isHidden());
    ASSERT_TRUE(test::waitUntil([&] { return parsed.count() > 0; }, 20000));
    EXPECT_TRUE(window->parseBusySign()->isHidden());
    const QStringList failed = window->notices().filter(u"[系统提示] 页面加载失败: "_s);
    ASSERT_EQ(failed.size(), 1) << qPrintable(window->notices().join(u'\n'));
    EXPECT_TRUE(failed.first().startsWith(u"[系统提示] 页面加载失败: 连接被拒绝"_s))
        << qPrintable(failed.first());
    // The list shown before stays, with its header.
    EXPECT_EQ(window->songTable()->rowCount(), 3);
    EXPECT_EQ(window->listTitleLabel()->text(), title);

    // A page that loads says nothing of the kind.
    ASSERT_TRUE(parse(server.origin() + u"/n/yqq/playlist/7.html"_s));
    EXPECT_EQ(window->notices().filter(u"页面加载失败"_s).size(), 1);
}

TEST_F(MainWindowParse, LinkEditedDuringWaitDoesNotChangeWhatIsParsed)
{
    QSignalSpy parsed(window.get(), &FrmMain::pageParsed);
    window->linkBox()->setText(server.origin() + u"/n/yqq/song/abc.html"_s);
    QTest::mouseClick(window->parseButton(), Qt::LeftButton);
    window->linkBox()->setText(server.origin() + u"/n/yqq/toplist/4.html"_s);
    ASSERT_TRUE(test::waitUntil([&] { return parsed.count() > 0; }, 20000));
    EXPECT_EQ(parsed.first().first().value<PageKind>(), PageKind::Song);
    EXPECT_EQ(window->songTable()->cell(0, 1), u"日常 (Live Version)"_s);
}

TEST_F(MainWindowParse, BadInputIsRefusedWithMessages)
{
    window->linkBox()->setText(QString());
    QTest::mouseClick(window->parseButton(), Qt::LeftButton);
    window->linkBox()->setText(u"https://music.example.com/n/yqq/playlist/1.html"_s);
    QTest::mouseClick(window->parseButton(), Qt::LeftButton);
    EXPECT_EQ(messages.messages, (QList<test::Message>{{u"系统提示"_s, u"解析的地址不能为空！"_s},
                                                       {u"系统提示"_s, u"请输入正确的QQ音乐歌单..."_s}}));
    EXPECT_EQ(window->notices(), QStringList{u"[系统提示] 请输入正确的QQ音乐歌单..."_s});
    EXPECT_EQ(server.hits(u"/n/yqq/playlist/1.html"_s), 0);
}

// Text with the site's origin in it that names no page of the site is gone to as typed,
// spaces and all, not refused.
TEST_F(MainWindowParse, TextWithTheOriginIsGoneToAsTyped)
{
    server.serveBody(u"/jump"_s, "<html><body>elsewhere</body></html>");
    const QString text = server.origin() + u"/jump?to=1 看看"_s;
    QSignalSpy parsed(window.get(), &FrmMain::pageParsed);
    window->linkBox()->setText(text);
    QTest::mouseClick(window->parseButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return parsed.count() > 0; }, 20000));
    EXPECT_TRUE(messages.messages.isEmpty());
    EXPECT_EQ(server.hits(u"/jump"_s), 1);
    EXPECT_FALSE(window->notices().contains(u"[系统提示] 请输入正确的QQ音乐歌单..."_s));
}

TEST_F(MainWindowParse, SingleSongPageWithoutHeadingKeepsTableAndLogsTwice)
{
    server.serveBody(u"/n/yqq/song/broken.html"_s, "<html><body>still loading</body></html>");
    ASSERT_TRUE(parse(server.origin() + u"/n/yqq/playlist/7.html"_s));
    ASSERT_TRUE(parse(server.origin() + u"/n/yqq/song/broken.html"_s));
    EXPECT_EQ(window->songTable()->rowCount(), 3);
    const QString log = QString::fromUtf8(test::readFileBytes(errorLog.path()));
    EXPECT_EQ(log.count(u"错误内容:Parsing addres failure\r\n"_s), 2);
}

} // namespace
} // namespace lyrobin
