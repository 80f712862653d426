// Songs resolved through the site's own API (a loopback stand-in), from the song-job queue
// to their files: every quality, a fallback to a lower one, a members-only song, a numeric
// id, the signed gateway, a stale address asked for again, and a bad answer. No browser.
#include "sources/siteapisource.h"
#include "download/downloadlist.h"
#include "download/songfile.h"
#include "download/songjobqueue.h"
#include "fakesource.h"
#include "fixtureserver.h"
#include "siteapistandin.h"
#include "tagreader.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

using Song = test::SiteApiStandIn::Song;

Song qingtian()
{
    Song song;
    song.mid = u"0039MnYb0qxYhV"_s;
    song.id = 97773;
    song.title = u"晴天"_s;
    song.singers = {u"周杰伦"_s};
    song.album = u"叶惠美"_s;
    song.track = 3;
    song.date = u"2003-07-31"_s;
    song.media = {test::silentSong(u".m4a"), test::silentSong(u".mp3"), test::silentSong(u".mp3"),
                  test::silentSong(u".ape"), test::silentSong(u".flac")};
    song.lyric = "[00:00.00]晴天\n";
    return song;
}


class ApiDownload : public testing::Test
{
protected:
    ApiDownload()
    {
        QObject::connect(&downloads, &DownloadList::notice, [this](const QString &t) { notices << t; });
        QObject::connect(&jobs, &SongJobQueue::notice, [this](const QString &t) { notices << t; });
        jobs.setSubmissionGap(0);
        downloads.setRetryPauses({30, 30, 30});
        api.addSong(qingtian());
        Song daoxiang;
        daoxiang.mid = u"003aAYrm3GE0Ac"_s;
        daoxiang.id = 107192;
        daoxiang.title = u"稻香"_s;
        daoxiang.singers = {u"周杰伦"_s};
        daoxiang.album = u"魔杰座"_s;
        daoxiang.media[0] = test::silentSong(u".m4a");
        daoxiang.media[1] = test::silentSong(u".mp3");
        api.addSong(daoxiang);
        Song yequ;
        yequ.mid = u"001zMQr71F1Qo8"_s;
        yequ.id = 1;
        yequ.title = u"夜曲"_s;
        yequ.singers = {u"周杰伦"_s, u"方文山"_s};
        yequ.result = 104003;
        yequ.membersOnly = true;
        api.addSong(yequ);
    }

    // Downloads the song of `songId` shown as `title` in `quality` and waits for its row.
    QString download(const QString &songId, const QString &title, int quality,
                     TransferState state = TransferState::Done, QStringView pattern = DefaultFileNamePattern)
    {
        // As a single song's page shows it.
        const SongJob job = songJobFromRow({u"1"_s, title, u"Null"_s, u"Null"_s, u"04:29"_s, songId}, nullptr, pattern);
        const SongJobId id = jobs.submit(job, SongJobQueue::ReadResultMs);
        QString key;
        QObject::connect(&jobs, &SongJobQueue::handedOver, &jobs, [&key, id](const SongJob &handed, bool) {
            if (handed.id == id)
                key = handed.targetPath;
        });
        jobs.download(id, quality, 0);
        const bool ended = test::waitUntil([&] { return !key.isEmpty(); }, 20000) &&
                           test::waitForRowState(downloads, key, state, 20000);
        EXPECT_TRUE(ended) << qPrintable(notices.join(u'\n') + u'\n' + errorLog.join(u'\n'));
        return key;
    }

    // The file at `key` holds the audio of `served`, tagged or not.
    static void expectSameAudio(const QString &key, const QByteArray &served)
    {
        EXPECT_EQ(sniffAudio(test::readFileBytes(key)), sniffAudio(served));
        const QString fixture = QDir::temp().filePath(u"lyrobin-served-"_s + QFileInfo(key).fileName());
        ASSERT_TRUE(test::writeFileBytes(fixture, served));
        EXPECT_EQ(test::readTags(key).lengthMs, test::readTags(fixture).lengthMs);
        QFile::remove(fixture);
    }

    static QString link(const QString &idOrMid) { return u"https://y.qq.com/n/ryqq/songDetail/"_s + idOrMid; }

    test::FixtureServer server;
    test::SiteApiStandIn api{server};
    QTemporaryDir folder;
    QStringList notices, errorLog;
    DownloadList downloads{folder.path()};
    SiteApiSource resolver{{api.apiOrigin(), server.origin(), {}, server.origin()},
                         [this](const QString &t) { errorLog << t; }};
    SongJobQueue jobs{&downloads, &resolver};
};

TEST_F(ApiDownload, EachQualityArrivesWithTheSitesOwnDetails)
{
    const Song song = qingtian();
    for (const int quality : {1, 2, 4, 5}) {
        SCOPED_TRACE(quality);
        const QString key = download(link(song.mid), u"晴天"_s, quality);
        ASSERT_FALSE(key.isEmpty());
        EXPECT_EQ(QFileInfo(key).suffix(), qualityByCode(quality)->extension.mid(1).toString());
        expectSameAudio(key, song.media[size_t(quality - 1)]);
        const test::ReadTags tags = test::readTags(key);
        EXPECT_EQ(tags.title, u"晴天"_s);
        EXPECT_EQ(tags.artist, u"周杰伦"_s); // the site's, not the table's "Null"
        EXPECT_EQ(tags.album, u"叶惠美"_s);
        EXPECT_EQ(tags.track, 3);
    }
    // One request per song: details, addresses and lyrics together.
    EXPECT_EQ(api.unsignedRequests(), 4);
    EXPECT_EQ(api.signedRequests(), 0);
}

// Every song gets its album's cover, asked for once per album however many of its songs
// come; an album whose cover cannot be had is asked once too, and its songs are saved
// without one.
TEST_F(ApiDownload, EverySongGetsItsAlbumsCoverOncePerAlbum)
{
    const QByteArray jpeg = test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/audio/cover.jpg"));
    Song song = qingtian();
    song.cover = jpeg;
    api.addSong(song);
    for (const int quality : {5, 2}) {
        const test::ReadTags tags = test::readTags(download(link(song.mid), u"晴天"_s, quality));
        EXPECT_EQ(tags.cover, jpeg) << quality;
        if (quality == 5) { // FLAC's picture block says how large it is
            EXPECT_EQ(std::pair(tags.coverWidth, tags.coverHeight), std::pair(96, 64));
        }
    }
    EXPECT_EQ(server.hits(test::SiteApiStandIn::coverPath(song)), 1);

    const Song noCover = [] {
        Song s;
        s.mid = u"003aAYrm3GE0Ac"_s;
        return s;
    }();
    for (const int quality : {1, 2}) {
        const QString key = download(link(noCover.mid), u"稻香"_s, quality);
        EXPECT_TRUE(test::readTags(key).cover.isEmpty());
    }
    EXPECT_EQ(server.hits(test::SiteApiStandIn::coverPath(noCover)), 1);
    EXPECT_EQ(errorLog.filter(u"专辑封面无法读取"_s).size(), 1) << qPrintable(errorLog.join(u'\n'));
}

// A member's own login goes with every request to the API and nowhere else.
TEST_F(ApiDownload, AUsersLoginGoesWithEveryRequest)
{
    const QString cookie = u"uin=o0012345678; qqmusic_key=Q_H_L_5abcDEF"_s;
    resolver.setLoginCookie(cookie);
    download(link(qingtian().mid), u"晴天"_s, 2);
    download(link(u"001zMQr71F1Qo8"_s), u"夜曲"_s, 2, TransferState::Failed);
    EXPECT_EQ(server.lastHeader(u"/cgi-bin/musicu.fcg"_s, "Cookie"), cookie.toUtf8());
    const QJsonObject comm =
        QJsonDocument::fromJson(server.lastQuery(u"/cgi-bin/musicu.fcg"_s)).object().value(u"comm"_s).toObject();
    EXPECT_EQ(comm.value(u"uin"_s).toInteger(), 12345678);
    EXPECT_EQ(comm.value(u"g_tk"_s).toInteger(), 1358114193);
    EXPECT_TRUE(server.lastHeader(test::SiteApiStandIn::mediaPath(qingtian(), 2), "Cookie").isEmpty());
    for (const QString &line : notices + errorLog)
        EXPECT_FALSE(line.contains(u"Q_H_L"_s)) << qPrintable(line);
}

// An API origin that redirects elsewhere never passes the login on: the request fails
// before it reaches the other host. Without a login the redirect is followed.
TEST_F(ApiDownload, TheLoginNeverFollowsARedirectToAnotherHost)
{
    test::FixtureServer redirector;
    const auto ask = [&](const QString &cookie) {
        SiteApiSource elsewhere({redirector.origin(), server.origin(), {}, {}});
        elsewhere.setLoginCookie(cookie);
        SongJob job;
        job.songId = link(qingtian().mid);
        job.quality = 2;
        std::optional<SongJob> read;
        elsewhere.resolve(job, 0, [&read](const SongJob &answered) { read = answered; });
        EXPECT_TRUE(test::waitUntil([&] { return read.has_value(); }, 20000));
        return read.value_or(SongJob());
    };
    for (const int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        redirector.serveRedirect(u"/cgi-bin/musicu.fcg"_s, api.apiOrigin() + u"/cgi-bin/musicu.fcg"_s, status);
        const int before = server.hits(u"/cgi-bin/musicu.fcg"_s);
        const SongJob read = ask(u"uin=o0012345678; qqmusic_key=Q_H_L_5abcDEF"_s);
        EXPECT_EQ(server.hits(u"/cgi-bin/musicu.fcg"_s), before);
        EXPECT_TRUE(read.address().isEmpty());
        EXPECT_EQ(read.source.reason, u"解析失败"_s);
    }
    const int before = server.hits(u"/cgi-bin/musicu.fcg"_s);
    ask({});
    EXPECT_EQ(server.hits(u"/cgi-bin/musicu.fcg"_s), before + 1);
    EXPECT_TRUE(server.lastHeader(u"/cgi-bin/musicu.fcg"_s, "Cookie").isEmpty());
}

// The page named no singer or album: a pattern that asks for them gets the site's.
TEST_F(ApiDownload, AFileNameTakesTheSitesSingerWhereThePageHadNone)
{
    const QString key =
        download(link(qingtian().mid), u"晴天"_s, 2, TransferState::Done, u"{歌手} - {歌名} [{专辑}]");
    EXPECT_EQ(QFileInfo(key).fileName(), u"周杰伦 - 晴天 [叶惠美].mp3"_s);
    EXPECT_TRUE(QFileInfo(key).isFile());
}

// The site's lyrics go beside the saved song and into its tags as chosen; a song that
// failed, or lyrics that cannot be read, leave no lyrics file, and one already there stays.
TEST_F(ApiDownload, LyricsBesideAndInsideTheSong)
{
    const QByteArray timed = "[00:01.00]故事的小黄花\n[00:05.00]从出生那年就飘着\n";
    const struct
    {
        const char *name;
        LyricsOptions options;
        QByteArray lyric;
        QByteArray translation;
        QString lyricField;
        bool failed;
        QString lyricsFile;  // empty: none
        QByteArray fileBytes; // what it holds
        bool embedded;
    } cases[] = {
        {"both", {}, timed, {}, {}, false, u"lrc"_s, timed, true},
        {"file in GBK", {LyricsMode::File, LyricsEncoding::Gbk, false}, "[00:01.00]稻香\n", {}, {}, false, u"lrc"_s,
         "[00:01.00]\xB5\xBE\xCF\xE3\n", false},
        {"embedded only", {LyricsMode::Embed}, timed, {}, {}, false, {}, {}, true},
        {"none", {LyricsMode::None}, timed, {}, {}, false, {}, {}, false},
        {"untimed", {}, "稻香\n还记得你说家是唯一的城堡\n", {}, {}, false, u"txt"_s,
         "稻香\n还记得你说家是唯一的城堡\n", true},
        {"translated", {LyricsMode::File, LyricsEncoding::Utf8, true}, "[00:01.00]Yesterday\n", "[00:01.00]昨天\n", {},
         false, u"lrc"_s, "[00:01.00]Yesterday\n[00:01.00]昨天\n", false},
        {"no lyrics", {}, {}, {}, {}, false, {}, {}, false},
        {"not base64", {}, {}, {}, u"@@ not base64 @@"_s, false, {}, {}, false},
        {"failed song", {}, timed, {}, {}, true, {}, {}, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Song song = qingtian();
        song.mid = u"LYRICS%1"_s.arg(n, 4, 10, QChar(u'0'));
        song.title = u"歌%1"_s.arg(n++);
        song.lyric = c.lyric;
        song.translation = c.translation;
        song.lyricField = c.lyricField;
        if (c.failed) {
            song.media = {};
            song.result = 104003;
        }
        api.addSong(song);
        downloads.setLyricsOptions(c.options);
        errorLog.clear();
        const QString key =
            download(link(song.mid), song.title, 2, c.failed ? TransferState::Failed : TransferState::Done);
        const QString stem = QFileInfo(key).path() + u'/' + song.title;
        for (const QString &suffix : {u"lrc"_s, u"txt"_s}) {
            const QString file = stem + u'.' + suffix;
            EXPECT_EQ(QFileInfo::exists(file), suffix == c.lyricsFile) << qPrintable(file);
        }
        if (!c.lyricsFile.isEmpty()) {
            EXPECT_EQ(test::readFileBytes(stem + u'.' + c.lyricsFile), c.fileBytes);
        }
        if (!c.failed) {
            EXPECT_EQ(test::readTags(key).lyrics, c.embedded ? QString::fromUtf8(c.lyric) : QString());
        }
        EXPECT_EQ(errorLog.filter(u"歌词无法读取"_s).size(), c.lyricField.isEmpty() ? 0 : 1);
    }

    // A lyrics file already there is the user's: kept as it is.
    downloads.setLyricsOptions({});
    Song song = qingtian();
    song.mid = u"LYRICSKEPT"_s;
    song.title = u"留着"_s;
    song.lyric = timed;
    api.addSong(song);
    ASSERT_TRUE(test::writeFileBytes(QDir(folder.path()).filePath(u"留着.lrc"_s), "[00:00.00]mine\n"));
    download(link(song.mid), song.title, 2);
    EXPECT_EQ(test::readFileBytes(QDir(folder.path()).filePath(u"留着.lrc"_s)), "[00:00.00]mine\n");
}

// A song whose addresses came from a resolver page asks the site's API for its lyrics alone
// as it goes out; they come before its hand-over and go beside and into the file.
TEST_F(ApiDownload, AResolverPagesSongGetsItsLyricsOnTheirOwn)
{
    const Song song = qingtian();
    test::FakeSource page; // no lyrics of its own
    ResolvedLinks links;
    links[1] = server.url(test::SiteApiStandIn::mediaPath(song, 2)).toString();
    page.answer(link(song.mid), links);
    SiteClient site(api.apiOrigin());
    LyricsFetcher fetcher(&site, [this](const QString &t) { errorLog << t; });
    fetcher.setGap(0);
    SongJobQueue queue(&downloads, &page);
    queue.setSubmissionGap(0);
    queue.setLyricsLookup([&fetcher](const QString &songId, QObject *context, LyricsFetcher::Done done) {
        fetcher.fetch(songId, context, std::move(done));
    });
    QString key;
    QObject::connect(&queue, &SongJobQueue::handedOver, &queue, [&key](const SongJob &job, bool) { key = job.targetPath; });
    const SongJobId id =
        queue.submit(songJobFromRow({u"1"_s, u"晴天"_s, u"周杰伦"_s, u"叶惠美"_s, u"04:29"_s, link(song.mid)}));
    queue.download(id, 2); // handed over as the window does, a moment after "下载"
    ASSERT_TRUE(test::waitUntil([&] { return !key.isEmpty(); }, 20000));
    ASSERT_TRUE(test::waitForRowState(downloads, key, TransferState::Done, 20000))
        << qPrintable(errorLog.join(u'\n'));
    EXPECT_EQ(test::readFileBytes(QDir(folder.path()).filePath(u"晴天.lrc"_s)), song.lyric);
    EXPECT_EQ(test::readTags(key).lyrics, QString::fromUtf8(song.lyric));
    EXPECT_EQ(api.unsignedRequests(), 1); // the lyrics alone, no address
    EXPECT_TRUE(errorLog.isEmpty()) << qPrintable(errorLog.join(u'\n'));
}

TEST_F(ApiDownload, AQualityWithoutAnAddressFallsBackToTheBestLowerOne)
{
    const QString key = download(link(u"003aAYrm3GE0Ac"_s), u"稻香"_s, 5);
    EXPECT_EQ(QFileInfo(key).fileName(), u"稻香.mp3"_s);
    EXPECT_TRUE(notices.contains(u"[系统提示] 所选音质不可用，已改为 普通音质 MP3: 稻香"_s)) << qPrintable(notices.join(u'\n'));

    // Switched off: the song fails with the reason.
    jobs.setQualityFallback(false);
    const QString failed = download(link(u"003aAYrm3GE0Ac"_s), u"稻香"_s, 4, TransferState::Failed);
    EXPECT_EQ(QFileInfo(failed).fileName(), u"稻香.ape"_s);
    EXPECT_FALSE(QFileInfo::exists(failed));
}

TEST_F(ApiDownload, ASongWithNoAddressAtAllFailsWithTheSitesReason)
{
    const QString key = download(link(u"001zMQr71F1Qo8"_s), u"夜曲"_s, 2, TransferState::Failed);
    EXPECT_EQ(test::failureOf(downloads, key), Failure(FailureKind::SiteRefused, 0, u"需要会员或暂无版权"_s));
    EXPECT_FALSE(QFileInfo::exists(key));
}

// The chosen quality is not there and the lower one it falls back to is saved already: the
// song counts as saved, with a row that says so, and the file is left as it was.
TEST_F(ApiDownload, AFallbackOntoAFileThatIsThereCountsAsSaved)
{
    const QByteArray kept = test::audioBytes(u".mp3", 3, 20000);
    ASSERT_TRUE(test::writeFileBytes(QDir(folder.path()).filePath(u"稻香.mp3"_s), kept));
    for (const int quality : {5, 4}) { // the second time a row of the file is there already
        SCOPED_TRACE(quality);
        const QString key = download(link(u"003aAYrm3GE0Ac"_s), u"稻香"_s, quality);
        EXPECT_EQ(QFileInfo(key).fileName(), u"稻香.mp3"_s);
        const int row = downloads.model()->rowOf(key);
        EXPECT_TRUE(downloads.model()->cellText(row, DownloadListModel::InfoColumn).startsWith(u"已存在"_s))
            << qPrintable(downloads.model()->cellText(row, DownloadListModel::InfoColumn));
        EXPECT_EQ(test::readFileBytes(key), kept);
    }
    EXPECT_EQ(downloads.model()->rowCount(), 1);
    EXPECT_FALSE(notices.contains(u"[系统提示] 下载任务重复，无法继续下载..."_s)) << qPrintable(notices.join(u'\n'));
    EXPECT_TRUE(notices.contains(u"[系统提示] 文件已存在，跳过: 稻香.mp3"_s)) << qPrintable(notices.join(u'\n'));
    Song daoxiang;
    daoxiang.mid = u"003aAYrm3GE0Ac"_s;
    EXPECT_EQ(server.hits(test::SiteApiStandIn::mediaPath(daoxiang, 2)), 0);
}

// "全部停止" while a batch is on its way: the songs still to come stop with the running
// ones, nothing more is fetched, no stop is an error, and "全部重试" brings every song back
// with the site's details.
TEST_F(ApiDownload, StopAllStopsTheSongsStillToComeAndRetryBringsThemBack)
{
    jobs.setSubmissionGap(300);
    const auto stateOf = [this](const QString &key) {
        const int row = downloads.model()->rowOf(key);
        return row < 0 ? std::optional<TransferState>() : downloads.model()->state(row);
    };
    QList<SongJob> batch;
    const QList<std::pair<QString, QString>> songs = {
        {u"0039MnYb0qxYhV"_s, u"晴天"_s}, {u"003aAYrm3GE0Ac"_s, u"稻香"_s}, {u"0039MnYb0qxYhV"_s, u"晴天2"_s}};
    for (const auto &[mid, title] : songs)
        batch.append(songJobFromRow({u"1"_s, title, u"周杰伦"_s, u"Null"_s, u"04:29"_s, link(mid)}));
    const QList<SongJobId> ids = jobs.downloadAll(batch, 2, u"列表"_s);
    ASSERT_EQ(ids.size(), 3);
    const int apiAsked = api.unsignedRequests();
    EXPECT_EQ(jobs.stopAll(), 3);
    EXPECT_EQ(jobs.jobCount(), 0);
    QStringList keys;
    for (const SongJob &song : batch)
        keys.append(QDir(folder.path()).filePath(song.stem + u".mp3"_s));
    for (const QString &key : keys)
        EXPECT_EQ(stateOf(key), TransferState::Stopped) << qPrintable(key);
    const DownloadListModel::Summary stopped = downloads.model()->summary();
    EXPECT_EQ(stopped.stopped, 3);
    EXPECT_EQ(stopped.failed, 0);
    test::spinFor(1000);
    EXPECT_LE(api.unsignedRequests(), apiAsked + 1); // at most the one that was on its way
    EXPECT_EQ(downloads.model()->rowCount(), 3);
    EXPECT_TRUE(test::allEntries(folder.path()).filter(u".mp3"_s).isEmpty());
    EXPECT_TRUE(errorLog.isEmpty()) << qPrintable(errorLog.join(u'\n'));
    EXPECT_FALSE(notices.join(u'\n').contains(u"错误"_s)) << qPrintable(notices.join(u'\n'));

    EXPECT_EQ(downloads.retryAllFailed(), 3);
    for (const QString &key : keys)
        ASSERT_TRUE(test::waitForRowState(downloads, key, TransferState::Done, 20000))
            << qPrintable(key + u'\n' + notices.join(u'\n'));
    EXPECT_EQ(test::readTags(keys.at(1)).album, u"魔杰座"_s); // the site's details came with it
    EXPECT_EQ(test::withoutTags(test::readFileBytes(keys.at(0))), test::withoutTags(qingtian().media[1]));
}

// Three songs as one batch in MP3, by their site links; returns the rows' keys.
static QStringList threeSongs(SongJobQueue &jobs, const QString &folder)
{
    QList<SongJob> batch;
    const QList<std::pair<QString, QString>> songs = {
        {u"0039MnYb0qxYhV"_s, u"晴天"_s}, {u"003aAYrm3GE0Ac"_s, u"稻香"_s}, {u"0039MnYb0qxYhV"_s, u"晴天2"_s}};
    QStringList keys;
    for (const auto &[mid, title] : songs) {
        batch.append(songJobFromRow({u"1"_s, title, u"周杰伦"_s, u"Null"_s, u"04:29"_s,
                                     u"https://y.qq.com/n/ryqq/songDetail/"_s + mid}));
        keys.append(QDir(folder).filePath(title + u".mp3"_s));
    }
    jobs.downloadAll(batch, 2, u"列表"_s);
    return keys;
}

// How the site says it limits requests, each met by a pause of the whole queue: no song
// fails for it, every song is saved once the site answers again.
TEST_F(ApiDownload, ARateLimitPausesTheQueueAndNoSongFails)
{
    const struct
    {
        const char *name;
        test::FixtureServer::Answer refusal;
    } cases[] = {
        {"HTTP 429", {429, "slow down", "text/plain"}},
        {"HTTP 503", {503, "busy", "text/plain"}},
        {"top-level code 500001", {200, R"({"code":500001})"}},
        {"risk control 2001", {200, R"({"code":0,"song":{"code":2001}})"}},
    };
    jobs.setRateLimitWait(40);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir into;
        DownloadList list(into.path());
        SongJobQueue queue(&list, &resolver);
        queue.setSubmissionGap(0);
        queue.setRateLimitWait(40);
        QSignalSpy paused(&queue, &SongJobQueue::paused);
        QStringList said;
        QObject::connect(&queue, &SongJobQueue::notice, [&said](const QString &t) { said << t; });
        api.refuseSongRequests(1, 2, c.refusal);
        const QStringList keys = threeSongs(queue, into.path());
        for (const QString &key : keys)
            ASSERT_TRUE(test::waitForRowState(list, key, TransferState::Done, 20000)) << qPrintable(said.join(u'\n'));
        EXPECT_EQ(paused.count(), 2);
        EXPECT_EQ(said.filter(u"[系统提示] 站点限流，1 秒后继续"_s).size(), 2) << qPrintable(said.join(u'\n'));
        EXPECT_EQ(list.model()->summary().failed, 0);
    }
}

// The wait after each limit in a row: it doubles from the first, up to ten minutes, unless
// the site said how long.
TEST(RateLimitWait, GrowsAndTakesTheSitesWord)
{
    const struct
    {
        int inRow, retryAfterS;
        qint64 ms;
    } cases[] = {{1, 0, 30000}, {2, 0, 60000}, {4, 0, 240000}, {5, 0, 480000}, {6, 0, 600000},
                 {30, 0, 600000}, {1, 120, 120000}, {3, 5, 5000}, {1, 3600, 3600000}};
    for (const auto &c : cases)
        EXPECT_EQ(SongJobQueue::rateLimitWait(c.inRow, c.retryAfterS), c.ms) << c.inRow << ' ' << c.retryAfterS;
    EXPECT_EQ(retryAfterSeconds("120", QDateTime::currentDateTimeUtc()), 120);
    const QDateTime now = QDateTime::fromString(u"2026-12-14T03:00:00Z"_s, Qt::ISODate);
    EXPECT_EQ(retryAfterSeconds("Mon, 14 Dec 2026 03:01:30 GMT", now), 90);
    EXPECT_EQ(retryAfterSeconds("soon", now), 0);
}

// A site that keeps limiting: after five limits in a row the songs still to come stop (not
// fail) and can be tried again.
TEST_F(ApiDownload, FiveLimitsInARowStopTheSongsStillToCome)
{
    jobs.setRateLimitWait(20);
    QSignalSpy gaveUp(&jobs, &SongJobQueue::rateLimitGaveUp);
    api.refuseSongRequests(0, 5, {200, R"({"code":500001})"});
    const QStringList keys = threeSongs(jobs, folder.path());
    ASSERT_TRUE(test::waitUntil([&] { return gaveUp.count() > 0; }, 20000));
    EXPECT_TRUE(notices.contains(u"[系统提示] 站点持续限流，已停止，稍后可继续"_s)) << qPrintable(notices.join(u'\n'));
    const DownloadListModel::Summary summary = downloads.model()->summary();
    EXPECT_EQ(summary.stopped, 3);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(downloads.retryAllFailed(), 3);
    for (const QString &key : keys)
        ASSERT_TRUE(test::waitForRowState(downloads, key, TransferState::Done, 20000)) << qPrintable(key);
}

// An expired login is said once, not once per song: the queue holds its songs until it is
// told to go on (here without the login), then every song is saved.
TEST_F(ApiDownload, AnExpiredLoginIsSaidOnceAndTheSongsWait)
{
    resolver.setLoginCookie(u"uin=o0012345678; qqmusic_key=Q_old"_s);
    QSignalSpy expired(&jobs, &SongJobQueue::loginExpired);
    api.refuseSongRequests(0, 1, {200, R"({"code":0,"song":{"code":104401}})"});
    const QStringList keys = threeSongs(jobs, folder.path());
    ASSERT_TRUE(test::waitUntil([&] { return expired.count() > 0; }, 20000));
    const int asked = api.unsignedRequests();
    test::spinFor(300);
    EXPECT_EQ(api.unsignedRequests(), asked); // held: nothing more goes out
    EXPECT_TRUE(jobs.heldForLogin());
    EXPECT_EQ(downloads.model()->summary().failed, 0);
    resolver.setLoginCookie({});
    jobs.resumeAfterLogin();
    for (const QString &key : keys)
        ASSERT_TRUE(test::waitForRowState(downloads, key, TransferState::Done, 20000)) << qPrintable(key);
    EXPECT_EQ(expired.count(), 1);
}

// An answer for another song than the one asked is never taken: asked once more, and when
// it is wrong again the song fails saying so.
TEST_F(ApiDownload, AnAnswerForAnotherSongIsNotTaken)
{
    api.answerWithAnother(qingtian().mid, u"003aAYrm3GE0Ac"_s, 1);
    const QString key = download(link(qingtian().mid), u"晴天"_s, 2);
    EXPECT_EQ(test::readTags(key).title, u"晴天"_s);
    EXPECT_EQ(test::withoutTags(test::readFileBytes(key)), test::withoutTags(qingtian().media[1]));

    api.answerWithAnother(qingtian().mid, u"003aAYrm3GE0Ac"_s, 2);
    const QString failed = download(link(qingtian().mid), u"晴天2"_s, 2, TransferState::Failed);
    EXPECT_EQ(test::failureOf(downloads, failed), Failure(FailureKind::SiteRefused, 0, u"应答与歌曲不符"_s));
    EXPECT_FALSE(QFileInfo::exists(failed));
    // By number: the details must be the number's.
    api.answerWithAnother(u"97773"_s, u"107192"_s, 2);
    const QString byNumber = download(link(u"97773"_s), u"晴天3"_s, 2, TransferState::Failed);
    EXPECT_EQ(test::failureOf(downloads, byNumber), Failure(FailureKind::SiteRefused, 0, u"应答与歌曲不符"_s));
}

TEST_F(ApiDownload, ANumericIdAsksForTheDetailsFirst)
{
    const QString key = download(link(u"97773"_s), u"晴天"_s, 5);
    expectSameAudio(key, qingtian().media[4]);
    EXPECT_EQ(api.unsignedRequests(), 2);
}

TEST_F(ApiDownload, ARequestThatNeedsASignGoesOnceMoreSigned)
{
    api.setSignatureRequired(true);
    const QString key = download(link(qingtian().mid), u"晴天"_s, 1);
    EXPECT_TRUE(QFileInfo(key).isFile());
    EXPECT_EQ(api.unsignedRequests(), 1);
    EXPECT_EQ(api.signedRequests(), 1);
}

TEST_F(ApiDownload, AStaleAddressIsAskedForAgain)
{
    using Step = test::FixtureServer::Step;
    const Song song = qingtian();
    const QString path = test::SiteApiStandIn::mediaPath(song, 2);
    server.serveScript(path, song.media[1], {Step{403}, Step{}});
    const QString key = download(link(song.mid), u"晴天"_s, 2);
    EXPECT_EQ(test::withoutTags(test::readFileBytes(key)), test::withoutTags(song.media[1]));
    EXPECT_TRUE(notices.contains(u"[系统提示] 下载地址已失效，重新解析: 晴天.mp3"_s)) << qPrintable(notices.join(u'\n'));
    EXPECT_EQ(api.unsignedRequests(), 2);
    EXPECT_EQ(server.hits(path), 2);
}

// A host that refuses the file (403) hands it to the next host the answer named before the
// API is asked again; a 404 from the site's host means a file that went, so the API is
// asked once more.
TEST_F(ApiDownload, ARefusingHostPassesTheFileToTheNext)
{
    using Step = test::FixtureServer::Step;
    const Song song = qingtian();
    const QString path = test::SiteApiStandIn::mediaPath(song, 2);
    test::FixtureServer refusing;
    refusing.serveStatus(path, 403);
    api.setStreamHosts({refusing.origin(), server.origin()});
    const QString key = download(link(song.mid), u"晴天"_s, 2);
    EXPECT_EQ(test::withoutTags(test::readFileBytes(key)), test::withoutTags(song.media[1]));
    EXPECT_EQ(refusing.hits(path), 1);
    EXPECT_EQ(server.hits(path), 1);
    EXPECT_EQ(api.unsignedRequests(), 1); // not asked again
    EXPECT_FALSE(notices.join(u'\n').contains(u"下载地址已失效"_s)) << qPrintable(notices.join(u'\n'));

    // Every host refuses: then the API, once.
    const QString flacPath = test::SiteApiStandIn::mediaPath(song, 5);
    refusing.serveStatus(flacPath, 403);
    server.serveStatus(flacPath, 403);
    const QString refused = download(link(song.mid), u"晴天"_s, 5, TransferState::Failed);
    EXPECT_EQ(test::failureOf(downloads, refused), Failure(FailureKind::Refused, 403));
    EXPECT_EQ(api.unsignedRequests(), 3);

    // A file that went (404) is asked for again, and comes.
    const QString m4aPath = test::SiteApiStandIn::mediaPath(song, 1);
    api.setStreamHosts({});
    server.serveScript(m4aPath, song.media[0], {Step{404}, Step{}});
    const QString renewed = download(link(song.mid), u"晴天"_s, 1);
    EXPECT_TRUE(QFileInfo(renewed).isFile());
    EXPECT_EQ(api.unsignedRequests(), 5);
}

// A stream host that cannot be reached is not the network: its files go to the next host
// the answer named at once, whether it comes first or after a stale address, and no song
// waits for a network that is there.
TEST_F(ApiDownload, ADeadStreamHostPassesItsFilesToTheNext)
{
    QString dead; // a port nothing listens on any more
    {
        test::FixtureServer gone;
        dead = gone.origin();
    }
    const Song song = qingtian();
    for (const bool deadFirst : {true, false}) {
        SCOPED_TRACE(deadFirst);
        api.setStreamHosts(deadFirst ? QStringList{dead, server.origin()} : QStringList{server.origin(), dead});
        if (!deadFirst) // a stale address: the API is asked again and names the dead host first
            server.serveScript(test::SiteApiStandIn::mediaPath(song, 2), song.media[1],
                               {test::FixtureServer::Step{404}, test::FixtureServer::Step{}});
        for (int i = 0; i < 3; ++i) {
            const QString key = download(link(song.mid), u"晴天%1-%2"_s.arg(deadFirst).arg(i), 2);
            EXPECT_EQ(test::withoutTags(test::readFileBytes(key)), test::withoutTags(song.media[1])) << i;
        }
    }
    EXPECT_FALSE(downloads.networkDown());
    EXPECT_FALSE(notices.join(u'\n').contains(u"网络中断"_s)) << qPrintable(notices.join(u'\n'));
}

// The answer named a file that is not there (404): the best lower quality it named is
// taken, saved under its own extension; switched off, the API is asked again instead.
TEST_F(ApiDownload, AFileThatIsNotThereTakesTheBestLowerQuality)
{
    const Song song = qingtian();
    server.serveStatus(test::SiteApiStandIn::mediaPath(song, 5), 404);
    const QString key = download(link(song.mid), u"晴天"_s, 5);
    EXPECT_EQ(QFileInfo(downloads.savedPath(key)).fileName(), u"晴天.ape"_s);
    expectSameAudio(downloads.savedPath(key), song.media[3]);
    EXPECT_TRUE(notices.contains(u"[系统提示] 所选音质不可用，已改为 超清音质 APE: 晴天"_s)) << qPrintable(notices.join(u'\n'));
    EXPECT_EQ(api.unsignedRequests(), 1);

    jobs.setQualityFallback(false);
    server.serveStatus(test::SiteApiStandIn::mediaPath(song, 3), 404);
    const QString failed = download(link(song.mid), u"晴天"_s, 3, TransferState::Failed);
    EXPECT_EQ(test::failureOf(downloads, failed), Failure(FailureKind::Refused, 404));
    EXPECT_EQ(api.unsignedRequests(), 3);
}

TEST_F(ApiDownload, ABadAnswerFailsTheSongAndSaysWhatCame)
{
    const struct
    {
        const char *name;
        QByteArray body;
        int status;
    } cases[] = {
        {"a right answer made too big", {}, 200}, // first: the stand-in still answers
        {"a page", "<html>busy</html>", 200},
        {"a server error", "{}", 502},
        {"a code", R"({"code":4000})", 200}, // 500001 is a rate limit: a pause, not a failure
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        errorLog.clear();
        const bool tooBig = c.body.isEmpty();
        if (tooBig) // the stand-in's own answer, with a field that takes it past the limit
            api.setAnswerPadding(MaxApiAnswerBytes);
        else
            server.serveBody(u"/cgi-bin/musicu.fcg"_s, c.body, "application/json", c.status);
        const QString title = QString::fromLatin1(c.name);
        const QString key = download(link(qingtian().mid), title, 2, TransferState::Failed);
        EXPECT_EQ(test::failureOf(downloads, key), Failure(FailureKind::SiteRefused, 0, u"解析失败"_s));
        ASSERT_FALSE(errorLog.isEmpty());
        EXPECT_TRUE(errorLog.last().startsWith(u"站点接口解析失败: "_s + link(qingtian().mid))) << qPrintable(errorLog.last());
        if (tooBig) {
            EXPECT_TRUE(errorLog.last().endsWith(u": 应答太大"_s)) << qPrintable(errorLog.last());
            api.setAnswerPadding(0);
        }
    }
}

TEST(SiteApiSourceKeys, SongLinksAndIds)
{
    const struct
    {
        QString songId;
        QString mid;
        qint64 id;
    } cases[] = {
        {u"https://y.qq.com/n/yqq/song/0039MnYb0qxYhV.html"_s, u"0039MnYb0qxYhV"_s, 0},
        {u"https://y.qq.com/n/ryqq/songDetail/0039MnYb0qxYhV"_s, u"0039MnYb0qxYhV"_s, 0},
        {u"https://y.qq.com/n/ryqq_v2/songDetail/97773"_s, {}, 97773},
        {u"0039MnYb0qxYhV"_s, u"0039MnYb0qxYhV"_s, 0},
        {u"https://y.qq.com/n/ryqq/songDetail/../x"_s, {}, 0},
        {u""_s, {}, 0},
        {u"https://y.qq.com/n/ryqq/songDetail/a%20b"_s, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.songId));
        const auto [mid, id] = SiteApiSource::songKeyOf(c.songId);
        EXPECT_EQ(mid, c.mid);
        EXPECT_EQ(id, c.id);
    }
}

} // namespace
} // namespace lyrobin
