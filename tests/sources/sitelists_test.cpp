// Today's links read through the site's API: which link names which list, the answers as
// the site writes them, and whole lists read page by page from a loopback stand-in.
#include "sources/siteapisource.h"
#include "sources/sitelists.h"
#include "parse/linkintake.h"
#include "fixtureserver.h"
#include "siteapistandin.h"
#include "testutil.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

using List = test::SiteApiStandIn::List;
using Song = test::SiteApiStandIn::Song;

// Reads a stored site answer from the tests' api data folder and returns its top-level JSON
// object. Bytes that do not parse give a null document, whose object() is empty.
QJsonObject saved(const char *name)
{
    return QJsonDocument::fromJson(test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/api/") +
                                                       QString::fromLatin1(name)))
        .object();
}

// Each case pairs a link with the kind apiListLink must read and exactly one key: a mid with id 0,
// or an empty mid with a number. A case whose kind is nullopt must be refused, whether the number
// is not one, the path is in the older form, the path climbs with "..", or the key is missing.
TEST(SiteLists, WhichListALinkNames)
{
    const struct
    {
        QString link;
        std::optional<ApiListKind> kind;
        QString mid;
        qint64 id;
    } cases[] = {
        {u"https://y.qq.com/n/ryqq/songDetail/0039MnYb0qxYhV"_s, ApiListKind::Song, u"0039MnYb0qxYhV"_s, 0},
        {u"https://y.qq.com/n/ryqq_v2/songDetail/97773?from=x"_s, ApiListKind::Song, {}, 97773},
        {u"https://y.qq.com/n/ryqq/albumDetail/002VeS6r4L5fLZ"_s, ApiListKind::Album, u"002VeS6r4L5fLZ"_s, 0},
        {u"https://y.qq.com/n/ryqq_v2/albumDetail/436025"_s, ApiListKind::Album, {}, 436025},
        {u"https://y.qq.com/n/ryqq/playlist/7256912512"_s, ApiListKind::Playlist, {}, 7256912512},
        {u"https://y.qq.com/n/ryqq/singer/004KKLWZ4320g1"_s, ApiListKind::Singer, u"004KKLWZ4320g1"_s, 0},
        {u"https://y.qq.com/n/ryqq/toplist/26"_s, ApiListKind::TopList, {}, 26},
        // A playlist or top list is a number; the design's links are not today's.
        {u"https://y.qq.com/n/ryqq/playlist/abc"_s, std::nullopt, {}, 0},
        {u"https://y.qq.com/n/yqq/playlist/7256912512.html"_s, std::nullopt, {}, 0},
        {u"https://y.qq.com/n/ryqq/songDetail/../x"_s, std::nullopt, {}, 0},
        {u"https://y.qq.com/n/ryqq/toplist/"_s, std::nullopt, {}, 0},
    };
    // ASSERT_EQ leaves the whole test at the first link whose acceptance differs. So *c.kind below
    // is only read when both sides agree that a value exists.
    for (const auto &c : cases) {
        const std::optional<ApiListLink> read = apiListLink(c.link);
        ASSERT_EQ(read.has_value(), c.kind.has_value()) << qPrintable(c.link);
        if (!read)
            continue;
        EXPECT_EQ(read->kind, *c.kind) << qPrintable(c.link);
        EXPECT_EQ(read->mid, c.mid) << qPrintable(c.link);
        EXPECT_EQ(read->id, c.id) << qPrintable(c.link);
    }
}

// pastedSiteLink has to find a site link inside surrounding words and add a missing scheme. It
// also rewrites mobile share pages into the desktop page form, taking the key from their query
// (id, albummid, singermid, songmid). Short links pass through unchanged and marked short_, since
// only following them tells where they lead.
TEST(SiteLists, PastedTextToAPageLink)
{
    const struct
    {
        QString text;
        // The other hosts, a share page with no id, an id holding "../" and an ftp scheme all
        // expect an empty link.
        QString link; // empty: refused
        bool isShort;
    } cases[] = {
        {u"y.qq.com/n/ryqq/playlist/7256912512"_s, u"https://y.qq.com/n/ryqq/playlist/7256912512"_s, false},
        {u"http://y.qq.com/n/ryqq/songDetail/0039MnYb0qxYhV?songtype=0"_s,
         u"https://y.qq.com/n/ryqq/songDetail/0039MnYb0qxYhV?songtype=0"_s, false},
        {u"分享歌单《华语经典》: https://y.qq.com/n/ryqq/playlist/7256912512 (来自@QQ音乐)"_s,
         u"https://y.qq.com/n/ryqq/playlist/7256912512"_s, false},
        {u"https://i.y.qq.com/n2/m/share/details/taoge.html?platform=11&id=7256912512&hosteuin=x"_s,
         u"https://y.qq.com/n/ryqq/playlist/7256912512"_s, false},
        {u"https://i.y.qq.com/n2/m/share/details/album.html?albummid=002VeS6r4L5fLZ"_s,
         u"https://y.qq.com/n/ryqq/albumDetail/002VeS6r4L5fLZ"_s, false},
        {u"i.y.qq.com/n2/m/share/details/singer.html?singermid=004KKLWZ4320g1"_s,
         u"https://y.qq.com/n/ryqq/singer/004KKLWZ4320g1"_s, false},
        {u"https://i.y.qq.com/n2/m/share/details/toplist.html?id=26"_s, u"https://y.qq.com/n/ryqq/toplist/26"_s, false},
        {u"https://i.y.qq.com/v8/playsong.html?songmid=0039MnYb0qxYhV&ADTAG=share"_s,
         u"https://y.qq.com/n/ryqq/songDetail/0039MnYb0qxYhV"_s, false},
        {u"快来听 https://c6.y.qq.com/base/fcgi-bin/u?__=AbCdE12"_s, u"https://c6.y.qq.com/base/fcgi-bin/u?__=AbCdE12"_s,
         true},
        // Another site, a share page without its id, an id that is not one, plain words.
        {u"https://example.com/n/ryqq/playlist/1"_s, {}, false},
        {u"https://i.y.qq.com/n2/m/share/details/taoge.html"_s, {}, false},
        {u"https://i.y.qq.com/n2/m/share/details/taoge.html?id=../../x"_s, {}, false},
        {u"晴天 周杰伦"_s, {}, false},
        {u"ftp://y.qq.com/n/ryqq/playlist/1"_s, {}, false},
    };
    for (const auto &c : cases) {
        // The second argument is the page origin that rewritten links are built on.
        const std::optional<PastedLink> read = pastedSiteLink(c.text, u"https://y.qq.com");
        // A refused text maps to an empty QString, so it matches the cases whose expected link is
        // empty.
        EXPECT_EQ(read ? read->link : QString(), c.link) << qPrintable(c.text);
        // `read && read->short_` makes a refused text count as not short.
        EXPECT_EQ(read && read->short_, c.isShort) << qPrintable(c.text);
    }
}

TEST(SiteLists, RealAnswersAndBadOnes)
{
    // A playlist as the site answered it (under our request's name).
    QJsonObject playlist = saved("playlist-2025-05-08-1.json");
    // The stored answer keeps its payload under "req". Moving it to "list" puts it under the key
    // that readListAnswer reads the songs from, as the album answer below also does.
    playlist.insert(u"list"_s, playlist.take(u"req"_s));
    // readListAnswer takes, in order: the link that was asked for, the raw answer bytes, the page
    // origin for song links, and the picture origin for covers.
    const ApiListPage page = readListAnswer({ApiListKind::Playlist, {}, 211111},
                                            QJsonDocument(playlist).toJson(), u"https://y.qq.com", u"https://y.gtimg.cn");
    ASSERT_TRUE(page.error.isEmpty()) << qPrintable(page.error);
    EXPECT_EQ(page.info.title, u"百万收藏"_s);
    // The cover is built on the picture origin given above, not on whatever host the answer named.
    EXPECT_TRUE(page.info.coverAddress.startsWith(u"https://y.gtimg.cn/music/photo_new/T002R500x500M000"_s));
    ASSERT_EQ(page.songs, 1);
    EXPECT_EQ(page.columns.titles.value(0), u"爱一点"_s);
    // Song links are rebuilt on the page origin from each song's mid.
    EXPECT_EQ(page.columns.songLinks.value(0), u"https://y.qq.com/n/ryqq/songDetail/000JHYA12lx3kP"_s);
    EXPECT_FALSE(page.columns.singers.value(0).isEmpty());
    // Durations come out as two-digit minutes and seconds.
    EXPECT_EQ(page.columns.durations.value(0), u"04:16"_s);

    // An album's details as the site answered them.
    const QJsonObject album{{u"code"_s, 0},
                            {u"list"_s, QJsonObject{{u"code"_s, 0}, {u"data"_s, QJsonObject{{u"songList"_s, QJsonArray()}}}}},
                            {u"info"_s, saved("albumdetail-2024-07-03-1.json")}};
    const ApiListPage albumPage = readListAnswer({ApiListKind::Album, {}, 436025}, QJsonDocument(album).toJson(),
                                                 u"https://y.qq.com", u"https://y.gtimg.cn");
    ASSERT_TRUE(albumPage.error.isEmpty()) << qPrintable(albumPage.error);
    EXPECT_EQ(albumPage.info.title, u"安和桥北"_s);
    // An album's cover is built from its mid at the 800x800 size on the picture origin.
    EXPECT_EQ(albumPage.info.coverAddress, u"https://y.gtimg.cn/music/photo_new/T002R800x800M000002VeS6r4L5fLZ.jpg"_s);
    EXPECT_EQ(albumPage.info.albumArtist, u"宋冬野"_s);
    EXPECT_EQ(albumPage.info.genre, QString()); // the site left it empty

    // Each bad answer must give a non-empty error and zero songs. The cases are: bytes that are
    // not JSON, a stored error answer, an inner list code that is not 0 while the outer code is 0,
    // no "list" key, and a "list" that is an array.
    const struct
    {
        const char *name;
        QByteArray answer;
    } bad[] = {
        {"not JSON", "<html>busy</html>"},
        {"rate limited", test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/api/error-2026-09-08-1.json"))},
        {"risk control", R"({"code":0,"list":{"code":2001,"data":{}}})"},
        {"no list", R"({"code":0})"},
        {"a list that is not one", R"({"code":0,"list":[1,2]})"},
    };
    for (const auto &c : bad) {
        // No picture origin is passed, since none of these answers should get far enough to build
        // a cover.
        const ApiListPage read = readListAnswer({ApiListKind::Playlist, {}, 1}, c.answer, u"https://y.qq.com", {});
        EXPECT_FALSE(read.error.isEmpty()) << c.name;
        EXPECT_EQ(read.songs, 0) << c.name;
    }
}

class SiteListRead : public testing::Test
{
protected:
    static List list(List::Kind kind, const QString &mid, qint64 id, int songs)
    {
        List l;
        l.kind = kind;
        l.mid = mid;
        l.id = id;
        // A title made from the id lets each case check that it got the list it asked for.
        l.title = u"列表"_s + QString::number(id);
        l.description = u"简介"_s;
        // This http address on the picture host is expected back as https on the same host for
        // playlists and top lists. Covers for albums and singers are instead built from their mids
        // on the reader's picture origin.
        l.picture = u"http://y.gtimg.cn/music/photo_new/T002R300x300M000X.jpg"_s;
        for (int i = 0; i < songs; ++i) {
            Song s;
            s.mid = u"M%1x%2"_s.arg(id).arg(i, 6, 10, QChar(u'0'));
            s.id = id * 10000 + i;
            s.title = u"歌%1"_s.arg(i);
            s.singers = {u"甲"_s, u"乙"_s};
            s.album = u"专辑"_s;
            l.songs.append(s);
        }
        return l;
    }

    // Parses the link, starts the reader, and waits up to 20 s for `finished`. It returns the
    // first SiteList emitted, or a default one if none came. The spy exists before read() is
    // called, so a result emitted at once is still caught.
    SiteList read(const QString &link)
    {
        const std::optional<ApiListLink> which = apiListLink(link);
        EXPECT_TRUE(which.has_value()) << qPrintable(link);
        QSignalSpy finished(&reader, &SiteListReader::finished);
        reader.read(*which);
        EXPECT_TRUE(test::waitUntil([&] { return finished.count() > 0; }, 20000));
        return finished.isEmpty() ? SiteList() : finished.first().first().value<SiteList>();
    }

    test::FixtureServer server;
    test::SiteApiStandIn api{server};
    QStringList notices;
    // In order: the API origin, the page origin for song links, and the picture origin for built
    // covers.
    SiteListReader reader{{server.origin(), u"https://y.qq.com"_s, u"https://pic.test"_s}};
};

// A short link that never answers is refused with its reason (the window logs it), not
// taken for an answer.
TEST(ShortLinks, OneThatDoesNotAnswerSaysWhy)
{
    // Only the short-link path is served, by a handler that answers too late.
    test::FixtureServer server;
    server.serveFunction(u"/base/fcgi-bin/u"_s, [](const QByteArray &, const QByteArray &) {
        // 600 ms is four times the follower's 150 ms timeout, so the follower must give up long
        // before the answer comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return test::FixtureServer::Answer{200, "late", "text/html"};
    });
    ShortLinkFollower follower;
    follower.setTimeout(150);
    QSignalSpy followed(&follower, &ShortLinkFollower::followed);
    follower.follow(server.url(u"/base/fcgi-bin/u?__=AbCd1"_s));
    ASSERT_TRUE(test::waitUntil([&] { return followed.count() > 0; }, 5000));
    // `followed` carries the target address and a reason. On a timeout the address is empty and
    // the reason says the short link could not be opened because waiting timed out.
    EXPECT_TRUE(followed.first().at(0).toUrl().isEmpty());
    EXPECT_EQ(followed.first().at(1).toString(), u"短链接无法打开: 等待超时"_s);
}

// Three lists are set up: an album of 3 songs, a playlist of 250 and a top list of 5. Album links
// by mid and by number must both reach list 11. Albums and playlists read as PageKind::List, and
// top lists as PageKind::TopList.
TEST_F(SiteListRead, EachKindByMidAndById)
{
    api.addList(list(List::Album, u"ALBUM00001"_s, 11, 3));
    api.addList(list(List::Playlist, {}, 22, 250));
    api.addList(list(List::TopList, {}, 33, 5));
    const struct
    {
        QString link;
        PageKind kind;
        int songs;
        QString title;
        QString cover;
    } cases[] = {
        {u"https://y.qq.com/n/ryqq/albumDetail/ALBUM00001"_s, PageKind::List, 3, u"列表11"_s,
         u"https://pic.test/music/photo_new/T002R800x800M000ALBUM00001.jpg"_s},
        {u"https://y.qq.com/n/ryqq_v2/albumDetail/11"_s, PageKind::List, 3, u"列表11"_s,
         u"https://pic.test/music/photo_new/T002R800x800M000ALBUM00001.jpg"_s},
        {u"https://y.qq.com/n/ryqq/playlist/22"_s, PageKind::List, 250, u"列表22"_s,
         u"https://y.gtimg.cn/music/photo_new/T002R300x300M000X.jpg"_s},
        {u"https://y.qq.com/n/ryqq_v2/toplist/33"_s, PageKind::TopList, 5, u"列表33"_s,
         u"https://y.gtimg.cn/music/photo_new/T002R300x300M000X.jpg"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        const SiteList got = read(c.link);
        ASSERT_TRUE(got.error.isEmpty()) << qPrintable(got.error);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.columns.songCount(), c.songs);
        EXPECT_EQ(got.info.title, c.title);
        EXPECT_EQ(got.info.coverAddress, c.cover);
        // The last song, at index songs-1, is checked. So a 250-song playlist must have been read
        // through to its end, not only its first part.
        EXPECT_EQ(got.columns.titles.value(c.songs - 1), u"歌%1"_s.arg(c.songs - 1));
        EXPECT_EQ(got.columns.singers.value(0), u"甲/乙"_s);
        EXPECT_EQ(got.columns.durations.value(0), u"03:35"_s);
        EXPECT_TRUE(got.columns.songLinks.value(0).startsWith(u"https://y.qq.com/n/ryqq/songDetail/M"_s));
    }
    // One song, by mid and by number: its own details.
    Song song = list(List::Album, {}, 44, 1).songs.first();
    api.addSong(song);
    // Whether the song is asked for by mid or by number, its link comes back by mid.
    for (const QString &key : {song.mid, QString::number(song.id)}) {
        const SiteList one = read(u"https://y.qq.com/n/ryqq/songDetail/"_s + key);
        ASSERT_TRUE(one.error.isEmpty()) << qPrintable(one.error);
        EXPECT_EQ(one.kind, PageKind::Song);
        EXPECT_EQ(one.columns.songCount(), 1);
        EXPECT_EQ(one.columns.singers.value(0), u"甲/乙"_s);
        EXPECT_EQ(one.columns.songLinks.value(0), u"https://y.qq.com/n/ryqq/songDetail/"_s + song.mid);
    }
}

// The site wants every request signed: lists and lyrics go again to the signed gateway, as
// songs always did, through the one client.
TEST_F(SiteListRead, ListsAndLyricsSignWhenAsked)
{
    api.setSignatureRequired(true);
    api.addList(list(List::Album, u"ALBUM00002"_s, 12, 2));
    const SiteList album = read(u"https://y.qq.com/n/ryqq/albumDetail/ALBUM00002"_s);
    EXPECT_TRUE(album.error.isEmpty()) << qPrintable(album.error);
    EXPECT_EQ(album.columns.songCount(), 2);
    EXPECT_EQ(api.signedRequests(), 1);

    Song song = list(List::Album, {}, 45, 1).songs.first();
    // A single timed line, the form that lyrics text takes.
    song.lyric = "[00:01.00]第一句\n";
    api.addSong(song);
    SiteClient site(server.origin());
    LyricsFetcher fetcher(&site);
    // A gap of 0 lets the fetch go out without waiting.
    fetcher.setGap(0);
    QString lyric;
    // The callback's first argument is the lyrics text. The wait below polls until it is
    // non-empty.
    fetcher.fetch(song.mid, &site, [&lyric](const QString &text, const QString &) { lyric = text; });
    ASSERT_TRUE(test::waitUntil([&] { return !lyric.isEmpty(); }, 10000));
    EXPECT_TRUE(lyric.contains(u"第一句"_s)) << qPrintable(lyric);
    EXPECT_EQ(api.signedRequests(), 2);
}

// A singer's songs come 50 a page, with a line per page; a list is read to 2000 songs.
TEST_F(SiteListRead, ASingerWholeAndAHugeOneCut)
{
    // 120 songs at 50 a page take three requests, for songs 0–49, 50–99 and 100–119. A progress
    // notice comes after each page except the last, showing 50 / 120 and then 100 / 120.
    api.addList(list(List::Singer, u"SINGER0001"_s, 55, 120));
    // Connected before the read, because notices are emitted while the pages come in.
    QObject::connect(&reader, &SiteListReader::notice, [this](const QString &t) { notices << t; });
    const SiteList singer = read(u"https://y.qq.com/n/ryqq/singer/SINGER0001"_s);
    ASSERT_TRUE(singer.error.isEmpty()) << qPrintable(singer.error);
    EXPECT_EQ(singer.columns.songCount(), 120);
    EXPECT_EQ(singer.info.title, u"列表55"_s);
    EXPECT_EQ(singer.info.coverAddress, u"https://pic.test/music/photo_new/T001R800x800M000SINGER0001.jpg"_s);
    EXPECT_EQ(notices, (QStringList{u"[系统提示] 正在读取歌手的歌曲: 50 / 120"_s,
                                    u"[系统提示] 正在读取歌手的歌曲: 100 / 120"_s}));
    EXPECT_EQ(api.listRequests(), 3);

    // A list 30 songs over MaxListSongs is cut to MaxListSongs. The cut is reported in the
    // result's own notices, not through the signal.
    api.addList(list(List::Singer, u"SINGER0002"_s, 66, MaxListSongs + 30));
    const SiteList huge = read(u"https://y.qq.com/n/ryqq/singer/SINGER0002"_s);
    ASSERT_TRUE(huge.error.isEmpty()) << qPrintable(huge.error);
    EXPECT_EQ(huge.columns.songCount(), MaxListSongs);
    EXPECT_EQ(huge.notices, QStringList{u"[系统提示] 歌曲太多，只读取了前 2000 首"_s});
}

// A server that ignores the offset answers every page with the first: the reading stops at
// the first page with nothing new, and lists each song once.
TEST_F(SiteListRead, PagesThatRepeatEndTheReading)
{
    // With the offset ignored, every request for the 300-song top list returns the same first
    // page. The second request brings nothing new and ends the reading, so exactly two requests
    // are made.
    api.addList(list(List::TopList, {}, 88, 300));
    api.setListOffsetIgnored(true);
    // Counted from here, so only this read's list requests are compared.
    const int before = api.listRequests();
    const SiteList top = read(u"https://y.qq.com/n/ryqq_v2/toplist/88"_s);
    ASSERT_TRUE(top.error.isEmpty()) << qPrintable(top.error);
    EXPECT_EQ(api.listRequests() - before, 2);
    const int firstPage = top.columns.songCount();
    EXPECT_GT(firstPage, 0);
    EXPECT_LT(firstPage, 300);
    // Distinct links equal to the song count prove that the repeated page was not appended a
    // second time.
    QSet<QString> links;
    for (int i = 0; i < firstPage; ++i)
        links.insert(top.columns.songLinks.value(i));
    EXPECT_EQ(links.size(), firstPage);
}

TEST_F(SiteListRead, AFailureSaysWhy)
{
    const SiteList unknown = read(u"https://y.qq.com/n/ryqq/playlist/999"_s);
    EXPECT_FALSE(unknown.error.isEmpty());
    api.addList(list(List::Playlist, {}, 77, 2));
    // Every list request now fails with status 503. Setting 0 below clears this, and the same link
    // must then read cleanly, so a failure leaves nothing behind in the reader.
    api.setListFailure(503);
    EXPECT_FALSE(read(u"https://y.qq.com/n/ryqq/playlist/77"_s).error.isEmpty());
    api.setListFailure(0);
    EXPECT_TRUE(read(u"https://y.qq.com/n/ryqq/playlist/77"_s).error.isEmpty());
}

} // namespace
} // namespace lyrobin
