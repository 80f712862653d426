// From a pasted link to a file in DEVAZ, through the main window, with the loopback
// server playing the music site, the link resolver and the media server.
#include "common/commonservices.h"
#include "sources/siteapisource.h"
#include "download/downloaddialog.h"
#include "sources/downloadengine.h"
#include "sources/resolverpage.h"
#include "download/songjobqueue.h"
#include "fixtureserver.h"
#include "musicsite.h"
#include "parse/songtablemodel.h"
#include "siteapistandin.h"
#include "tagreader.h"
#include "testsources.h"
#include "testutil.h"
#include "ui/mainwindow.h"
#include "widgets/picturebutton.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

class DownloadEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(folder.path()).mkdir(u"DEVAZ"_s));
        window = std::make_unique<FrmMain>(services, &engine);
        window->show();
        page = test::useResolverPage(engine, QUrl(site.resolverAddress()));
        ASSERT_TRUE(test::waitUntil([&] { return page->documentsCompleted() >= 1; }, 20000));

        QSignalSpy parsed(window.get(), &FrmMain::pageParsed);
        window->linkBox()->setText(site.playlistLink());
        QTest::mouseClick(window->parseButton(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return parsed.count() > 0; }, 20000));
        ASSERT_EQ(window->songTable()->rowCount(), 3);
    }

    void TearDown() override
    {
        if (FrmDownFile *dialog = FrmDownFile::instance())
            dialog->close();
        window.reset();
    }

    static QString answerPath(int song) { return test::MusicSite::answerPath(song); }
    static QString mediaPath(int song, const Quality &q) { return test::MusicSite::mediaPath(song, q); }
    static QByteArray media(int song, const Quality &q) { return test::MusicSite::media(song, q); }
    QByteArray answer(int song) const { return site.answer(song); }

    QString target(const QString &name) const { return QDir(folder.path()).filePath(u"DEVAZ/"_s + name); }

    // Double-clicks row `row` of the Song table and returns the dialog that opens.
    FrmDownFile *doubleClickRow(int row)
    {
        QTableView *view = window->songTableView();
        const QPoint at = view->visualRect(window->songTable()->index(row, 1)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        test::spinFor(50); // the double-click is handled once the view has selected the row
        test::waitUntil([] { return FrmDownFile::instance() != nullptr; }, 2000);
        return FrmDownFile::instance();
    }

    // Chooses quality option `option` (or keeps the remembered one for -1) and presses "下载".
    static void download(FrmDownFile *dialog, int option = -1)
    {
        ASSERT_NE(dialog, nullptr);
        if (option >= 0)
            QTest::mouseClick(dialog->option(option), Qt::LeftButton);
        QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    }

    // Waits until the download of `file` has reached `state` in the list.
    bool waitForRow(const QString &file, TransferState state, int timeoutMs = 30000)
    {
        return test::waitForRowState(downloads, target(file), state, timeoutMs);
    }

    QString noticeText() const { return window->notices().join(u'\n'); }

    // Songs come from a stand-in of the site's API from now on, with no resolver page.
    test::SiteApiStandIn &useSiteApi()
    {
        test::useSiteApi(engine, {api.apiOrigin(), server.origin(), {}, server.origin()});
        return api;
    }

    // Song `row` of the playlist as the stand-in knows it: an M4A and an MP3 of silence.
    static test::SiteApiStandIn::Song apiSong(int row, const QString &title)
    {
        test::SiteApiStandIn::Song song;
        song.mid = test::MusicSite::SongIds.at(row);
        song.id = row + 1;
        song.title = title;
        song.media[0] = test::silentSong(u".m4a");
        song.media[1] = test::silentSong(u".mp3");
        return song;
    }

    test::FixtureServer server;
    test::MusicSite site{server};
    test::SiteApiStandIn api{server};
    ResolverPage *page = nullptr; // the engine's
    QTemporaryDir folder;
    test::RecordingMessageService messages;
    const ErrorLog log{folder.path()};
    const AppServices services{messages, log, folder.path(), server.origin()};
    DownloadEngine engine{downloadFolderOf(folder.path()), {}};
    DownloadList &downloads = *engine.list();
    std::unique_ptr<FrmMain> window;
};

TEST_F(DownloadEndToEnd, FromLinkToFile)
{
    // Row 0 in quality 2: the file appears with the served bytes.
    FrmDownFile *dialog = doubleClickRow(0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), u"七里香"_s);
    QTest::mouseClick(dialog->option(1), Qt::LeftButton);
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForRow(u"七里香.mp3"_s, TransferState::Done))
        << qPrintable(window->notices().join(u'\n'));
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"七里香.mp3"_s))), media(0, Qualities[1]));
    const QByteArray query = server.lastQuery(mediaPath(0, Qualities[1]));
    EXPECT_EQ(query, "vkey=K0&guid=1");
    const QStringList notices = window->notices();
    const qsizetype read = notices.indexOf(u"[系统提示] 单曲解析完成"_s);
    // Named by the file it makes, never by the stream's address and its key.
    const qsizetype begun = notices.indexOf(u"[系统提示] 开始下载七里香.mp3"_s);
    EXPECT_FALSE(noticeText().contains(u"vkey"_s)) << qPrintable(noticeText());
    const qsizetype done =
        notices.indexOf(u"[系统提示] 下载完成 "_s + target(u"七里香.mp3"_s) + u", 字节 = 40002"_s);
    const qsizetype all = notices.indexOf(u"[系统提示] 所有文件下载完成"_s);
    EXPECT_TRUE(read >= 0 && read < begun && begun < done && done < all) << qPrintable(notices.join(u'\n'));

    // The same file again is refused, and the dialog stays open.
    dialog = doubleClickRow(0);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    ASSERT_FALSE(messages.messages.isEmpty());
    EXPECT_EQ(messages.messages.last(),
              (test::Message{u"系统提示"_s, u"该文件已经存在，不用在下载啦。"_s, false}));
    EXPECT_EQ(FrmDownFile::instance(), dialog);
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    test::waitUntil([] { return FrmDownFile::instance() == nullptr; }, 2000);

    // A new dialog with no option clicked downloads in the remembered quality, and shows it
    // marked; the resolver answers slowly (after 3 seconds) and the file is still this song's.
    server.serveSlow(answerPath(2), answer(2), 1 << 20, 3000, "text/html; charset=utf-8");
    dialog = doubleClickRow(2);
    ASSERT_NE(dialog, nullptr);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(dialog->option(i)->isChecked(), i == 1) << i;
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForRow(u"成都.mp3"_s, TransferState::Done))
        << qPrintable(window->notices().join(u'\n')) << " hits " << server.hits(answerPath(2)) << " docs "
        << page->documentsCompleted() << " url " << qPrintable(page->page()->url().toString());
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"成都.mp3"_s))), media(2, Qualities[1]));
}

// Song A's "下载", then a double-click on song B before A's hand-over, then "下载" for B,
// with a resolver that answers each song after 2.5 s: each file holds its own song.
TEST_F(DownloadEndToEnd, SecondSongBeforeTheFirstHandOverKeepsBothApart)
{
    for (int song : {0, 1})
        server.serveSlow(answerPath(song), answer(song), 1 << 20, 2500, "text/html; charset=utf-8");
    QSignalSpy handedOver(window->songJobs(), &SongJobQueue::handedOver);
    download(doubleClickRow(0), 1);
    FrmDownFile *second = doubleClickRow(1);
    EXPECT_EQ(handedOver.count(), 0); // A's hand-over is still to come
    download(second);

    ASSERT_TRUE(waitForRow(u"七里香.mp3"_s, TransferState::Done)) << qPrintable(noticeText());
    ASSERT_TRUE(waitForRow(u"后来(Live).mp3"_s, TransferState::Done)) << qPrintable(noticeText());
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"七里香.mp3"_s))), media(0, Qualities[1]));
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"后来(Live).mp3"_s))), media(1, Qualities[1]));

    const QStringList notices = window->notices();
    EXPECT_FALSE(notices.contains(u"[系统提示] 下载任务重复，无法继续下载..."_s)) << qPrintable(noticeText());
    EXPECT_EQ(notices.count(u"[系统提示] 单曲解析完成"_s), 2);
    const qsizetype firstRead = notices.indexOf(u"[系统提示] 单曲解析完成"_s);
    const qsizetype firstBegun = notices.indexOf(u"[系统提示] 开始下载七里香.mp3"_s);
    const qsizetype secondRead = notices.indexOf(u"[系统提示] 单曲解析完成"_s, firstRead + 1);
    const qsizetype secondBegun = notices.indexOf(u"[系统提示] 开始下载后来(Live).mp3"_s);
    EXPECT_TRUE(firstRead < firstBegun && firstRead < secondRead && secondRead < secondBegun)
        << qPrintable(noticeText());
    // The second song went to the resolver only after the first one's answer was read.
    EXPECT_EQ(server.hits(answerPath(0)), 1);
    EXPECT_EQ(server.hits(answerPath(1)), 1);
}

TEST_F(DownloadEndToEnd, TwoSongsDownloadedWithinHalfASecond)
{
    QSignalSpy handedOver(window->songJobs(), &SongJobQueue::handedOver);
    download(doubleClickRow(2), 4);
    download(doubleClickRow(0));
    EXPECT_EQ(handedOver.count(), 0); // both pressed before the first song's answer was read
    ASSERT_TRUE(waitForRow(u"成都.flac"_s, TransferState::Done)) << qPrintable(noticeText());
    ASSERT_TRUE(waitForRow(u"七里香.flac"_s, TransferState::Done)) << qPrintable(noticeText());
    EXPECT_EQ(test::readFileBytes(target(u"成都.flac"_s)), media(2, Qualities[4]));
    EXPECT_EQ(test::readFileBytes(target(u"七里香.flac"_s)), media(0, Qualities[4]));
    EXPECT_EQ(window->songJobs()->jobCount(), 0);
}

// "下载全部歌曲" on a playlist of thirty songs, one whose media is gone and one whose
// answer has no address for the quality, with the addresses from the resolver page or from
// the site's API: the songs go out one gap apart, four transfer at once, the playlist lists
// what was saved, and the site's lyrics lie beside its songs.
class WholeList : public DownloadEndToEnd, public testing::WithParamInterface<bool>
{
};

TEST_P(WholeList, ThroughTheQueues)
{
    const bool fromApi = GetParam();
    constexpr int Count = 30;
    const auto id = [](int i) {
        return u"BATCH%1"_s.arg(i, 6, 10, QChar(u'0'));
    };
    const auto title = [](int i) {
        return u"歌曲%1"_s.arg(i);
    };
    const auto mediaBytes = [](int i) {
        return test::audioBytes(u".mp3", 7 * i, 30000 + i);
    };
    if (fromApi)
        test::useSiteApi(engine, {api.apiOrigin(), server.origin(), {}, {}});
    QByteArray rows;
    for (int i = 0; i < Count; ++i) {
        rows += "<li><span class=\"songlist__songname_txt\"><a title=\"" + title(i).toUtf8() +
                "\" href=\"https://y.qq.com/n/yqq/song/" + id(i).toUtf8() +
                ".html\">x</a></span><div title=\"歌手" + QByteArray::number(i) +
                "\" class=\"songlist__artist\">s</div><div class=\"songlist__album\">"
                "<a title=\"专辑\" href=\"#\">a</a></div><div class=\"songlist__time\">00:" +
                QByteArray::number(10 + i) + "</div></li>";
        QString media = u"/media/batch/"_s + id(i) + u".mp3"_s;
        if (fromApi) {
            test::SiteApiStandIn::Song song;
            song.mid = id(i);
            song.id = i + 1;
            song.title = title(i);
            song.singers = {u"歌手"_s + QString::number(i)};
            song.result = 104003;
            song.lyric = "[00:01.00]" + title(i).toUtf8() + "\n";
            if (i != 11)
                song.media[1] = mediaBytes(i);
            api.addSong(song);
            media = test::SiteApiStandIn::mediaPath(song, 2);
        }
        const QByteArray address = i == 11 ? QByteArray() : server.url(media).toString().toUtf8();
        server.serveBody(u"/qqmusic/answer/"_s + id(i) + u".html"_s,
                         "<html><body>" + test::MusicSite::ResolverForm + "<pre id=\"mp3_l\">" + address +
                             "</pre></body></html>");
        if (i == 7)
            server.serveStatus(media, 404);
        else if (i != 11)
            server.serveSlow(media, mediaBytes(i), (30000 + i) / 4 + 1, 1200);
    }
    server.serveBody(u"/n/yqq/playlist/30.html"_s,
                     "<html><body><span class=\"data__cover\"><img src=\"x\" alt=\"三十首\"></span>"
                     "<ul class=\"songlist__list\">" +
                         rows + "</ul></body></html>");
    const QString asked = fromApi ? u"/cgi-bin/musicu.fcg"_s : u"/qqmusic/answer/BATCH"_s;
    const QString mediaPrefix = fromApi ? u"/M500BATCH"_s : u"/media/batch/"_s;
    server.watch(asked);
    server.watch(mediaPrefix);
    QSignalSpy parsed(window.get(), &FrmMain::pageParsed);
    window->linkBox()->setText(server.origin() + u"/n/yqq/playlist/30.html"_s);
    QTest::mouseClick(window->parseButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return parsed.count() > 0; }, 20000));
    ASSERT_EQ(window->songTable()->rowCount(), Count);

    bool someWaited = false;
    QObject::connect(downloads.model(), &DownloadListModel::rowsInserted, window.get(),
                     [&](const QModelIndex &, int row) {
                         someWaited |= downloads.model()->state(row) == TransferState::Waiting;
                     });
    QSignalSpy finished(window->songJobs(), &SongJobQueue::batchFinished);
    QTest::mouseClick(window->batchButton(1), Qt::LeftButton);
    FrmDownFile *dialog = FrmDownFile::instance();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), u"共 30 首歌曲"_s);
    download(dialog, 1);
    ASSERT_TRUE(test::waitUntil([&] { return finished.count() == 1; }, 120000)) << qPrintable(noticeText());

    QStringList listed;
    for (int i = 0; i < Count; ++i) {
        const QString file = title(i) + u".mp3"_s;
        const int row = downloads.model()->rowOf(target(file));
        ASSERT_GE(row, 0) << i;
        if (i == 7 || i == 11) {
            EXPECT_TRUE(downloads.model()->isRed(row)) << i;
            EXPECT_TRUE(window->notices().contains(u"[系统提示：下载文件] "_s + target(file) + u"错误"_s))
                << i;
            EXPECT_FALSE(QFileInfo::exists(target(file))) << i;
            EXPECT_FALSE(QFileInfo::exists(target(title(i) + u".lrc"_s))) << i;
            continue;
        }
        EXPECT_EQ(test::withoutTags(test::readFileBytes(target(file))), mediaBytes(i)) << i;
        // The site's lyrics beside each song it gave (the resolver page gives none).
        EXPECT_EQ(test::readFileBytes(target(title(i) + u".lrc"_s)),
                  fromApi ? "[00:01.00]" + title(i).toUtf8() + "\n" : QByteArray())
            << i;
        listed << u"#EXTINF:%1,歌手%2 - %3"_s.arg(10 + i).arg(i).arg(title(i)) << file;
    }
    if (fromApi) { // the site's reason for the song it has no address for
        EXPECT_EQ(test::failureOf(downloads, target(title(11) + u".mp3"_s)),
                  Failure(FailureKind::SiteRefused, 0, u"需要会员或暂无版权"_s));
    }
    EXPECT_EQ(test::readFileBytes(target(u"三十首.m3u8"_s)),
              (u"#EXTM3U\n"_s + listed.join(u'\n') + u'\n').toUtf8());
    EXPECT_EQ(server.peakConcurrent(mediaPrefix), DownloadList::DefaultMaxTransfers);
    EXPECT_TRUE(someWaited);
    const QList<qint64> times = server.requestTimes(asked);
    // The site's API is asked once more for the file that went (404).
    const int asks = fromApi ? Count + 1 : Count;
    ASSERT_EQ(times.size(), asks);
    // Arrivals at the server jitter with the browser engine's own latency: a late request
    // shortens the gap after it, by more than half a second on a busy machine. The median
    // gap and the whole run cannot be shortened so.
    QList<qint64> gaps;
    for (int i = 1; i < asks; ++i)
        gaps << times[i] - times[i - 1];
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps.at(gaps.size() / 2), SongJobQueue::DefaultSubmissionGapMs * 9 / 10);
    EXPECT_GE(times.last() - times.first(), (asks - 1) * SongJobQueue::DefaultSubmissionGapMs - 1500);
    EXPECT_EQ(window->notices().count(u"[系统提示] 所有文件下载完成"_s), 1);
    if (fromApi) {
        EXPECT_EQ(server.hits(u"/qqmusic/answer/"_s + id(0) + u".html"_s), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(DownloadEndToEnd, WholeList, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "FromTheSitesApi" : "FromTheResolverPage";
                         });

// An album's songs are tagged with their place on the album and the album's cover, scaled
// down for the tags; an album whose cover cannot be had still tags everything else.
TEST_F(DownloadEndToEnd, AlbumSongsCarryTheirTrackAndTheAlbumCover)
{
    QImage picture(1200, 600, QImage::Format_RGB32);
    picture.fill(QColor(30, 90, 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    server.serveBody(u"/album-cover.png"_s, png, "image/png");
    const QByteArray page =
        test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/parse/data/playlist.html"));
    // The cover address carries "https:" in its query, so it is used as written.
    const auto servePage = [&](const QString &path, const QString &cover) {
        server.serveBody(path, QByteArray(page).replace("COVER_ADDRESS", (server.origin() + cover).toUtf8()));
    };
    servePage(u"/n/yqq/album/1.html"_s, u"/album-cover.png?via=https:"_s);
    servePage(u"/n/yqq/album/2.html"_s, u"/gone.png?via=https:"_s);
    server.serveStatus(u"/gone.png"_s, 404);

    const struct
    {
        QString album;
        int row;
        QString file;
        QSize cover; // empty: no picture
    } cases[] = {
        {u"/n/yqq/album/1.html"_s, 1, u"后来(Live).mp3"_s, QSize(800, 400)},
        {u"/n/yqq/album/2.html"_s, 2, u"成都.mp3"_s, QSize()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.album.toStdString());
        QSignalSpy parsed(window.get(), &FrmMain::pageParsed);
        QSignalSpy coverLoaded(window.get(), &FrmMain::coverLoaded);
        window->linkBox()->setText(server.origin() + c.album);
        QTest::mouseClick(window->parseButton(), Qt::LeftButton);
        // The load for this page says whether a picture came (an earlier page's may end first).
        const auto coverCame = [&] {
            return std::any_of(coverLoaded.begin(), coverLoaded.end(), [&](const QList<QVariant> &args) {
                return args.at(0).toBool() == c.cover.isValid();
            });
        };
        ASSERT_TRUE(test::waitUntil([&] { return parsed.count() > 0 && coverCame(); }, 20000));
        download(doubleClickRow(c.row), 1);
        ASSERT_TRUE(waitForRow(c.file, TransferState::Done)) << qPrintable(noticeText());

        const test::ReadTags tags = test::readTags(target(c.file));
        const SongRow row = window->songTable()->rows().row(c.row);
        EXPECT_EQ(tags.title, row[SongTableModel::TitleColumn]);
        EXPECT_EQ(tags.artist, row[SongTableModel::SingerColumn]);
        EXPECT_EQ(tags.album, row[SongTableModel::AlbumColumn]);
        EXPECT_EQ(tags.track, c.row + 1);
        if (c.cover.isValid()) {
            EXPECT_EQ(QImage::fromData(tags.cover, "JPEG").size(), c.cover);
            EXPECT_EQ(tags.coverMime, u"image/jpeg"_s);
        } else {
            EXPECT_TRUE(tags.cover.isEmpty());
        }
    }
}

// Opens nothing: records the addresses QDesktopServices would have opened.
class OpenedUrls final : public QObject
{
    Q_OBJECT

public:
    OpenedUrls() { QDesktopServices::setUrlHandler(u"file"_s, this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(u"file"_s); }
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

// The download list's right-button menu on failed rows: the reason copied, the folder
// opened, one row tried again (the resolver is asked once more), then every failed row.
TEST_F(DownloadEndToEnd, FailedRowMenuCopiesTheReasonAndTriesAgain)
{
    using Step = test::FixtureServer::Step;
    for (const int song : {0, 2})
        server.serveScript(mediaPath(song, Qualities[1]), media(song, Qualities[1]), {Step{404, -1, {}}});
    download(doubleClickRow(2), 1);
    download(doubleClickRow(0));
    ASSERT_TRUE(waitForRow(u"成都.mp3"_s, TransferState::Failed)) << qPrintable(noticeText());
    ASSERT_TRUE(waitForRow(u"七里香.mp3"_s, TransferState::Failed)) << qPrintable(noticeText());
    const int row = downloads.model()->rowOf(target(u"成都.mp3"_s));
    EXPECT_TRUE(test::waitUntil(
        [&] { return window->downloadSummary()->text() == u"已完成 0 / 2 · 失败 2 · 剩余 0"_s; }, 2000))
        << qPrintable(window->downloadSummary()->text());

    QMenu *menu = window->downloadListMenu(row);
    QStringList texts;
    QList<bool> enabled;
    for (QAction *action : menu->actions()) {
        texts << action->text();
        enabled << action->isEnabled();
    }
    EXPECT_EQ(texts, (QStringList{u"重新下载"_s, u"全部重试"_s, u"打开所在文件夹"_s, u"复制错误信息"_s,
                                  u"停止"_s, u"全部停止"_s, u"清空记录"_s, u"重新扫描"_s}));
    EXPECT_EQ(enabled, (QList<bool>{true, true, true, true, false, false, true, true}));
    menu->actions()[3]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              u"成都\n"_s + target(u"成都.mp3"_s) + u"\n服务器拒绝 (404)\nHTTP 404: "_s +
                  server.url(mediaPath(2, Qualities[1])).toString() + u"?vkey=K2&guid=1"_s);
    EXPECT_EQ(downloads.model()->index(row, 0).data(Qt::ToolTipRole).toString().section(u'\n', 0, 0),
              u"服务器拒绝 (404)"_s);
    OpenedUrls opened;
    window->downloadListMenu(row)->actions()[2]->trigger();
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(target({}).chopped(1))});

    // 重新下载: this row alone.
    for (const int song : {0, 2})
        server.serveScript(mediaPath(song, Qualities[1]), media(song, Qualities[1]), {Step{}});
    window->downloadListMenu(row)->actions()[0]->trigger();
    ASSERT_TRUE(waitForRow(u"成都.mp3"_s, TransferState::Done)) << qPrintable(noticeText());
    EXPECT_EQ(server.hits(answerPath(2)), 2);
    EXPECT_EQ(server.hits(answerPath(0)), 1);
    EXPECT_TRUE(downloads.model()->isFailed(downloads.model()->rowOf(target(u"七里香.mp3"_s))));
    // 全部重试 from the done row's menu: the row still failed.
    window->downloadListMenu(row)->actions()[1]->trigger();
    ASSERT_TRUE(waitForRow(u"七里香.mp3"_s, TransferState::Done)) << qPrintable(noticeText());
    EXPECT_EQ(server.hits(answerPath(0)), 2);
    EXPECT_EQ(server.hits(answerPath(2)), 2);
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"七里香.mp3"_s))), media(0, Qualities[1]));
    EXPECT_TRUE(test::waitUntil(
        [&] { return window->downloadSummary()->text() == u"已完成 2 / 2 · 失败 0 · 剩余 0"_s; }, 2000))
        << qPrintable(window->downloadSummary()->text());
    // Nothing failed any more: only the folder can be opened.
    enabled.clear();
    for (QAction *action : window->downloadListMenu(row)->actions())
        enabled << action->isEnabled();
    EXPECT_EQ(enabled, (QList<bool>{false, false, true, false, false, false, true, true}));
}

// 软件设置's name pattern names the file a download saves.
TEST_F(DownloadEndToEnd, TheNamePatternNamesTheSavedFile)
{
    Settings settings = engine.settings();
    settings.fileNamePattern = u"{歌手} - {专辑} - {歌名}"_s;
    engine.apply(settings);
    download(doubleClickRow(0), 1);
    ASSERT_TRUE(waitForRow(u"周杰伦 - 七里香 - 七里香.mp3"_s, TransferState::Done))
        << qPrintable(noticeText());
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"周杰伦 - 七里香 - 七里香.mp3"_s))),
              media(0, Qualities[1]));
    EXPECT_EQ(QDir(target({})).entryList(QDir::Files), QStringList{u"周杰伦 - 七里香 - 七里香.mp3"_s});
}

// What 软件设置 saves takes effect in the downloads that follow: no lyrics and no lower
// quality when switched off, both again with the defaults.
TEST_F(DownloadEndToEnd, SavedSettingsTakeEffect)
{
    test::SiteApiStandIn::Song song = apiSong(0, u"七里香"_s);
    song.media[0].clear();
    song.lyric = "[00:01.00]七里香\n";
    useSiteApi().addSong(song);
    // The song as a double-click sends it, in FLAC, which it does not have.
    const auto ask = [&](int quality) {
        const SongJobId id = window->songJobs()->submit(test::MusicSite::songJob(0), 0);
        window->songJobs()->download(id, quality, 0);
    };
    Settings settings = engine.settings();
    settings.lyrics.mode = LyricsMode::None;
    settings.qualityFallback = false;
    engine.apply(settings);
    ask(5);
    ASSERT_TRUE(waitForRow(u"七里香.flac"_s, TransferState::Failed)) << qPrintable(noticeText());
    ask(2);
    ASSERT_TRUE(waitForRow(u"七里香.mp3"_s, TransferState::Done)) << qPrintable(noticeText());
    EXPECT_FALSE(QFileInfo::exists(target(u"七里香.lrc"_s)));
    EXPECT_TRUE(test::readTags(target(u"七里香.mp3"_s)).lyrics.isEmpty());

    // The defaults: the lower quality, with its lyrics beside and inside it.
    settings.lyrics = LyricsOptions();
    settings.qualityFallback = true;
    engine.apply(settings);
    ASSERT_TRUE(QFile::remove(target(u"七里香.mp3"_s)));
    downloads.records()->removeEndedRows();
    ask(5);
    ASSERT_TRUE(waitForRow(u"七里香.mp3"_s, TransferState::Done)) << qPrintable(noticeText());
    EXPECT_EQ(test::readFileBytes(target(u"七里香.lrc"_s)), "[00:01.00]七里香\n");
    EXPECT_FALSE(test::readTags(target(u"七里香.mp3"_s)).lyrics.isEmpty());
}

// The default build has no resolver page: with the site's API given, a double-click and
// "下载" bring the song, with the site's own singer and album and the album's cover in its
// tags.
TEST_F(DownloadEndToEnd, WithoutAResolverPageTheSitesApiGivesTheSong)
{
    test::SiteApiStandIn::Song song = apiSong(0, u"七里香"_s);
    song.singers = {u"周杰伦"_s};
    song.album = u"七里香"_s;
    song.track = 1;
    song.cover = test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/audio/cover.jpg"));
    useSiteApi().addSong(song);
    QSignalSpy answered(window->songJobs(), &SongJobQueue::answered);
    FrmDownFile *dialog = doubleClickRow(0);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return answered.count() > 0; }));
    // The dialog knows now what exists, and how large.
    const QString mp3Size = QString::number(double(song.media[1].size()) / 1048576.0, 'f', 1);
    EXPECT_EQ(dialog->option(1)->text(), u" 普通音质 MP3 · "_s + mp3Size + u" MB"_s);
    EXPECT_TRUE(dialog->option(1)->isEnabled());
    for (const int unavailable : {2, 3, 4}) {
        EXPECT_FALSE(dialog->option(unavailable)->isEnabled()) << unavailable;
        EXPECT_TRUE(dialog->option(unavailable)->text().endsWith(u"（不可用）"_s)) << unavailable;
    }
    download(dialog, 1);
    ASSERT_TRUE(waitForRow(u"七里香.mp3"_s, TransferState::Done)) << qPrintable(noticeText());
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"七里香.mp3"_s))), test::silentSong(u".mp3"));
    const test::ReadTags tags = test::readTags(target(u"七里香.mp3"_s));
    EXPECT_EQ(tags.artist, u"周杰伦"_s);
    EXPECT_EQ(tags.album, u"七里香"_s);
    EXPECT_EQ(tags.cover, song.cover); // the album's, though the page is a playlist
    EXPECT_EQ(server.hits(answerPath(0)), 0); // the resolver page was not asked
    EXPECT_TRUE(messages.messages.isEmpty());
}

// The dialog marks the quality "下载" will use: the remembered one while this song has it,
// none when it has not (and "下载" asks for a choice), and a song with no quality at all
// says so with "下载" disabled.
TEST_F(DownloadEndToEnd, TheDialogShowsTheQualityItWillUse)
{
    test::SiteApiStandIn &api = useSiteApi();
    api.addSong(apiSong(0, u"七里香"_s));
    test::SiteApiStandIn::Song membersOnly = apiSong(1, u"后来"_s);
    membersOnly.media = {};
    membersOnly.result = 104003;
    membersOnly.membersOnly = true;
    api.addSong(membersOnly);
    QSignalSpy answered(window->songJobs(), &SongJobQueue::answered);
    const auto marked = [](FrmDownFile *dialog) {
        QList<int> on;
        for (int i = 0; i < 5; ++i) {
            if (dialog->option(i)->isChecked())
                on.append(i);
        }
        return on;
    };

    // FLAC remembered, which this song does not have: unmarked once the answer says so.
    FrmDownFile *dialog = doubleClickRow(0);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->option(4), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return answered.count() == 1; }));
    EXPECT_EQ(marked(dialog), QList<int>());
    EXPECT_EQ(dialog->quality(), 0);
    QTest::mouseClick(dialog->option(4), Qt::LeftButton); // disabled: no choice
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    ASSERT_FALSE(messages.messages.isEmpty());
    EXPECT_EQ(messages.messages.last(), (test::Message{u"系统提示 "_s, u"请选择音质下载。"_s, false}));
    EXPECT_EQ(downloads.model()->rowCount(), 0);

    // MP3 chosen and saved: the next dialog shows it marked, and keeps it after the answer.
    download(dialog, 1);
    ASSERT_TRUE(waitForRow(u"七里香.mp3"_s, TransferState::Done)) << qPrintable(noticeText());
    ASSERT_TRUE(test::waitUntil([] { return FrmDownFile::instance() == nullptr; }, 2000));
    ASSERT_TRUE(QFile::remove(target(u"七里香.mp3"_s)));
    dialog = doubleClickRow(0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(marked(dialog), QList<int>{1});
    ASSERT_TRUE(test::waitUntil([&] { return answered.count() == 2; }));
    EXPECT_EQ(marked(dialog), QList<int>{1});
    EXPECT_EQ(dialog->quality(), 2);

    // Members only: the dialog says so in place of the options; nothing to press.
    EXPECT_EQ(doubleClickRow(1), dialog);
    EXPECT_EQ(marked(dialog), QList<int>{1}); // before the answer
    ASSERT_TRUE(test::waitUntil([&] { return answered.count() == 3; }));
    EXPECT_TRUE(dialog->unavailableLabel()->isVisible());
    EXPECT_EQ(dialog->unavailableLabel()->text(), u"需要会员或暂无版权"_s);
    EXPECT_FALSE(dialog->downloadButton()->isEnabled());
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(dialog->option(i)->isVisible()) << i;
    EXPECT_EQ(window->notices().count(u"[系统提示] 单曲无法下载: 需要会员或暂无版权"_s), 1) << qPrintable(noticeText());

    // Back to a song with qualities: the options return, with the remembered one marked.
    EXPECT_EQ(doubleClickRow(0), dialog);
    EXPECT_FALSE(dialog->unavailableLabel()->isVisible());
    EXPECT_TRUE(dialog->downloadButton()->isEnabled());
    EXPECT_EQ(marked(dialog), QList<int>{1});
}

// "全部停止" from the list's menu while a batch is on its way: the running song and the
// songs still to come stop; none of them fails, logs an error or comes later; "全部重试"
// brings them back.
TEST_F(DownloadEndToEnd, StopAllStopsTheWholeBatch)
{
    for (int song = 0; song < 3; ++song)
        server.serveSlow(mediaPath(song, Qualities[1]), media(song, Qualities[1]), 1024, 200, "audio/mpeg");
    QTest::mouseClick(window->batchButton(1), Qt::LeftButton);
    download(FrmDownFile::instance(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return downloads.runningTransfers() == 1; }, 20000)) << qPrintable(noticeText());
    // The summary counts the whole batch, its songs still to come too, and the side bar's
    // 下载记录 says how many are still to be saved, whichever panel is shown.
    EXPECT_TRUE(test::waitUntil(
        [&] { return window->downloadSummary()->text() == u"已完成 0 / 3 · 失败 0 · 剩余 3"_s; }, 2000))
        << qPrintable(window->downloadSummary()->text());
    EXPECT_EQ(window->sideBarButton(1)->Caption(), u"下载记录 (3)"_s);
    QMenu *menu = window->downloadListMenu(0);
    QAction *stopAll = menu->actions().at(5);
    ASSERT_EQ(stopAll->text(), u"全部停止"_s);
    ASSERT_TRUE(stopAll->isEnabled());
    stopAll->trigger();
    const QStringList files = {u"七里香.mp3"_s, u"后来(Live).mp3"_s, u"成都.mp3"_s};
    test::spinFor(3000); // longer than the gap between two songs
    for (const QString &file : files)
        EXPECT_EQ(downloads.model()->state(downloads.model()->rowOf(target(file))), TransferState::Stopped)
            << qPrintable(file + u'\n' + noticeText());
    EXPECT_EQ(window->downloadSummary()->text(), u"已完成 0 / 3 · 失败 0 · 已停止 3 · 剩余 0"_s);
    EXPECT_EQ(window->sideBarButton(1)->Caption(), u"下载记录"_s);
    EXPECT_EQ(server.hits(answerPath(2)), 0);
    EXPECT_FALSE(noticeText().contains(u"错误"_s)) << qPrintable(noticeText());
    EXPECT_FALSE(test::readFileBytes(log.path()).contains("BeginDownload")) << test::readFileBytes(log.path()).constData();

    for (int song = 0; song < 3; ++song)
        server.serveBody(mediaPath(song, Qualities[1]), media(song, Qualities[1]), "audio/mpeg");
    window->downloadListMenu(0)->actions().at(1)->trigger(); // "全部重试"
    for (int song = 0; song < 3; ++song) {
        ASSERT_TRUE(waitForRow(files.at(song), TransferState::Done)) << qPrintable(noticeText());
        EXPECT_EQ(test::withoutTags(test::readFileBytes(target(files.at(song)))), media(song, Qualities[1]));
    }
    EXPECT_TRUE(test::waitUntil(
        [&] { return window->downloadSummary()->text() == u"已完成 3 / 3 · 失败 0 · 剩余 0"_s; }, 2000))
        << qPrintable(window->downloadSummary()->text());
}

// A rate limit in a batch counts down under the list, and the line goes when the songs go on.
TEST_F(DownloadEndToEnd, ARateLimitPauseCountsDownInTheSummary)
{
    test::SiteApiStandIn &api = useSiteApi();
    const QStringList titles = {u"七里香"_s, u"后来(Live)"_s, u"成都"_s};
    for (int row = 0; row < 3; ++row)
        api.addSong(apiSong(row, titles.at(row)));
    window->songJobs()->setRateLimitWait(1500);
    api.refuseSongRequests(1, 1, {429, "slow down", "text/plain"});
    QTest::mouseClick(window->batchButton(1), Qt::LeftButton);
    download(FrmDownFile::instance(), 1);
    QStringList seen;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const QString text = window->downloadSummary()->text();
            if (seen.isEmpty() || seen.last() != text)
                seen << text;
            return text.contains(u"站点限流，1 秒后继续"_s);
        },
        20000))
        << qPrintable(seen.join(u'\n') + u'\n' + noticeText());
    EXPECT_TRUE(seen.last().endsWith(u" · 站点限流，1 秒后继续"_s)) << qPrintable(seen.last());
    for (const QString &title : titles)
        ASSERT_TRUE(waitForRow(title + u".mp3"_s, TransferState::Done)) << qPrintable(noticeText());
    EXPECT_TRUE(test::waitUntil(
        [&] { return window->downloadSummary()->text() == u"已完成 3 / 3 · 失败 0 · 剩余 0"_s; }, 3000))
        << qPrintable(window->downloadSummary()->text());
}

TEST_F(DownloadEndToEnd, DialogChecks)
{
    // No quality chosen yet in this run.
    FrmDownFile *dialog = doubleClickRow(1);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    ASSERT_EQ(messages.messages.size(), 1);
    EXPECT_EQ(messages.messages.last(), (test::Message{u"系统提示 "_s, u"请选择音质下载。"_s, false}));
    EXPECT_EQ(window->downloadQuality(), 0);

    // A second double-click retitles the open dialog, which keeps its choice.
    QTest::mouseClick(dialog->option(3), Qt::LeftButton);
    EXPECT_EQ(window->downloadQuality(), 4);
    EXPECT_EQ(doubleClickRow(2), dialog);
    EXPECT_EQ(dialog->title(), u"成都"_s);
    EXPECT_TRUE(dialog->option(3)->isChecked());

    // A folder named like the target blocks the download too.
    ASSERT_TRUE(QDir(folder.filePath(u"DEVAZ"_s)).mkdir(u"成都.ape"_s));
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    EXPECT_EQ(messages.messages.last(),
              (test::Message{u"系统提示"_s, u"该文件已经存在，不用在下载啦。"_s, false}));
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->parentWidget(), nullptr);
}

TEST_F(DownloadEndToEnd, EmptyTableLogsAndOpensNothing)
{
    window->prepareSongTable();
    QTest::mouseDClick(window->songTableView()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    test::spinFor(100);
    EXPECT_EQ(FrmDownFile::instance(), nullptr);
    EXPECT_TRUE(test::readFileBytes(log.path()).contains("Listview Null Index"));
}

} // namespace
} // namespace lyrobin

#include "download_e2e_test.moc"
