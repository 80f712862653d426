// A source the program does not bring, added by one registration: the queue, the download
// list, 软件设置 and lyrobin-cli take it as they take their own.
#include "download/downloadlist.h"
#include "download/songjobqueue.h"
#include "fixtureserver.h"
#include "musicsite.h"
#include "secondsite.h"
#include "sources/registry.h"
#include "testutil.h"
#include "ui/settingspanel.h"

#include <atomic>
#include <gtest/gtest.h>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// The second site's answer for song `song` of the music site, its MP3 at `mp3`.
QByteArray secondAnswer(int song, const QString &mp3)
{
    // Only mp3_l gets an address, so this source offers each song just one quality. The title is
    // the music site's page title, so the expected file names below are that site's song titles.
    return u"{\"title\":\"%1\",\"singer\":\"第二歌手%2\",\"album\":\"第二专辑\",\"files\":{\"mp3_l\":\"%3\"}}"_s
        .arg(test::MusicSite::songJob(song).pageTitle)
        .arg(song)
        .arg(mp3)
        .toUtf8();
}

class SecondSite : public testing::Test
{
protected:
    // Registered before each test, so findSource, the settings panel's source box and the command
    // line all know "second".
    void SetUp() override { registerSource(test::secondSiteEntry()); }

    void serveSong(int song)
    {
        // The answer sits where the source asks for it, at answerPath of the song's id. It points
        // at the music site's media for Qualities[1], which the downloads with quality 2 below
        // expect.
        server.serveBody(test::SecondSiteSource::answerPath(test::MusicSite::SongIds.at(song)),
                         secondAnswer(song, server.url(test::MusicSite::mediaPath(song, Qualities[1])).toString()),
                         "application/json");
    }

    test::FixtureServer server;
    test::MusicSite site{server};
    QTemporaryDir folder;
};

TEST_F(SecondSite, TheQueueAndTheListTakeItByWhatItCanDo)
{
    const SourceEntry *entry = findSource(u"second"_s);
    ASSERT_NE(entry, nullptr);
    Settings settings;
    EngineOrigins origins;
    origins.api = server.origin();
    // secondSiteEntry's factory reads only origins.api, so the source asks the fixture server.
    const std::unique_ptr<SongSource> source = entry->make({origins, {}, settings, nullptr});
    DownloadList downloads(folder.path());
    SongJobQueue jobs(&downloads, source.get());
    jobs.setSubmissionGap(0);

    // It names songs: a single song's page gives no singer, the source's goes into the name.
    serveSong(0);
    SongJob single = test::MusicSite::songJob(0);
    // With the page's singer gone, the "第二歌手0" in the file name can only come from the source's
    // answer.
    single.singer.clear();
    single.namePattern = u"{歌手} - {歌名}"_s;
    jobs.download(jobs.submit(single), 2, 0);
    const QString named = QDir(folder.path()).filePath(u"第二歌手0 - 七里香.mp3"_s);
    ASSERT_TRUE(test::waitForRowState(downloads, named, TransferState::Done, 20000));
    EXPECT_EQ(test::withoutTags(test::readFileBytes(named)), test::MusicSite::media(0, Qualities[1]));

    // Its files come and go: a 404 asks it again, and the fresh address is downloaded.
    server.serveStatus(u"/gone.mp3"_s, 404);
    std::atomic<int> asked = 0;
    const QString fresh = server.url(test::MusicSite::mediaPath(1, Qualities[1])).toString();
    const QString gone = server.url(u"/gone.mp3"_s).toString();
    // The first answer points at /gone.mp3, which is served as 404, and every later one at the
    // real media. The file completes only if the 404 makes the queue ask the source again.
    server.serveFunction(test::SecondSiteSource::answerPath(test::MusicSite::SongIds.at(1)),
                         [&asked, fresh, gone](const QByteArray &, const QByteArray &) {
                             return test::FixtureServer::Answer{200, secondAnswer(1, ++asked == 1 ? gone : fresh)};
                         });
    jobs.download(jobs.submit(test::MusicSite::songJob(1)), 2, 0);
    const QString renewed = QDir(folder.path()).filePath(u"后来(Live).mp3"_s);
    ASSERT_TRUE(test::waitForRowState(downloads, renewed, TransferState::Done, 20000))
        << qPrintable(downloads.failureReason(renewed));
    // One ask for the first address and one after its 404, and no more.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(test::withoutTags(test::readFileBytes(renewed)), test::MusicSite::media(1, Qualities[1]));
}

TEST_F(SecondSite, SettingsOfferIt)
{
    SettingsPanel panel;
    // The box holds each source's id as item data and its display name as text.
    const int at = panel.sourceBox()->findData(u"second"_s);
    ASSERT_GE(at, 0);
    EXPECT_EQ(panel.sourceBox()->itemText(at), u"第二站点"_s);
    Settings chosen;
    chosen.source = u"second"_s;
    panel.setValues(chosen);
    EXPECT_EQ(panel.values().source, u"second"_s);
    EXPECT_FALSE(panel.resolverEdit()->isEnabled()); // not one of its fields
}

TEST_F(SecondSite, TheCommandLineDownloadsAListThroughIt)
{
    for (int song : {0, 1, 2})
        serveSong(song);
    const QString dir = folder.filePath(u"songs"_s);
    QProcess cli;
    // This binary registers secondSiteEntry before it runs the command line. Both origins point at
    // the fixture server, so the playlist and every answer come from it.
    cli.start(QStringLiteral(LYROBIN_SECOND_SITE_CLI_PATH),
              {u"download"_s, site.playlistLink(), u"--source"_s, u"second"_s, u"--quality"_s, u"2"_s, u"--dir"_s,
               dir, u"--site-origin"_s, server.origin(), u"--api-origin"_s, server.origin(), u"--gap"_s, u"0"_s});
    ASSERT_TRUE(cli.waitForFinished(60000));
    const QByteArray out = cli.readAllStandardOutput();
    EXPECT_EQ(cli.exitCode(), 0) << out.constData() << cli.readAllStandardError().constData();
    EXPECT_TRUE(out.contains("finished: all downloaded")) << out.constData();
    const QStringList titles = {u"七里香"_s, u"后来(Live)"_s, u"成都"_s};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(test::withoutTags(test::readFileBytes(QDir(dir).filePath(titles[i] + u".mp3"_s))),
                  test::MusicSite::media(i, Qualities[1]))
            << i;
        // Each song's answer is asked for exactly once when every address it gives works.
        EXPECT_EQ(server.hits(test::SecondSiteSource::answerPath(test::MusicSite::SongIds.at(i))), 1) << i;
    }
    // A source nobody registered is a mistake on the command line.
    cli.start(QStringLiteral(LYROBIN_SECOND_SITE_CLI_PATH),
              {u"download"_s, site.playlistLink(), u"--source"_s, u"third"_s, u"--quality"_s, u"2"_s});
    ASSERT_TRUE(cli.waitForFinished(60000));
    // An unregistered source name ends the run with status 2 and a message on standard error
    // naming it.
    EXPECT_EQ(cli.exitCode(), 2);
    EXPECT_TRUE(cli.readAllStandardError().startsWith("lyrobin-cli: --source: no source named third\n"));
}

} // namespace
} // namespace lyrobin
