#include "download/partialfolder.h"
#include "download/songfile.h"
#include "library/audiodigest.h"
#include "library/songarchive.h"
#include "fixtureserver.h"
#include "musicsite.h"
#include "siteapistandin.h"
#include "tagreader.h"
#include "testutil.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

struct CliResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

CliResult runCli(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(LYROBIN_CLI_PATH), args);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// Starts the command line with `args` and returns its process id (0 when it could not be
// started), for a test that signals it; its standard output goes to `output` when given.
pid_t spawnCli(const QStringList &args, const QString &output = {})
{
    QList<QByteArray> bytes{QByteArray(LYROBIN_CLI_PATH)};
    for (const QString &arg : args)
        bytes.append(arg.toUtf8());
    std::vector<char *> argv;
    for (const QByteArray &arg : bytes)
        argv.push_back(const_cast<char *>(arg.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray outputPath = output.toLocal8Bit();
    if (!output.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

const QString PlaylistFile = QStringLiteral(LYROBIN_TESTS_DIR "/parse/data/playlist.html");

TEST(Cli, ParsesAPageFile)
{
    const CliResult r =
        runCli({u"parse"_s, u"https://y.qq.com/n/yqq/playlist/7.html"_s, u"--page"_s, PlaylistFile});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonObject report = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(report.value(u"kind"_s).toString(), u"list"_s);
    EXPECT_EQ(report.value(u"listTitle"_s).toString(), u"华语经典"_s);
    EXPECT_EQ(report.value(u"coverAddress"_s).toString(), u"https:COVER_ADDRESS"_s);
    EXPECT_EQ(report.value(u"description"_s).toString(), u"收录华语乐坛的经典歌曲。适合安静的午后。"_s);
    const QJsonArray rows = report.value(u"rows"_s).toArray();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.at(2).toArray().at(2).toString(), u"华语经典"_s);
}

TEST(Cli, ParsesCurrentPagesAndSaysWhenThereAreNoRows)
{
    const QString data = QStringLiteral(LYROBIN_TESTS_DIR "/parse/data/");
    CliResult r = runCli({u"parse"_s, u"https://y.qq.com/n/ryqq/songDetail/0025sS233F4dM6"_s, u"--page"_s,
                          data + u"song-ryqq-2021-richang.html"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QJsonObject report = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(report.value(u"kind"_s).toString(), u"song"_s);
    EXPECT_EQ(report.value(u"rows"_s).toArray().at(0).toArray().at(2).toString(), u"茄子蛋"_s);
    EXPECT_FALSE(report.contains(u"notices"_s));

    r = runCli(
        {u"parse"_s, u"https://y.qq.com/n/ryqq_v2/toplist/4"_s, u"--page"_s, data + u"current-shell.html"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    report = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(report.value(u"rows"_s).toArray().size(), 0);
    EXPECT_EQ(report.value(u"notices"_s).toArray(), QJsonArray{u"[系统提示] 页面中没有找到歌曲列表"_s});
}

TEST(Cli, KindsAndOriginOverride)
{
    // A link of another origin is ignored unless the origin is overridden.
    CliResult r = runCli({u"parse"_s, u"http://music.test/n/yqq/song/1.html"_s, u"--page"_s, PlaylistFile});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object(),
              QJsonDocument::fromJson(
                  R"({"kind":"none","rows":[],"description":"","listTitle":"","coverAddress":""})")
                  .object());
    r = runCli({u"parse"_s, u"http://music.test/n/yqq/toplist/1.html"_s, u"--page"_s, PlaylistFile,
                u"--site-origin"_s, u"http://music.test"_s});
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value(u"kind"_s).toString(), u"toplist"_s);
}

TEST(Cli, RefusesBadArgumentsAndUnreadableFiles)
{
    // Usage errors end with 2, input that cannot be read with 3 (a crash would be -1).
    // A mistake: its one line and where to read more, not the whole usage.
    const struct
    {
        QStringList args;
        QByteArray line;
    } mistakes[] = {
        {{u"parse"_s}, "lyrobin-cli: LINK is missing"},
        {{u"fetch"_s, u"x"_s}, "lyrobin-cli: unknown command fetch"},
        {{u"parse"_s, u"x"_s, u"--page"_s}, "lyrobin-cli: --page needs a value"},
        {{u"parse"_s, u"x"_s, u"--bogus"_s}, "lyrobin-cli: unknown option --bogus"},
        {{u"download"_s, u"x"_s, u"--quality"_s, u"1"_s, u"--bogus"_s, u"1"_s}, "lyrobin-cli: unknown option --bogus"},
    };
    for (const auto &m : mistakes) {
        const CliResult r = runCli(m.args);
        EXPECT_EQ(r.exitCode, 2) << qPrintable(m.args.join(u' '));
        EXPECT_EQ(r.err, m.line + "\nlyrobin-cli: see 'lyrobin-cli --help'\n") << r.err.constData();
    }
    EXPECT_EQ(runCli({}).exitCode, 2); // nothing at all: the usage
    // Help and the version are no mistake: on standard output, status 0. The synopsis
    // names every option.
    for (const QStringList &args : {QStringList{u"--help"_s}, QStringList{u"download"_s, u"--help"_s},
                                    QStringList{u"parse"_s, u"-h"_s}}) {
        const CliResult r = runCli(args);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(args.join(u' '));
        const QByteArray synopsis = r.out.left(r.out.indexOf("\n\n"));
        for (const char *option : {"--page", "--rows", "--dir", "--site-origin", "--resolver", "--jobs", "--gap",
                                   "--api-origin", "--stream-origin", "--cover-origin", "--cookie-file", "--lyrics ",
                                   "--lyrics-encoding", "--quiet", "--version"})
            EXPECT_TRUE(synopsis.contains(option)) << option;
    }
    const CliResult version = runCli({u"--version"_s});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("lyrobin-cli ")) << version.out.constData();
    QTemporaryDir folder;
    ASSERT_TRUE(test::writeFileBytes(folder.filePath(u"file"_s), "not a folder"));
    const struct
    {
        QStringList args;
        QByteArray reason;
    } unreadable[] = {
        {{u"parse"_s, u"x"_s, u"--page"_s, u"/nonexistent/page.html"_s}, "cannot read"},
        {{u"download"_s, u"http://x/"_s, u"--quality"_s, u"1"_s, u"--dir"_s,
          folder.filePath(u"file/songs"_s)},
         "cannot create the folder"},
    };
    for (const auto &c : unreadable) {
        const CliResult r = runCli(c.args);
        EXPECT_EQ(r.exitCode, 3) << qPrintable(c.args.join(u' '));
        EXPECT_TRUE(r.err.contains(c.reason)) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(Cli, LoadsTheLinkInTheHeadlessBrowser)
{
    test::FixtureServer server;
    server.serveBody(u"/n/yqq/song/abc.html"_s,
                     test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/parse/data/song.html")));
    const QString link = server.origin() + u"/n/yqq/song/abc.html"_s;
    const CliResult r = runCli({u"parse"_s, link, u"--site-origin"_s, server.origin()});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonObject report = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(report.value(u"kind"_s).toString(), u"song"_s);
    EXPECT_EQ(report.value(u"rows"_s).toArray().at(0).toArray().at(1).toString(), u"日常 (Live Version)"_s);
    // Quiet: the browser engine's start-up report is not printed; --verbose lets it through.
    for (const char *engineLine : {"qt.webenginecontext", "Init Parameters", "Sandboxing disabled"})
        EXPECT_FALSE(r.err.contains(engineLine)) << r.err.constData();
    const CliResult verbose = runCli({u"parse"_s, link, u"--verbose"_s, u"--site-origin"_s, server.origin()});
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err.constData();
    EXPECT_EQ(verbose.out, r.out);
}

// Text as users paste it is taken as the window takes it; text with no page of the site in
// it is refused with one line.
TEST(Cli, TakesShareTextAndRefusesOtherText)
{
    test::FixtureServer server;
    server.serveBody(u"/n/yqq/song/abc.html"_s,
                     test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/parse/data/song.html")));
    const CliResult shared = runCli({u"parse"_s, u"分享单曲《日常》: "_s + server.origin() + u"/n/yqq/song/abc.html (来自@QQ音乐)"_s,
                                     u"--site-origin"_s, server.origin()});
    ASSERT_EQ(shared.exitCode, 0) << shared.err.constData();
    EXPECT_EQ(QJsonDocument::fromJson(shared.out).object().value(u"kind"_s).toString(), u"song"_s);
    for (const QString &command : {u"parse"_s, u"download"_s}) {
        QStringList args{command, u"今天天气不错"_s, u"--site-origin"_s, server.origin()};
        if (command == u"download"_s)
            args << u"--quality"_s << u"1"_s;
        const CliResult other = runCli(args);
        EXPECT_EQ(other.exitCode, 3) << qPrintable(command);
        EXPECT_EQ(other.err, "lyrobin-cli: LINK names no page of the music site\n") << other.err.constData();
    }
}

TEST(Cli, DownloadsRowsOfAPlaylist)
{
    test::FixtureServer server;
    test::MusicSite site(server);
    QTemporaryDir folder;
    const QString dir = folder.filePath(u"songs"_s); // made when missing
    const QStringList common = {u"--quality"_s,     u"2"_s,          u"--dir"_s,      dir,
                                u"--site-origin"_s, server.origin(), u"--resolver"_s, site.resolverAddress()};
    // What a power cut can leave under a finished name: an empty file, and one that is
    // not audio. Both are moved aside and the songs downloaded again.
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(test::writeFileBytes(QDir(dir).filePath(u"七里香.mp3"_s), {}));
    ASSERT_TRUE(test::writeFileBytes(QDir(dir).filePath(u"成都.mp3"_s), "<html>not a song</html>"));
    CliResult r = runCli(QStringList{u"download"_s, site.playlistLink(), u"--rows"_s, u"1-3"_s} + common);
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_EQ(test::readFileBytes(QDir(dir).filePath(u"成都.mp3.bad"_s)), "<html>not a song</html>");
    EXPECT_TRUE(QFileInfo::exists(QDir(dir).filePath(u"七里香.mp3.bad"_s)));
    const QStringList titles = {u"七里香"_s, u"后来(Live)"_s, u"成都"_s};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(test::withoutTags(test::readFileBytes(QDir(dir).filePath(titles[i] + u".mp3"_s))),
                  test::MusicSite::media(i, Qualities[1]))
            << i;
    }
    EXPECT_TRUE(r.out.contains("finished: all downloaded")) << r.out.constData();
    EXPECT_EQ(r.out.count("\ndone "), 3);

    EXPECT_EQ(r.out.count("\nqueued "), 3);
    // The playlist names the list's files in the table's order.
    EXPECT_EQ(
        test::readFileBytes(QDir(dir).filePath(u"华语经典.m3u8"_s)),
        "#EXTM3U\n#EXTINF:299,周杰伦 - 七里香\n七里香.mp3\n#EXTINF:341,刘若英 - 后来(Live)\n后来(Live).mp3\n"
        "#EXTINF:328,华语经典 - 成都\n成都.mp3\n");

    // The files exist now: skipped, and the run fails. The playlist of the whole list
    // stays as it was: a run of some rows merges into it.
    const QByteArray playlist = test::readFileBytes(QDir(dir).filePath(u"华语经典.m3u8"_s));
    r = runCli(QStringList{u"download"_s, site.playlistLink(), u"--rows"_s, u"1,3"_s} + common);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.count("skipped "), 2) << r.out.constData();
    EXPECT_EQ(test::readFileBytes(QDir(dir).filePath(u"华语经典.m3u8"_s)), playlist);

    // One song's media is gone: the others still arrive.
    server.serveStatus(test::MusicSite::mediaPath(1, Qualities[0]), 404);
    const QString other = folder.filePath(u"other"_s);
    r = runCli({u"download"_s, site.playlistLink(), u"--quality"_s, u"1"_s, u"--dir"_s, other,
                u"--site-origin"_s, server.origin(), u"--resolver"_s, site.resolverAddress()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains("finished: 1 failed")) << r.out.constData();
    EXPECT_EQ(QDir(other).entryList(QDir::Files),
              (QStringList{u"七里香.m4a"_s, u"华语经典.m3u8"_s, u"成都.m4a"_s}));
}

// With an archive, a song saved before is not fetched again, wherever the run saves; --force
// fetches it all the same.
TEST(Cli, AnArchiveKeepsSongsFromBeingFetchedTwice)
{
    test::FixtureServer server;
    test::MusicSite site(server);
    QTemporaryDir folder;
    const QString dir = folder.filePath(u"songs"_s);
    const QString other = folder.filePath(u"other"_s);
    const QStringList common = {u"--quality"_s, u"2"_s, u"--site-origin"_s, server.origin(), u"--resolver"_s,
                                site.resolverAddress(), u"--gap"_s, u"0"_s, u"--archive"_s,
                                folder.filePath(u"Library.sqlite"_s)};
    CliResult r = runCli(QStringList{u"download"_s, site.playlistLink(), u"--dir"_s, dir} + common);
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    const auto asked = [&] {
        int hits = 0;
        for (int i = 0; i < 3; ++i)
            hits += server.hits(test::MusicSite::answerPath(i));
        return hits;
    };
    const int before = asked();
    r = runCli(QStringList{u"download"_s, site.playlistLink(), u"--dir"_s, other} + common);
    EXPECT_EQ(r.exitCode, 0) << r.out.constData();
    EXPECT_EQ(r.out.count("\npresent "), 3) << r.out.constData();
    EXPECT_TRUE(r.out.contains(QByteArray("\npresent " + QDir(dir).filePath(u"七里香.mp3"_s).toUtf8() + "\n")));
    EXPECT_TRUE(r.out.contains("finished: all downloaded")) << r.out.constData();
    EXPECT_EQ(asked(), before); // not one song asked for
    // The list's playlist points at the songs where they are.
    EXPECT_TRUE(test::readFileBytes(QDir(other).filePath(u"华语经典.m3u8"_s)).contains("../songs/七里香.mp3\n"));

    r = runCli(QStringList{u"download"_s, site.playlistLink(), u"--dir"_s, other, u"--force"_s} + common);
    EXPECT_EQ(r.exitCode, 0) << r.out.constData();
    EXPECT_EQ(r.out.count("\ndone "), 3) << r.out.constData();
    EXPECT_EQ(r.out.count("\npresent "), 0);
    EXPECT_TRUE(QFileInfo::exists(QDir(other).filePath(u"成都.mp3"_s)));
}

// Files are named as 文件名 names them in the window; a pattern it would refuse is a mistake.
TEST(Cli, NamesFilesByAPattern)
{
    test::FixtureServer server;
    test::MusicSite site(server);
    QTemporaryDir folder;
    const CliResult r = runCli({u"download"_s, site.playlistLink(), u"--rows"_s, u"1"_s, u"--quality"_s, u"2"_s,
                                u"--dir"_s, folder.path(), u"--site-origin"_s, server.origin(), u"--resolver"_s,
                                site.resolverAddress(), u"--gap"_s, u"0"_s, u"--name-pattern"_s,
                                u"{歌手} - {歌名}"_s});
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(QFileInfo::exists(QDir(folder.path()).filePath(u"周杰伦 - 七里香.mp3"_s)))
        << qPrintable(QDir(folder.path()).entryList(QDir::Files).join(u' '));
    const CliResult bad = runCli({u"download"_s, site.playlistLink(), u"--quality"_s, u"2"_s,
                                  u"--name-pattern"_s, u"{歌手}"_s});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.startsWith("lyrobin-cli: --name-pattern: ")) << bad.err.constData();
}

// A signal ends a download as closing the window does: transfers stopped, temporary files
// gone, and the exit status still says which signal ended it.
TEST(Cli, SignalsEndADownloadWithoutLeavingTemporaryFiles)
{
    test::FixtureServer server;
    test::MusicSite site(server);
    for (int song = 0; song < 3; ++song) {
        server.serveSlow(test::MusicSite::mediaPath(song, Qualities[1]),
                         test::audioBytes(u".mp3", song, 4 * 1024 * 1024), 4096, 50, "audio/mpeg");
    }
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        QTemporaryDir folder;
        QTemporaryDir outputFolder;
        const QString output = outputFolder.filePath(u"out"_s);
        const pid_t pid = spawnCli({u"download"_s, site.playlistLink(), u"--quality"_s, u"2"_s, u"--dir"_s,
                                    folder.path(), u"--site-origin"_s, server.origin(), u"--resolver"_s,
                                    site.resolverAddress(), u"--gap"_s, u"0"_s},
                                   output);
        ASSERT_GT(pid, 0);
        const QString partial = QDir(folder.path()).filePath(u".lyrobin-partial"_s);
        const bool started = test::waitUntil([&] { return QFileInfo::exists(partial); }, 30000);
        ::kill(pid, number);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(started);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), number);
        EXPECT_TRUE(test::allEntries(folder.path()).isEmpty()) << qPrintable(test::allEntries(folder.path()).join(u' '));
        // One line says what the run came to: nothing done, nothing failed, the rest stopped.
        const QByteArray out = test::readFileBytes(output);
        EXPECT_EQ(out.count("interrupted: "), 1) << out.constData();
        EXPECT_TRUE(out.trimmed().endsWith("interrupted: 0 done, 0 failed, 3 stopped")) << out.constData();
    }
}

// A download killed outright while a song is on its way: the next run of the same download
// asks the server for the rest of the bytes the killed one wrote, and the song is whole.
TEST(Cli, AKilledDownloadGoesOnFromItsBytes)
{
    test::FixtureServer server;
    test::MusicSite site(server);
    test::SiteApiStandIn api(server);
    test::SiteApiStandIn::Song song;
    song.mid = test::MusicSite::SongIds.at(0);
    song.id = 100;
    song.title = u"七里香"_s;
    song.singers = {u"歌手"_s};
    song.album = u"专辑"_s;
    const QByteArray body = test::audioBytes(u".mp3", 3, 400000);
    song.media[1] = body;
    api.addSong(song);
    const QString path = test::SiteApiStandIn::mediaPath(song, 2);
    server.serveScript(path, body, {test::FixtureServer::Step(200, 200000)}); // every answer breaks off
    QTemporaryDir folder;
    const QStringList args = {u"download"_s,        site.playlistLink(),
                              u"--rows"_s,          u"1"_s,
                              u"--quality"_s,       u"2"_s,
                              u"--dir"_s,           folder.path(),
                              u"--site-origin"_s,   server.origin(),
                              u"--api-origin"_s,    api.apiOrigin(),
                              u"--stream-origin"_s, server.origin(),
                              u"--gap"_s,           u"0"_s};
    const pid_t pid = spawnCli(args);
    ASSERT_GT(pid, 0);
    // Killed once the song's bytes can be continued.
    const QDir partial(QDir(folder.path()).filePath(u".lyrobin-partial"_s));
    QString part;
    const bool described = test::waitUntil(
        [&] {
            // A description still being written is not one yet.
            for (const QString &file : test::filesWithin(partial.path())) {
                if (file.endsWith(u".keep"_s) && readKeptTransfer(test::readFileBytes(partial.filePath(file))))
                    part = partial.filePath(file.chopped(5) + u".part"_s);
            }
            return !part.isEmpty();
        },
        30000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(described);
    ASSERT_GT(QFileInfo(part).size(), 0);

    const qsizetype asked = server.rangesAsked(path).size();
    server.serveScript(path, body, {test::FixtureServer::Step{}});
    const CliResult r = runCli(args);
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    const QString file = QDir(folder.path()).filePath(u"七里香.mp3"_s);
    EXPECT_EQ(test::withoutTags(test::readFileBytes(file)), body);
    EXPECT_EQ(test::readTags(file).title, u"七里香"_s);
    // The song's first request asks for the rest.
    const QByteArray range = server.rangesAsked(path).value(asked);
    EXPECT_TRUE(range.startsWith("bytes=") && range != "bytes=0-") << range.constData();
    EXPECT_FALSE(partial.exists());
}

// Without a resolver page the site's own API gives the addresses: each song in the chosen
// quality or the best lower one, a song with no address failing with the site's reason.
TEST(Cli, DownloadsThroughTheSitesApiWithoutAResolverPage)
{
    test::FixtureServer server;
    test::MusicSite site(server);
    test::SiteApiStandIn api(server);
    const QStringList titles = {u"七里香"_s, u"后来"_s, u"成都"_s};
    for (int i = 0; i < 3; ++i) {
        test::SiteApiStandIn::Song song;
        song.mid = test::MusicSite::SongIds.at(i);
        song.id = 100 + i;
        song.title = titles[i];
        song.singers = {u"歌手%1"_s.arg(i)};
        song.album = u"专辑"_s;
        if (i == 0)
            song.media[4] = test::silentSong(u".flac");
        if (i == 1)
            song.media[1] = test::silentSong(u".mp3"); // no FLAC: MP3 instead
        if (i == 2)
            song.result = 104003; // nothing at all
        api.addSong(song);
    }
    QTemporaryDir folder;
    const CliResult r = runCli({u"download"_s, site.playlistLink(), u"--quality"_s, u"5"_s, u"--dir"_s, folder.path(),
                                u"--site-origin"_s, server.origin(), u"--api-origin"_s, api.apiOrigin(),
                                u"--stream-origin"_s, server.origin(), u"--gap"_s, u"0"_s});
    EXPECT_EQ(r.exitCode, 1) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(r.out.contains("\nfallback 后来(Live) 普通音质 MP3\n")) << r.out.constData();
    EXPECT_TRUE(r.out.contains(": 需要会员或暂无版权\n")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("finished: 1 failed")) << r.out.constData();
    EXPECT_EQ(test::readTags(QDir(folder.path()).filePath(u"七里香.flac"_s)).artist, u"歌手0"_s);
    EXPECT_EQ(test::readTags(QDir(folder.path()).filePath(u"后来(Live).mp3"_s)).title, u"后来"_s);
    EXPECT_FALSE(QFileInfo::exists(QDir(folder.path()).filePath(u"成都.flac"_s)));
    EXPECT_EQ(api.unsignedRequests(), 3);
}

// Today's links read their list through the site's API (the page is never loaded), for
// parse and download alike; a member's cookie file goes with the API's requests, and the
// lyrics lie beside the songs.
TEST(Cli, TodaysLinksThroughTheSitesApi)
{
    test::FixtureServer server;
    test::SiteApiStandIn api(server);
    test::SiteApiStandIn::List list;
    list.kind = test::SiteApiStandIn::List::Playlist;
    list.id = 9;
    list.title = u"接口歌单"_s;
    for (int i = 0; i < 2; ++i) {
        test::SiteApiStandIn::Song song;
        song.mid = u"CLISONG%1"_s.arg(i, 3, 10, QChar(u'0'));
        song.title = u"歌%1"_s.arg(i);
        song.singers = {u"歌手"_s};
        song.media[1] = test::silentSong(u".mp3");
        song.lyric = "[00:01.00]" + song.title.toUtf8() + "\n";
        list.songs.append(song);
    }
    api.addList(list);
    const QString link = server.origin() + u"/n/ryqq/playlist/9"_s;
    CliResult r = runCli({u"parse"_s, link, u"--site-origin"_s, server.origin(), u"--api-origin"_s, api.apiOrigin()});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonObject report = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(report.value(u"kind"_s).toString(), u"list"_s);
    EXPECT_EQ(report.value(u"listTitle"_s).toString(), u"接口歌单"_s);
    EXPECT_EQ(report.value(u"rows"_s).toArray().size(), 2);

    QTemporaryDir folder;
    const QString cookie = folder.filePath(u"cookie.txt"_s);
    ASSERT_TRUE(test::writeFileBytes(cookie, "uin=o0012345678; qqmusic_key=Q_H_L_secret\n"));
    const QString songs = folder.filePath(u"songs"_s);
    r = runCli({u"download"_s, link, u"--quality"_s, u"2"_s, u"--dir"_s, songs, u"--site-origin"_s, server.origin(),
                u"--api-origin"_s, api.apiOrigin(), u"--stream-origin"_s, server.origin(), u"--gap"_s, u"0"_s,
                u"--lyrics"_s, u"lrc"_s, u"--cookie-file"_s, cookie, u"--quiet"_s});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    // Quiet: the playlist and the last line only.
    EXPECT_EQ(r.out, "playlist " + QDir(songs).filePath(u"接口歌单.m3u8"_s).toUtf8() + "\nfinished: all downloaded\n");
    for (const QString &name : {u"歌0"_s, u"歌1"_s}) {
        EXPECT_TRUE(QFileInfo(QDir(songs).filePath(name + u".mp3"_s)).isFile()) << qPrintable(name);
        EXPECT_EQ(test::readFileBytes(QDir(songs).filePath(name + u".lrc"_s)), "[00:01.00]" + name.toUtf8() + "\n");
        // "lrc": a file beside the song, none in its tags.
        EXPECT_TRUE(test::readTags(QDir(songs).filePath(name + u".mp3"_s)).lyrics.isEmpty()) << qPrintable(name);
    }
    EXPECT_EQ(test::readFileBytes(QDir(songs).filePath(u"接口歌单.m3u8"_s)).count(".mp3"), 2);
    EXPECT_EQ(server.hits(u"/n/ryqq/playlist/9"_s), 0);
    EXPECT_EQ(server.lastHeader(u"/cgi-bin/musicu.fcg"_s, "Cookie"), "uin=o0012345678; qqmusic_key=Q_H_L_secret");
    EXPECT_FALSE(r.out.contains("Q_H_L_secret"));
    EXPECT_FALSE(r.err.contains("Q_H_L_secret"));
}

// --jobs caps the transfers at once, --gap spaces the songs sent to the site's API, and
// each event of a run has its line.
TEST(Cli, JobsGapAndTheEventLines)
{
    struct Case
    {
        QString jobs;
        QString gap;
        int peak;
        qint64 leastGapMs;
    };
    for (const Case &c : {Case{u"1"_s, u"500"_s, 1, 500}, Case{u"3"_s, u"0"_s, 3, 0}}) {
        SCOPED_TRACE(qPrintable(c.jobs));
        test::FixtureServer server;
        test::MusicSite site(server);
        test::SiteApiStandIn api(server);
        const QStringList titles = {u"七里香"_s, u"后来(Live)"_s, u"成都"_s};
        QString mediaPrefix;
        for (int i = 0; i < 3; ++i) {
            test::SiteApiStandIn::Song song;
            song.mid = test::MusicSite::SongIds.at(i);
            song.id = 200 + i;
            song.title = titles[i];
            song.media[1] = test::audioBytes(u".mp3", i, 256 * 1024);
            api.addSong(song);
            // Slow enough for the transfers to meet when they may.
            const QString path = test::SiteApiStandIn::mediaPath(song, 2);
            server.serveSlow(path, song.media[1], 16384, 40, "audio/mpeg");
            mediaPrefix = path.left(5);
        }
        server.watch(mediaPrefix);
        server.watch(u"/cgi-bin/musicu.fcg"_s);
        QTemporaryDir folder;
        const CliResult r =
            runCli({u"download"_s, site.playlistLink(), u"--quality"_s, u"2"_s, u"--dir"_s, folder.path(),
                    u"--site-origin"_s, server.origin(), u"--api-origin"_s, api.apiOrigin(),
                    u"--stream-origin"_s, server.origin(), u"--jobs"_s, c.jobs, u"--gap"_s, c.gap});
        ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
        EXPECT_EQ(server.peakConcurrent(mediaPrefix), c.peak);
        const QList<qint64> sent = server.requestTimes(u"/cgi-bin/musicu.fcg"_s);
        ASSERT_EQ(sent.size(), 3);
        // The times are those the server saw: a request that waits for its connection (the
        // first, or any on a busy machine) shortens the gap after it. So each gap is at
        // least a quarter, and the three requests together span both gaps less a margin.
        for (qsizetype i = 1; i < sent.size(); ++i)
            EXPECT_GE(sent[i] - sent[i - 1], c.leastGapMs / 4) << i;
        EXPECT_GE(sent.last() - sent.first(), 2 * c.leastGapMs - 400);

        // One line per event: each song resolving, queued, its address, its progress and
        // its end, then the run's.
        const QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
        for (int i = 0; i < 3; ++i) {
            const QString path = QDir(folder.path()).filePath(titles[i] + u".mp3"_s);
            const auto has = [&](const QString &start) {
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const QString &l) { return l.startsWith(start); });
            };
            EXPECT_TRUE(has(u"resolving "_s + titles[i] + u' ')) << i;
            EXPECT_TRUE(lines.contains(u"queued "_s + titles[i] + u' ' + path)) << i;
            EXPECT_TRUE(has(u"download "_s + server.origin())) << i;
            EXPECT_TRUE(lines.contains(u"progress %1 %2/%2"_s.arg(path).arg(256 * 1024))) << i;
            EXPECT_TRUE(has(u"done "_s + path + u' ')) << i;
        }
        EXPECT_EQ(lines.last(), u"finished: all downloaded"_s);
        // Each event once: no notice says again what a line of its own says.
        for (const QString &line : lines)
            EXPECT_FALSE(line.startsWith(u"notice [系统提示] 下载完成"_s) || line.startsWith(u"notice [系统提示] 开始下载"_s))
                << qPrintable(line);
        // One transfer at a time: each file's progress runs from its start to its end.
        if (c.peak == 1) {
            QStringList order;
            for (const QString &line : lines) {
                const QString key = line.startsWith(u"progress "_s) ? line.section(u' ', 1, 1) : QString();
                if (!key.isEmpty() && (order.isEmpty() || order.last() != key))
                    order << key;
            }
            EXPECT_EQ(order.size(), 3) << qPrintable(order.join(u' '));
        }
    }
}

TEST(Cli, DownloadArguments)
{
    for (const QStringList &args :
         {QStringList{u"download"_s, u"http://x/"_s},
          QStringList{u"download"_s, u"http://x/"_s, u"--quality"_s, u"6"_s},
          QStringList{u"download"_s, u"http://x/"_s, u"--quality"_s, u"1"_s, u"--rows"_s, u"3-1"_s},
          QStringList{u"download"_s, u"http://x/"_s, u"--quality"_s, u"1"_s, u"--jobs"_s, u"0"_s},
          QStringList{u"download"_s, u"http://x/"_s, u"--quality"_s, u"1"_s, u"--gap"_s, u"-5"_s},
          QStringList{u"download"_s, u"http://x/"_s, u"--quality"_s, u"1"_s, u"--lyrics"_s, u"karaoke"_s},
          QStringList{u"download"_s, u"http://x/"_s, u"--quality"_s, u"1"_s, u"--lyrics-encoding"_s, u"big5"_s},
          QStringList{u"download"_s, u"http://x/"_s, u"--quality"_s, u"1"_s, u"--cookie-file"_s, u"/nonexistent"_s},
          QStringList{u"download"_s, u"--quality"_s, u"1"_s}}) {
        const CliResult r = runCli(args);
        EXPECT_EQ(r.exitCode, 2) << qPrintable(args.join(u' '));
    }
}

TEST(Cli, TagsAnAlbumsSongsWithTheirTrackAndCover)
{
    test::FixtureServer server;
    test::MusicSite site(server);
    QTemporaryDir folder;
    // The cover address carries "https:" in its query, so it is used as written.
    const QByteArray cover =
        test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/audio/cover.jpg"));
    server.serveBody(u"/cover.jpg"_s, cover, "image/jpeg");
    server.serveBody(u"/n/yqq/album/3.html"_s,
                     test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/parse/data/playlist.html"))
                         .replace("COVER_ADDRESS", (server.origin() + u"/cover.jpg?via=https:"_s).toUtf8()));
    const CliResult r = runCli({u"download"_s, server.origin() + u"/n/yqq/album/3.html"_s, u"--rows"_s,
                                u"3"_s, u"--quality"_s, u"2"_s, u"--dir"_s, folder.path(), u"--site-origin"_s,
                                server.origin(), u"--resolver"_s, site.resolverAddress()});
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    const test::ReadTags tags = test::readTags(folder.filePath(u"成都.mp3"_s));
    EXPECT_EQ(tags.title, u"成都"_s);
    EXPECT_EQ(tags.track, 3);
    EXPECT_EQ(tags.coverMime, u"image/jpeg"_s);
    EXPECT_FALSE(tags.cover.isEmpty());
}

// An album read through the site's API: its songs carry what media servers group by (the
// album's singer, track of total, disc, date, genre) and the song's id on the site.
TEST(Cli, TagsAnAlbumsSongsWithWhatItsDetailsSay)
{
    test::FixtureServer server;
    test::SiteApiStandIn api(server);
    test::SiteApiStandIn::List album;
    album.kind = test::SiteApiStandIn::List::Album;
    album.mid = u"ALBUMTAGS1"_s;
    album.title = u"群星合辑"_s;
    album.albumArtist = u"群星"_s;
    for (int i = 0; i < 3; ++i) {
        test::SiteApiStandIn::Song song;
        song.mid = u"TAGSONG%1"_s.arg(i, 3, 10, QChar(u'0'));
        song.id = 500 + i;
        song.title = u"曲%1"_s.arg(i);
        song.singers = {u"歌手%1"_s.arg(i)};
        song.album = album.title;
        song.albumMid = album.mid;
        song.track = i + 1;
        song.disc = 2;
        song.date = u"2019-05-20"_s;
        song.genre = i == 0 ? u"Pop"_s : QString();
        song.media[1] = test::silentSong(u".mp3");
        album.songs.append(song);
    }
    api.addList(album);
    QTemporaryDir folder;
    const CliResult r = runCli({u"download"_s, server.origin() + u"/n/ryqq/albumDetail/ALBUMTAGS1"_s, u"--quality"_s,
                                u"2"_s, u"--dir"_s, folder.path(), u"--site-origin"_s, server.origin(),
                                u"--api-origin"_s, api.apiOrigin(), u"--stream-origin"_s, server.origin(),
                                u"--gap"_s, u"0"_s, u"--quiet"_s});
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QString path = folder.filePath(u"曲%1.mp3"_s.arg(i));
        const test::ReadTags tags = test::readTags(path);
        EXPECT_EQ(tags.artist, u"歌手%1"_s.arg(i));
        EXPECT_EQ(tags.fields.value(u"ALBUMARTIST"_s), u"群星"_s);
        EXPECT_EQ(tags.fields.value(u"TRACKNUMBER"_s), u"%1/3"_s.arg(i + 1));
        EXPECT_EQ(tags.fields.value(u"DISCNUMBER"_s), u"2"_s);
        EXPECT_EQ(tags.fields.value(u"DATE"_s), u"2019-05-20"_s);
        EXPECT_EQ(tags.fields.value(u"GENRE"_s), i == 0 ? u"Pop"_s : QString());
        EXPECT_EQ(songIdInFile(path), std::pair(u"TAGSONG%1"_s.arg(i, 3, 10, QChar(u'0')), qint64(500 + i)));
    }
}

// Each FLAC saved is checked for a lossy origin before the run ends: the one made from an MP3
// is named with its cut-off and marked in the archive, the genuine one is not, and the
// files are kept either way.
TEST(Cli, LosslessFilesAreCheckedForALossyOrigin)
{
    test::FixtureServer server;
    test::SiteApiStandIn api(server);
    test::SiteApiStandIn::List album;
    album.kind = test::SiteApiStandIn::List::Album;
    album.mid = u"ALBUMFLAC1"_s;
    album.title = u"无损"_s;
    const char *fixtures[] = {"from-mp3-128.flac", "wideband.flac"};
    for (int i = 0; i < 2; ++i) {
        test::SiteApiStandIn::Song song;
        song.mid = u"FLACSONG%1"_s.arg(i);
        song.id = 700 + i;
        song.title = u"曲%1"_s.arg(i);
        song.album = album.title;
        song.albumMid = album.mid;
        song.media[4] = test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/library/data/lossless/") +
                                            QString::fromUtf8(fixtures[i]));
        album.songs.append(song);
    }
    api.addList(album);
    QTemporaryDir folder;
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "checked" : "--no-lossless-check");
        const QString dir = folder.filePath(checked ? u"on"_s : u"off"_s);
        const QString archivePath = dir + u"/Library.sqlite"_s;
        QStringList args = {u"download"_s, server.origin() + u"/n/ryqq/albumDetail/ALBUMFLAC1"_s,
                            u"--quality"_s, u"5"_s, u"--dir"_s, dir, u"--site-origin"_s, server.origin(),
                            u"--api-origin"_s, api.apiOrigin(), u"--stream-origin"_s, server.origin(),
                            u"--gap"_s, u"0"_s, u"--archive"_s, archivePath, u"--quiet"_s};
        if (!checked)
            args.append(u"--no-lossless-check"_s);
        const CliResult r = runCli(args);
        ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
        const QString suspect = QDir(dir).filePath(u"曲0.flac"_s);
        const QString genuine = QDir(dir).filePath(u"曲1.flac"_s);
        EXPECT_TRUE(QFileInfo(suspect).isFile());
        EXPECT_TRUE(QFileInfo(genuine).isFile());
        const QString out = QString::fromUtf8(r.out);
        const QRegularExpression line(u"^suspect (.*): cut-off (1[67]\\.\\d) kHz$"_s, QRegularExpression::MultilineOption);
        const QRegularExpressionMatch said = line.match(out);
        EXPECT_EQ(said.hasMatch(), checked) << r.out.constData();
        if (checked) {
            EXPECT_EQ(said.captured(1), suspect);
        }
        EXPECT_EQ(out.count(u"suspect "_s), checked ? 1 : 0);
        EXPECT_FALSE(out.contains(u"unchecked"_s));
        SongArchive archive(archivePath);
        const QList<SavedSong> first = archive.saved(u"FLACSONG0"_s, 0);
        const QList<SavedSong> second = archive.saved(u"FLACSONG1"_s, 0);
        ASSERT_EQ(first.size(), 1);
        ASSERT_EQ(second.size(), 1);
        EXPECT_EQ(first[0].lossless, checked ? u"suspect"_s : QString());
        // The line's figure, to a tenth of a kilohertz.
        EXPECT_NEAR(first[0].cutoffHz, checked ? said.captured(2).toDouble() * 1000 : 0, 50);
        EXPECT_EQ(second[0].lossless, checked ? u"passed"_s : QString());
        // Each file's audio digest is recorded, checked or not (its tags left out).
        EXPECT_EQ(first[0].audioDigest, audioDigest(suspect).value_or("none"));
        EXPECT_EQ(second[0].audioDigest, audioDigest(genuine).value_or("none"));
        EXPECT_NE(first[0].audioDigest, second[0].audioDigest);
    }
}

// `library scan` points the archive at songs that moved, by the id in their tags.
TEST(Cli, LibraryScanFindsMovedSongs)
{
    QTemporaryDir folder;
    const QString archivePath = folder.filePath(u"Library.sqlite"_s);
    {
        SongArchive archive(archivePath);
        SavedSong gone;
        gone.mid = u"MOVEDSONG01"_s;
        gone.title = u"搬走的歌"_s;
        gone.quality = 5;
        gone.path = folder.filePath(u"gone/搬走的歌.flac"_s);
        ASSERT_TRUE(archive.add(gone));
    }
    const QString moved = folder.filePath(u"music/搬走的歌.flac"_s);
    ASSERT_TRUE(QDir().mkpath(folder.filePath(u"music"_s)));
    ASSERT_TRUE(test::writeFileBytes(moved, test::silentSong(u".flac")));
    SongTags tags;
    tags.title = u"搬走的歌"_s;
    tags.songMid = u"MOVEDSONG01"_s;
    ASSERT_EQ(writeSongTags(moved, AudioKind::Flac, tags), QString());

    const CliResult r = runCli({u"library"_s, u"scan"_s, folder.filePath(u"music"_s), u"--archive"_s, archivePath});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "found " + moved.toUtf8() + "\nscan: 1 audio files, 1 with a song id, 1 found again, 0 added\n");
    EXPECT_EQ(SongArchive(archivePath).saved(u"MOVEDSONG01"_s, 0).value(0).path, moved);

    const struct
    {
        QStringList args;
        int exitCode;
    } bad[] = {
        {{u"library"_s}, 2},
        {{u"library"_s, u"scan"_s, u"--archive"_s, archivePath}, 2},
        {{u"library"_s, u"sort"_s, folder.path()}, 2},
        {{u"library"_s, u"scan"_s, folder.filePath(u"nowhere"_s), u"--archive"_s, archivePath}, 3},
        {{u"library"_s, u"scan"_s, folder.path(), u"--archive"_s, u"none"_s}, 2},
    };
    for (const auto &c : bad)
        EXPECT_EQ(runCli(c.args).exitCode, c.exitCode) << qPrintable(c.args.join(u' '));
}

// A pattern with folders: each song in its folder with its lyrics beside it, the playlist
// beside the list's songs with paths from there; a pattern that leaves the folder is refused.
TEST(Cli, PutsSongsInFoldersByThePattern)
{
    test::FixtureServer server;
    test::SiteApiStandIn api(server);
    test::SiteApiStandIn::List list;
    list.kind = test::SiteApiStandIn::List::Playlist;
    list.id = 12;
    list.title = u"夜里听"_s;
    for (int i = 0; i < 2; ++i) {
        test::SiteApiStandIn::Song song;
        song.mid = u"FOLDERSONG%1"_s.arg(i);
        song.title = u"歌%1"_s.arg(i);
        song.singers = {u"歌手"_s};
        song.media[1] = test::silentSong(u".mp3");
        song.lyric = "[00:01.00]" + song.title.toUtf8() + "\n";
        list.songs.append(song);
    }
    api.addList(list);
    QTemporaryDir folder;
    const auto download = [&](const QString &pattern) {
        return runCli({u"download"_s, server.origin() + u"/n/ryqq/playlist/12"_s, u"--quality"_s, u"2"_s, u"--dir"_s,
                       folder.path(), u"--site-origin"_s, server.origin(), u"--api-origin"_s, api.apiOrigin(),
                       u"--stream-origin"_s, server.origin(), u"--gap"_s, u"0"_s, u"--lyrics"_s, u"lrc"_s,
                       u"--name-pattern"_s, pattern, u"--quiet"_s});
    };
    CliResult r = download(u"{列表}/{歌名}"_s);
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    const QDir byList(folder.filePath(u"夜里听"_s));
    for (const QString &name : {u"歌0.mp3"_s, u"歌1.mp3"_s, u"歌0.lrc"_s, u"歌1.lrc"_s})
        EXPECT_TRUE(QFileInfo(byList.filePath(name)).isFile()) << qPrintable(test::allEntries(folder.path()).join(u' '));
    const QByteArray playlist = test::readFileBytes(byList.filePath(u"夜里听.m3u8"_s));
    EXPECT_TRUE(playlist.contains("\n歌0.mp3\n")) << playlist.constData();

    // By singer and album: the site names no album here, so the folder says so.
    r = download(u"{歌手}/{专辑}/{序号} {歌名}"_s);
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    const QDir byAlbum(folder.filePath(u"歌手/未知专辑"_s));
    EXPECT_TRUE(QFileInfo(byAlbum.filePath(u"2 歌1.mp3"_s)).isFile()) << qPrintable(test::allEntries(folder.path()).join(u' '));
    EXPECT_TRUE(test::readFileBytes(byAlbum.filePath(u"夜里听.m3u8"_s)).contains("\n1 歌0.mp3\n"));

    r = download(u"../{歌名}"_s);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("文件名不能跳出下载文件夹")) << r.err.constData();
}

// Killed (-9) in the middle of a batch, then run again: every song is saved, and in the
// archive exactly once.
TEST(Cli, AKilledBatchRunAgainRecordsEachSongOnce)
{
    test::FixtureServer server;
    test::SiteApiStandIn api(server);
    test::SiteApiStandIn::List list;
    list.kind = test::SiteApiStandIn::List::Playlist;
    list.id = 77;
    list.title = u"半途"_s;
    constexpr int Songs = 10;
    for (int i = 0; i < Songs; ++i) {
        test::SiteApiStandIn::Song song;
        song.mid = u"KILLSONG%1"_s.arg(i, 2, 10, QChar(u'0'));
        song.title = u"歌%1"_s.arg(i);
        song.singers = {u"歌手"_s};
        song.media[1] = test::silentSong(u".mp3");
        list.songs.append(song);
    }
    api.addList(list);
    for (const auto &song : list.songs) // slow enough for the kill to land mid-batch
        server.serveSlow(test::SiteApiStandIn::mediaPath(song, 2), song.media[1], 512, 25, "audio/mpeg");
    QTemporaryDir folder;
    const QString archivePath = folder.filePath(u"Library.sqlite"_s);
    const QStringList args = {u"download"_s, server.origin() + u"/n/ryqq/playlist/77"_s, u"--quality"_s, u"2"_s,
                              u"--dir"_s, folder.filePath(u"songs"_s), u"--site-origin"_s, server.origin(),
                              u"--api-origin"_s, api.apiOrigin(), u"--stream-origin"_s, server.origin(),
                              u"--gap"_s, u"0"_s, u"--jobs"_s, u"3"_s, u"--archive"_s, archivePath};
    const QString output = folder.filePath(u"first.txt"_s);
    const pid_t pid = spawnCli(args, output);
    ASSERT_NE(pid, 0);
    const bool someDone = test::waitUntil([&] { return test::readFileBytes(output).count("\ndone ") >= 3; }, 30000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(someDone) << test::readFileBytes(output).constData();
    ASSERT_LT(test::readFileBytes(output).count("\ndone "), Songs) << "the kill came too late to show anything";

    const CliResult again = runCli(args);
    ASSERT_EQ(again.exitCode, 0) << again.out.constData() << again.err.constData();
    SongArchive archive(archivePath);
    EXPECT_EQ(archive.count(), Songs);
    for (const auto &song : list.songs) {
        const QList<SavedSong> rows = archive.saved(song.mid, 0);
        ASSERT_EQ(rows.size(), 1) << qPrintable(song.mid);
        EXPECT_EQ(test::withoutTags(test::readFileBytes(rows.first().path)), test::withoutTags(song.media[1]))
            << qPrintable(song.mid);
    }
}

// A subscribed list kept in step: each sync fetches only what is new, rewrites the playlist in
// the list's order, notes what left the list; a list that is gone is skipped from then on,
// and one sync runs at a time.
TEST(Cli, SyncFetchesOnlyWhatIsNew)
{
    test::FixtureServer server;
    test::SiteApiStandIn api(server);
    using Song = test::SiteApiStandIn::Song;
    const auto song = [](int i, bool rights = true) {
        Song s;
        s.mid = u"SYNCSONG%1"_s.arg(i);
        s.title = u"歌%1"_s.arg(i);
        s.singers = {u"歌手"_s};
        if (rights)
            s.media[1] = test::silentSong(u".mp3");
        else
            s.result = 104003;
        return s;
    };
    test::SiteApiStandIn::List list;
    list.kind = test::SiteApiStandIn::List::Playlist;
    list.id = 31;
    list.title = u"每日"_s;
    list.songs = {song(0), song(1)};
    api.addList(list);
    QTemporaryDir folder;
    const QString archive = folder.filePath(u"Library.sqlite"_s);
    const QString songs = folder.filePath(u"songs"_s);
    const QString link = server.origin() + u"/n/ryqq/playlist/31"_s;
    const auto cli = [&](const QString &command, const QStringList &more) {
        QStringList args = QStringList{command} + more + QStringList{u"--archive"_s, archive};
        if (command == u"sync"_s)
            args << u"--site-origin"_s << server.origin() << u"--api-origin"_s << api.apiOrigin()
                 << u"--stream-origin"_s << server.origin() << u"--gap"_s << u"0"_s;
        return runCli(args);
    };
    const auto mediaHits = [&](int i) { return server.hits(test::SiteApiStandIn::mediaPath(song(i), 2)); };
    const auto playlist = [&] {
        return QString::fromUtf8(test::readFileBytes(QDir(songs).filePath(u"每日.m3u8"_s)))
            .split(u'\n', Qt::SkipEmptyParts)
            .filter(u".mp3"_s);
    };

    CliResult r = cli(u"subscribe"_s, {link, u"--quality"_s, u"2"_s, u"--dir"_s, songs});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "subscribed 1 " + link.toUtf8() + "\n");
    EXPECT_TRUE(cli(u"subscriptions"_s, {}).out.endsWith(" quality 2, never checked\n"));

    r = cli(u"sync"_s, {});
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_EQ(r.out, "sync 每日: 2 new, 0 failed, 0 removed\n");
    EXPECT_EQ(playlist(), QStringList({u"歌0.mp3"_s, u"歌1.mp3"_s}));

    // The list grows at its front, loses a song and gains one without rights.
    list.songs = {song(2), song(0), song(3, false)};
    api.addList(list);
    r = cli(u"sync"_s, {});
    EXPECT_EQ(r.exitCode, 1) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(r.out.endsWith("sync 每日: 1 new, 1 failed, 1 removed\n")) << r.out.constData();
    EXPECT_EQ(mediaHits(0), 1); // not fetched again
    EXPECT_EQ(mediaHits(2), 1);
    EXPECT_EQ(playlist(), QStringList({u"歌2.mp3"_s, u"歌0.mp3"_s}));
    EXPECT_TRUE(QFileInfo::exists(QDir(songs).filePath(u"歌1.mp3"_s))); // what left the list stays
    r = cli(u"subscriptions"_s, {u"--removed"_s});
    EXPECT_TRUE(r.out.contains("\n  removed SYNCSONG1 ")) << r.out.constData();
    EXPECT_TRUE(r.out.contains(": 1 new, 1 failed, 1 removed")) << r.out.constData();

    // A file the user deleted is fetched again.
    ASSERT_TRUE(QFile::remove(QDir(songs).filePath(u"歌0.mp3"_s)));
    list.songs = {song(2), song(0)};
    api.addList(list);
    r = cli(u"sync"_s, {u"1"_s});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData();
    EXPECT_EQ(r.out, "sync 每日: 1 new, 0 failed, 1 removed\n");
    EXPECT_EQ(mediaHits(0), 2);

    // One sync at a time.
    {
        QLockFile held(archive + u".sync-lock"_s);
        ASSERT_TRUE(held.tryLock(0));
        r = cli(u"sync"_s, {});
        EXPECT_EQ(r.exitCode, 6);
        EXPECT_EQ(r.out, "sync: another sync is running\n");
    }

    // The list is gone: said once, then skipped.
    list.songs.clear();
    api.addList(list);
    r = cli(u"sync"_s, {});
    EXPECT_EQ(r.exitCode, 3) << r.out.constData();
    EXPECT_TRUE(r.out.contains("the list is gone")) << r.out.constData();
    const int listAsked = api.listRequests();
    r = cli(u"sync"_s, {});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "sync 每日: skipped, the list is gone\n");
    EXPECT_EQ(api.listRequests(), listAsked);

    r = cli(u"unsubscribe"_s, {link});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(cli(u"subscriptions"_s, {}).out, QByteArray());
    EXPECT_EQ(cli(u"unsubscribe"_s, {u"1"_s}).exitCode, 3);
    EXPECT_EQ(cli(u"sync"_s, {u"--quality"_s, u"5"_s}).exitCode, 2);
}

// The command line is polite and plain about refusals: a rate limit pauses a download (and
// ends a sync with its own status), an expired login ends the run once with status 5 unless
// it may go on without it.
TEST(Cli, RateLimitsAndExpiredLoginsHaveTheirOwnLinesAndStatuses)
{
    test::FixtureServer server;
    test::SiteApiStandIn api(server);
    test::SiteApiStandIn::List list;
    list.kind = test::SiteApiStandIn::List::Playlist;
    list.id = 41;
    list.title = u"礼貌"_s;
    for (int i = 0; i < 2; ++i) {
        test::SiteApiStandIn::Song song;
        song.mid = u"POLITE%1"_s.arg(i);
        song.title = u"歌%1"_s.arg(i);
        song.singers = {u"歌手"_s};
        song.media[1] = test::silentSong(u".mp3");
        list.songs.append(song);
    }
    api.addList(list);
    QTemporaryDir folder;
    const QString link = server.origin() + u"/n/ryqq/playlist/41"_s;
    const QString cookie = folder.filePath(u"cookie.txt"_s);
    ASSERT_TRUE(test::writeFileBytes(cookie, "uin=o0012345678; qqmusic_key=Q_old\n"));
    const QStringList origins = {u"--site-origin"_s, server.origin(), u"--api-origin"_s, api.apiOrigin(),
                                 u"--stream-origin"_s, server.origin(), u"--gap"_s, u"0"_s};
    const auto download = [&](const QString &dir, const QStringList &more) {
        return runCli(QStringList{u"download"_s, link, u"--quality"_s, u"2"_s, u"--dir"_s, folder.filePath(dir),
                                  u"--archive"_s, u"none"_s, u"--quiet"_s} + origins + more);
    };

    // Limited once, with a wait the site names: a line, then every song.
    api.refuseSongRequests(0, 1, {429, "slow down", "text/plain", "1"});
    CliResult r = download(u"a"_s, {});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData();
    EXPECT_TRUE(r.out.startsWith("paused: rate limited, resuming in ")) << r.out.constData();
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(u"a/歌1.mp3"_s)));

    // An expired login: one line and status 5, nothing saved; or on without it.
    api.refuseSongRequests(0, 1, {200, R"({"code":0,"song":{"code":104401}})"});
    r = download(u"b"_s, {u"--cookie-file"_s, cookie});
    EXPECT_EQ(r.exitCode, 5) << r.out.constData();
    EXPECT_EQ(r.out.count("login expired"), 1) << r.out.constData();
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(u"b/歌0.mp3"_s)));
    api.refuseSongRequests(0, 1, {200, R"({"code":0,"song":{"code":104401}})"});
    r = download(u"c"_s, {u"--cookie-file"_s, cookie, u"--cookie-optional"_s});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData();
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(u"c/歌0.mp3"_s)));

    // A sync meeting a limit ends at once with status 4.
    const QString archive = folder.filePath(u"Library.sqlite"_s);
    ASSERT_EQ(runCli({u"subscribe"_s, link, u"--dir"_s, folder.filePath(u"d"_s), u"--archive"_s, archive}).exitCode, 0);
    api.refuseSongRequests(0, 1, {200, R"({"code":500001})"});
    r = runCli(QStringList{u"sync"_s, u"--archive"_s, archive} + origins);
    EXPECT_EQ(r.exitCode, 4) << r.out.constData();
    EXPECT_EQ(r.out, "sync 礼貌: stopped, the site limits requests; try again later\n");
}

} // namespace
} // namespace lyrobin
