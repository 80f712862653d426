// The song-job queue with the resolver page in the headless browser, against the loopback
// resolver and media server: what only a page does.
#include "download/downloadlist.h"
#include "download/resolverpage.h"
#include "download/songjobqueue.h"
#include "fixtureserver.h"
#include "musicsite.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWebEnginePage>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

class ResolverPageQueue : public testing::Test
{
protected:
    void SetUp() override
    {
        QObject::connect(&jobs, &SongJobQueue::notice, [this](const QString &t) { notices << t; });
        jobs.openResolverPage(QUrl(site.resolverAddress()));
        ASSERT_TRUE(test::waitUntil([&] { return page.documentsCompleted() >= 1; }, 20000));
    }

    static SongJob song(int i) { return test::MusicSite::songJob(i); }

    QString target(const QString &name) const { return QDir(downloads.folder()).filePath(name); }

    test::FixtureServer server;
    test::MusicSite site{server};
    QTemporaryDir folder;
    DownloadList downloads{folder.path()};
    ResolverPage page;
    SongJobQueue jobs{&downloads, &page};
    QStringList notices;
};

// The page's answer loads over time: however soon it came, it is read no earlier than
// ReadResultMs after the song went out.
TEST_F(ResolverPageQueue, AnAnswerIsReadNoEarlierThanItsWait)
{
    QElapsedTimer sinceItWentOut;
    qint64 answeredAfter = -1;
    QObject::connect(&jobs, &SongJobQueue::submitted, [&] { sinceItWentOut.start(); });
    QObject::connect(&jobs, &SongJobQueue::answered, [&] { answeredAfter = sinceItWentOut.elapsed(); });
    jobs.download(jobs.submit(song(0)), 2, 0);
    ASSERT_TRUE(test::waitForRowState(downloads, target(u"七里香.mp3"_s), TransferState::Done, 20000))
        << qPrintable(notices.join(u'\n'));
    EXPECT_GE(answeredAfter, SongJobQueue::ReadResultMs);
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"七里香.mp3"_s))),
              test::MusicSite::media(0, Qualities[1]));
}

// A page without the form (here: an answer that broke off before it) is left for the
// resolver's own page, and the song goes out from there.
TEST_F(ResolverPageQueue, PageWithoutTheFormIsOpenedAgain)
{
    server.serveBody(u"/qqmusic/broken"_s, "<html><body>nothing here</body></html>");
    page.page()->load(server.url(u"/qqmusic/broken"_s));
    const int before = page.documentsCompleted();
    ASSERT_TRUE(test::waitUntil([&] { return page.documentsCompleted() > before; }, 10000));
    const int homeLoads = server.hits(u"/qqmusic"_s);
    jobs.download(jobs.submit(song(2)), 3, 0);
    ASSERT_TRUE(test::waitForRowState(downloads, target(u"成都.mp3"_s), TransferState::Done, 20000))
        << qPrintable(notices.join(u'\n'));
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"成都.mp3"_s))),
              test::MusicSite::media(2, Qualities[2]));
    EXPECT_EQ(server.hits(u"/qqmusic"_s), homeLoads + 1);
}

} // namespace
} // namespace lyrobin
