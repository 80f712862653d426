// The song-job queue against a source without a browser, and the loopback media server.
#include "download/downloadlist.h"
#include "download/songjobqueue.h"
#include "fakesource.h"
#include "fixtureserver.h"
#include "musicsite.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

class SongJobQueueTest : public testing::Test
{
protected:
    SongJobQueueTest()
    {
        QObject::connect(&jobs, &SongJobQueue::notice, [this](const QString &t) { notices << t; });
        QObject::connect(&downloads, &DownloadList::notice, [this](const QString &t) { notices << t; });
        QObject::connect(&jobs, &SongJobQueue::submitted,
                         [this](const SongJob &job) { events << u"sent "_s + job.stem; });
        QObject::connect(&jobs, &SongJobQueue::answered,
                         [this](const SongJob &job) { events << u"answered "_s + job.stem; });
        for (int i = 0; i < 3; ++i)
            answer(i);
        jobs.setSubmissionGap(0); // the tests that look at the gap set their own
    }

    static SongJob song(int i) { return test::MusicSite::songJob(i); }

    // Song `i`'s answer: its media on the loopback server in every quality, after `delayMs`.
    void answer(int i, int delayMs = 0)
    {
        ResolvedLinks links;
        for (size_t q = 0; q < links.size(); ++q)
            links[q] = server.url(test::MusicSite::mediaPath(i, Qualities[q])).toString();
        source.answer(song(i).songId, links, delayMs);
    }

    QString target(const QString &name) const { return QDir(downloads.folder()).filePath(name); }

    bool waitForState(const QString &file, TransferState state, int timeoutMs = 30000)
    {
        return test::waitForRowState(downloads, target(file), state, timeoutMs);
    }

    test::FixtureServer server;
    test::MusicSite site{server}; // the media
    QTemporaryDir folder;
    DownloadList downloads{folder.path()};
    test::FakeSource source;
    SongJobQueue jobs{&downloads, &source};
    QStringList notices;
    QStringList events;
};

TEST_F(SongJobQueueTest, OneSongAtATimeEachWithItsOwnAnswer)
{
    // The first answer is slow: the others wait for it instead of overtaking it.
    answer(0, 300);
    QElapsedTimer sinceFirstWentOut;
    qint64 firstAnsweredAfter = -1;
    QObject::connect(&jobs, &SongJobQueue::answered, [&](const SongJob &job) {
        if (job.stem == u"七里香"_s)
            firstAnsweredAfter = sinceFirstWentOut.elapsed();
    });
    sinceFirstWentOut.start();
    for (int i : {0, 1, 2})
        jobs.download(jobs.submit(song(i)), 2, 0);

    for (const QString &name : {u"七里香.mp3"_s, u"后来(Live).mp3"_s, u"成都.mp3"_s})
        ASSERT_TRUE(waitForState(name, TransferState::Done)) << qPrintable(name);
    for (int i : {0, 1, 2}) {
        EXPECT_EQ(test::withoutTags(test::readFileBytes(target(song(i).stem + u".mp3"_s))),
                  test::MusicSite::media(i, Qualities[1]))
            << i;
    }
    EXPECT_EQ(events, (QStringList{u"sent 七里香"_s, u"answered 七里香"_s, u"sent 后来(Live)"_s,
                                   u"answered 后来(Live)"_s, u"sent 成都"_s, u"answered 成都"_s}));
    EXPECT_GE(firstAnsweredAfter, 300);
    EXPECT_EQ(notices.count(u"[系统提示] 单曲解析完成"_s), 3);
    EXPECT_EQ(jobs.jobCount(), 0);
}

TEST_F(SongJobQueueTest, HandOverWaitsForItsDelayAndItsAnswer)
{
    QSignalSpy handedOver(&jobs, &SongJobQueue::handedOver);
    const SongJobId id = jobs.submit(song(2));
    QElapsedTimer clock;
    clock.start();
    jobs.download(id, 1, 600); // later than the answer
    jobs.download(id, 5, 0);   // a second choice for the same song changes nothing
    ASSERT_TRUE(test::waitUntil([&] { return handedOver.count() == 1; }, 10000));
    EXPECT_GE(clock.elapsed(), 600);
    const SongJob job = handedOver.at(0).at(0).value<SongJob>();
    EXPECT_EQ(job.quality, 1);
    EXPECT_EQ(job.targetPath, target(u"成都.m4a"_s));
    EXPECT_EQ(job.address(), server.url(test::MusicSite::mediaPath(2, Qualities[0])).toString());
    EXPECT_TRUE(handedOver.at(0).at(1).toBool());
    jobs.download(id, 1, 0); // the job is gone: ignored
    test::spinFor(50);
    EXPECT_EQ(handedOver.count(), 1);
}

TEST_F(SongJobQueueTest, ReleasedSongsAreNotSentOrKept)
{
    answer(0, 200);
    const SongJobId first = jobs.submit(song(0)); // goes out at once
    const SongJobId second = jobs.submit(song(1));
    const SongJobId third = jobs.submit(song(2));
    jobs.release(second);     // still waiting: never sent
    jobs.release(first);      // on its way: read, then forgotten
    EXPECT_FALSE(jobs.idle());
    jobs.download(third, 2, 0);
    ASSERT_TRUE(waitForState(u"成都.mp3"_s, TransferState::Done));
    EXPECT_EQ(events,
              (QStringList{u"sent 七里香"_s, u"answered 七里香"_s, u"sent 成都"_s, u"answered 成都"_s}));
    EXPECT_EQ(source.submitted, (QStringList{song(0).songId, song(2).songId}));
    EXPECT_EQ(jobs.job(first), nullptr);
    EXPECT_EQ(jobs.jobCount(), 0);
    EXPECT_EQ(downloads.model()->rowCount(), 1);
    EXPECT_TRUE(jobs.idle());
}

// A song whose answer never comes fails on its own once its time is up; the silent
// resolver does not hold back the song after it.
TEST_F(SongJobQueueTest, UnansweredSongFailsAndTheNextStillGoesOut)
{
    jobs.setAnswerTimeout(300);
    answer(0, -1);
    QElapsedTimer sinceFirstWentOut;
    qint64 failedAfter = -1;
    QObject::connect(&jobs, &SongJobQueue::submitted, [&](const SongJob &job) {
        if (job.stem == u"七里香"_s)
            sinceFirstWentOut.start();
    });
    QObject::connect(&jobs, &SongJobQueue::answered, [&](const SongJob &job) {
        if (job.stem == u"七里香"_s)
            failedAfter = sinceFirstWentOut.elapsed();
    });
    jobs.download(jobs.submit(song(0)), 1, 0);
    jobs.download(jobs.submit(song(1)), 1, 0);
    ASSERT_TRUE(waitForState(u"七里香.m4a"_s, TransferState::Failed, 10000));
    ASSERT_TRUE(waitForState(u"后来(Live).m4a"_s, TransferState::Done, 20000))
        << qPrintable(notices.join(u'\n'));
    EXPECT_GE(failedAfter, 300);
    EXPECT_EQ(test::readFileBytes(target(u"后来(Live).m4a"_s)), test::MusicSite::media(1, Qualities[0]));
    EXPECT_EQ(notices.count(u"[系统提示] 单曲解析失败"_s), 1);
    EXPECT_EQ(notices.count(u"[系统提示] 单曲解析完成"_s), 1);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"后来(Live).m4a"_s});
}

// A batch: paced submissions, each answer read as soon as it came, files that exist
// skipped, one end for the whole batch and its playlist.
TEST_F(SongJobQueueTest, BatchIsPacedSkipsWhatExistsAndWritesItsPlaylist)
{
    jobs.setSubmissionGap(300);
    source.answer(song(2).songId, {}); // no address in any quality
    ASSERT_TRUE(test::writeFileBytes(target(u"后来(Live).mp3"_s), test::silentSong(u".mp3")));
    QSignalSpy finished(&jobs, &SongJobQueue::batchFinished);
    QSignalSpy ended(&downloads, &DownloadList::batchEnded);
    QList<SongJob> songs;
    for (int i : {0, 1, 2}) {
        SongJob s = song(i);
        s.singer = u"歌手%1"_s.arg(i);
        s.duration = u"00:0%1"_s.arg(i + 1);
        songs.append(s);
    }
    QList<qint64> sentAt;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&jobs, &SongJobQueue::submitted, &jobs, [&] { sentAt << clock.elapsed(); });
    const QList<SongJobId> queued = jobs.downloadAll(songs, 2, u"我的/列表"_s);
    EXPECT_EQ(queued.size(), 2);
    EXPECT_EQ(notices.first(), u"[系统提示] 文件已存在，跳过: 后来(Live).mp3"_s);

    ASSERT_TRUE(test::waitUntil([&] { return finished.count() == 1; }, 20000))
        << qPrintable(notices.join(u'\n'));
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(source.submitted, (QStringList{song(0).songId, song(2).songId}));
    ASSERT_EQ(sentAt.size(), 2);
    EXPECT_GE(sentAt[1] - sentAt[0], 300);
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"七里香.mp3"_s))),
              test::MusicSite::media(0, Qualities[1]));
    // The song without an address for the quality fails its own row.
    EXPECT_EQ(test::failureOf(downloads, target(u"成都.mp3"_s)), Failure(FailureKind::BadAddress));
    EXPECT_EQ(notices.count(u"[系统提示] 所有文件下载完成"_s), 1);
    EXPECT_TRUE(notices.contains(u"[系统提示] 文件未下载: "_s + target(u"成都.mp3"_s)));
    const QString playlist = finished.first().first().toString();
    EXPECT_EQ(QFileInfo(playlist).fileName(), u"我的列表.m3u8"_s);
    const QByteArray written = "#EXTM3U\n#EXTINF:1,歌手0 - 七里香\n七里香.mp3\n"
                               "#EXTINF:2,歌手1 - 后来(Live)\n后来(Live).mp3\n";
    EXPECT_EQ(test::readFileBytes(playlist), written);

    // The same list again: what exists is skipped, and the playlist lists each song once.
    jobs.downloadAll(songs, 2, u"我的/列表"_s);
    ASSERT_TRUE(test::waitUntil([&] { return finished.count() == 2; }, 20000)) << qPrintable(notices.join(u'\n'));
    EXPECT_EQ(test::readFileBytes(playlist), written);
    // One song again in another quality: the playlist names this batch's copy, once.
    jobs.downloadAll({songs.at(0)}, 4, u"我的/列表"_s);
    ASSERT_TRUE(test::waitUntil([&] { return finished.count() == 3; }, 20000)) << qPrintable(notices.join(u'\n'));
    EXPECT_EQ(test::readFileBytes(playlist), "#EXTM3U\n#EXTINF:1,歌手0 - 七里香\n七里香.ape\n"
                                             "#EXTINF:2,歌手1 - 后来(Live)\n后来(Live).mp3\n");
}

// An expired address (403) asks the resolver again for that song and goes on with the
// fresh one; a row that failed for good is tried again by hand the same way.
TEST_F(SongJobQueueTest, ExpiredAddressesAreResolvedAgain)
{
    using Step = test::FixtureServer::Step;
    downloads.setRetryPauses({30, 30, 30});
    const Quality &mp3 = Qualities[1];
    server.serveScript(test::MusicSite::mediaPath(0, mp3), test::MusicSite::media(0, mp3),
                       {Step{403, -1, {}}, Step{}});
    jobs.download(jobs.submit(song(0)), 2, 0);
    ASSERT_TRUE(waitForState(u"七里香.mp3"_s, TransferState::Done, 20000)) << qPrintable(notices.join(u'\n'));
    EXPECT_EQ(source.submitted.count(song(0).songId), 2);
    EXPECT_EQ(server.hits(test::MusicSite::mediaPath(0, mp3)), 2);
    EXPECT_TRUE(notices.contains(u"[系统提示] 下载地址已失效，重新解析: 七里香.mp3"_s));
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"七里香.mp3"_s))),
              test::MusicSite::media(0, mp3));

    // Gone for good (404), then back: "重新下载" asks the resolver and downloads.
    server.serveScript(test::MusicSite::mediaPath(1, mp3), test::MusicSite::media(1, mp3),
                       {Step{404, -1, {}}});
    jobs.download(jobs.submit(song(1)), 2, 0);
    ASSERT_TRUE(waitForState(u"后来(Live).mp3"_s, TransferState::Failed, 20000));
    EXPECT_EQ(test::failureOf(downloads, target(u"后来(Live).mp3"_s)), Failure(FailureKind::Refused, 404));
    server.serveScript(test::MusicSite::mediaPath(1, mp3), test::MusicSite::media(1, mp3), {Step{}});
    ASSERT_TRUE(downloads.retry(target(u"后来(Live).mp3"_s)));
    ASSERT_TRUE(waitForState(u"后来(Live).mp3"_s, TransferState::Done, 20000))
        << qPrintable(notices.join(u'\n'));
    EXPECT_EQ(source.submitted.count(song(1).songId), 2);
    EXPECT_EQ(downloads.model()->rowCount(), 2);

    // A row tried again whose song the resolver no longer answers fails as not resolved.
    server.serveScript(test::MusicSite::mediaPath(2, mp3), test::MusicSite::media(2, mp3),
                       {Step{404, -1, {}}});
    jobs.download(jobs.submit(song(2)), 2, 0);
    ASSERT_TRUE(waitForState(u"成都.mp3"_s, TransferState::Failed, 20000));
    jobs.setAnswerTimeout(200);
    answer(2, -1);
    ASSERT_TRUE(downloads.retry(target(u"成都.mp3"_s)));
    EXPECT_EQ(downloads.model()->state(downloads.model()->rowOf(target(u"成都.mp3"_s))),
              TransferState::Renewing);
    ASSERT_TRUE(waitForState(u"成都.mp3"_s, TransferState::Failed, 20000));
    EXPECT_EQ(test::failureOf(downloads, target(u"成都.mp3"_s)), Failure(FailureKind::NotResolved));
}

// A renewal holds a transfer slot while it waits: it goes to the resolver ahead of the
// batch's songs still to be resolved.
TEST_F(SongJobQueueTest, RenewalsGoAheadOfSongsStillToBeResolved)
{
    using Step = test::FixtureServer::Step;
    downloads.setRetryPauses({30, 30, 30});
    jobs.setSubmissionGap(300);
    const Quality &mp3 = Qualities[1];
    server.serveScript(test::MusicSite::mediaPath(0, mp3), test::MusicSite::media(0, mp3),
                       {Step{403, -1, {}}, Step{}});
    jobs.downloadAll({song(0), song(1), song(2)}, 2);
    ASSERT_TRUE(waitForState(u"成都.mp3"_s, TransferState::Done, 30000)) << qPrintable(notices.join(u'\n'));
    ASSERT_TRUE(waitForState(u"七里香.mp3"_s, TransferState::Done, 30000)) << qPrintable(notices.join(u'\n'));
    const QStringList sent = events.filter(u"sent "_s);
    EXPECT_EQ(sent, QStringList({u"sent 七里香"_s, u"sent 七里香"_s, u"sent 后来(Live)"_s, u"sent 成都"_s}))
        << qPrintable(events.join(u'\n'));
}

} // namespace
} // namespace lyrobin
