// Transfers that fail part-way are tried again and resume where they stopped; what fails
// for good leaves no file behind.
#include "download/downloadlist.h"
#include "fixtureserver.h"
#include "tagreader.h"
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

using Step = test::FixtureServer::Step;

class Retries : public testing::Test
{
protected:
    Retries() : list(folder.path(), [this](const QString &t) { errorLog << t; })
    {
        QObject::connect(&list, &DownloadList::notice, [this](const QString &t) { notices << t; });
        QObject::connect(list.model(), &DownloadListModel::dataChanged, [this] {
            for (int r = 0; r < list.model()->rowCount(); ++r) {
                const TransferState state = list.model()->state(r);
                if (states.isEmpty() || states.last() != state)
                    states << state;
            }
        });
        list.setRetryPauses({30, 30, 30});
    }

    QString target(const QString &name) const { return QDir(folder.path()).filePath(name); }

    // Adds a download of `path` into `name` and waits for the end of its batch.
    bool download(const QString &path, const QString &name)
    {
        QSignalSpy ended(&list, &DownloadList::batchEnded);
        list.AddDownloadTask(server.url(path).toString(), target(name), u' ' + name);
        return test::waitUntil([&] { return ended.count() > 0; }, 20000);
    }

    TransferState state(const QString &name) const
    {
        return list.model()->state(list.model()->rowOf(target(name)));
    }

    test::FixtureServer server;
    QTemporaryDir folder;
    QStringList notices;
    QStringList errorLog;
    QList<TransferState> states;
    DownloadList list;
};

TEST_F(Retries, ADroppedBodyResumesWithOneRangeRequest)
{
    const QByteArray body = test::FixtureServer::generatedBytes(3, 600000);
    const struct
    {
        const char *name;
        qint64 dropAt;
        bool ranges;
    } cases[] = {
        {"at-30-percent", 180000, true},
        {"at-99-percent", 594000, true},
        {"without-range-support", 180000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = u"/"_s + QString::fromLatin1(c.name);
        server.serveScript(path, body, {Step{200, c.dropAt, {}}, Step{}}, c.ranges);
        const QString name = path.mid(1) + u".mp3"_s;
        states.clear();
        ASSERT_TRUE(download(path, name));
        EXPECT_EQ(state(name), TransferState::Done);
        EXPECT_TRUE(states.contains(TransferState::Retrying));
        EXPECT_EQ(test::readFileBytes(target(name)), body);
        // One retry asks for the rest; a server that ignores it sends everything again. (A
        // request that meets a kept-alive connection the server has closed goes out once
        // more before any answer, so the first may be counted twice.)
        const QList<QByteArray> asked = server.rangesAsked(path);
        const QByteArray rest = "bytes=" + QByteArray::number(c.dropAt) + '-';
        EXPECT_EQ(asked.count(rest), 1) << asked.join(" | ").constData();
        EXPECT_EQ(asked.last(), rest);
        EXPECT_LE(asked.size(), 3);
    }
    EXPECT_EQ(test::allEntries(folder.path()).size(), 3)
        << qPrintable(test::allEntries(folder.path()).join(u' '));
}

TEST_F(Retries, ASongResumesAndIsCheckedAndTaggedWhole)
{
    // Enough MPEG frames that the tags are in place before the drop.
    QByteArray frames;
    for (int i = 0; i < 40; ++i)
        frames += test::silentSong(u".mp3");
    server.serveScript(u"/song.mp3"_s, frames, {Step{200, frames.size() / 3, {}}, Step{}});
    SongJob job = test::answeredSong(u"晴天"_s, server.url(u"/song.mp3"_s).toString(), folder.path());
    job.quality = 2;
    job.addresses[1] = job.addresses[0];
    job.targetPath = songTargetPath(folder.path(), job.stem, 2);
    job.pageTitle = u"晴天"_s;
    job.singer = u"周杰伦"_s;
    QSignalSpy ended(&list, &DownloadList::batchEnded);
    ASSERT_TRUE(list.StartSongDownload(job));
    ASSERT_TRUE(test::waitUntil([&] { return ended.count() > 0; }, 20000));
    // (A request may go out twice when its connection closes before any answer.)
    const QList<QByteArray> asked = server.rangesAsked(u"/song.mp3"_s);
    EXPECT_EQ(asked.count("bytes=" + QByteArray::number(frames.size() / 3) + '-'), 1) << asked.join(" | ").constData();
    const QByteArray file = test::readFileBytes(job.targetPath);
    EXPECT_EQ(test::withoutTags(file), frames);
    EXPECT_EQ(test::readTags(job.targetPath).artist, u"周杰伦"_s);
}

TEST_F(Retries, WhatKeepsFailingEndsWithItsReasonAndNoFile)
{
    const QByteArray body = test::FixtureServer::generatedBytes(0, 100000);
    const struct
    {
        QString path;
        QList<Step> steps;
        int requests;
        Failure failure;
    } cases[] = {
        // Every try cut at the same place, by a server that cannot send the rest alone.
        {u"/drops"_s, {Step{200, 40000, {}}}, 1 + Downloader::MaxRetries, {FailureKind::NetworkLost}},
        {u"/busy"_s, {Step{503, -1, {}}}, 1 + Downloader::MaxRetries, {FailureKind::Refused, 503}},
        {u"/timeout"_s, {Step{408, -1, {}}}, 1 + Downloader::MaxRetries, {FailureKind::Refused, 408}},
        {u"/gone"_s, {Step{404, -1, {}}}, 1, {FailureKind::Refused, 404}},
        // Without a resolver to ask, an expired address is not asked for again.
        {u"/expired"_s, {Step{403, -1, {}}}, 1, {FailureKind::Refused, 403}},
        {u"/unauthorised"_s, {Step{401, -1, {}}}, 1, {FailureKind::Refused, 401}},
        {u"/removed"_s, {Step{410, -1, {}}}, 1, {FailureKind::Refused, 410}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        server.serveScript(c.path, body, c.steps, false);
        const QString name = c.path.mid(1) + u".mp3"_s;
        ASSERT_TRUE(download(c.path, name));
        EXPECT_EQ(state(name), TransferState::Failed);
        EXPECT_EQ(test::failureOf(list, target(name)), c.failure);
        const int row = list.model()->rowOf(target(name));
        EXPECT_TRUE(list.model()
                        ->index(row, 0)
                        .data(Qt::ToolTipRole)
                        .toString()
                        .startsWith(failureReason(c.failure)));
        EXPECT_EQ(server.hits(c.path), c.requests);
    }
    EXPECT_TRUE(test::allEntries(folder.path()).isEmpty())
        << qPrintable(test::allEntries(folder.path()).join(u' '));
}

TEST_F(Retries, ARefusedConnectionIsTriedAgainWithoutStarting)
{
    QSignalSpy retrying(list.downloader(), &Downloader::DownloadRetrying);
    QSignalSpy ended(&list, &DownloadList::batchEnded);
    // Port 1 on the loopback: nothing listens there.
    list.AddDownloadTask(u"http://127.0.0.1:1/song.mp3"_s, target(u"refused.mp3"_s), u" refused"_s);
    ASSERT_TRUE(test::waitUntil([&] { return ended.count() > 0; }, 20000));
    EXPECT_EQ(retrying.count(), Downloader::MaxRetries);
    EXPECT_EQ(state(u"refused.mp3"_s), TransferState::Failed);
    EXPECT_EQ(test::failureOf(list, target(u"refused.mp3"_s)), Failure(FailureKind::NetworkLost));
    EXPECT_TRUE(notices.filter(u"开始下载"_s).isEmpty()) << qPrintable(notices.join(u'\n'));
}

TEST_F(Retries, TooManyRequestsWaitsAsLongAsTheServerSays)
{
    const QByteArray body = test::FixtureServer::generatedBytes(0, 5000);
    server.watch(u"/limited"_s);
    server.serveScript(u"/limited"_s, body, {Step{429, -1, "2"}, Step{}});
    ASSERT_TRUE(download(u"/limited"_s, u"limited.mp3"_s));
    EXPECT_EQ(state(u"limited.mp3"_s), TransferState::Done);
    const QList<qint64> times = server.requestTimes(u"/limited"_s);
    ASSERT_EQ(times.size(), 2);
    EXPECT_GE(times[1] - times[0], 1950);
}

TEST_F(Retries, AFailedRowIsTriedAgainByHandAndReused)
{
    const QByteArray body = test::FixtureServer::generatedBytes(0, 5000);
    server.serveScript(u"/later"_s, body, {Step{404, -1, {}}});
    ASSERT_TRUE(download(u"/later"_s, u"later.mp3"_s));
    ASSERT_EQ(state(u"later.mp3"_s), TransferState::Failed);
    EXPECT_FALSE(list.retry(target(u"nowhere.mp3"_s)));

    // Asked for again while it is failed: the same row runs again.
    server.serveScript(u"/later"_s, body, {Step{}});
    QSignalSpy ended(&list, &DownloadList::batchEnded);
    EXPECT_EQ(list.retryAllFailed(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return ended.count() > 0; }, 20000));
    EXPECT_EQ(list.model()->rowCount(), 1);
    EXPECT_EQ(state(u"later.mp3"_s), TransferState::Done);
    EXPECT_FALSE(list.model()->isRed(0));
    EXPECT_EQ(test::readFileBytes(target(u"later.mp3"_s)), body);
    // Done now: a request for it is refused as before.
    notices.clear();
    EXPECT_FALSE(
        list.AddDownloadTask(server.url(u"/later"_s).toString(), target(u"later.mp3"_s), u" again"_s));
    EXPECT_EQ(notices, QStringList{u"[系统提示] 下载任务重复，无法继续下载..."_s});
}

// A batch whose end waits for songs still to come: a file that failed and came back by
// 全部重试 is not listed as missing when the batch ends, one that failed again is, once.
TEST_F(Retries, TheBatchEndListsOnlyFilesStillMissing)
{
    const QByteArray body = test::FixtureServer::generatedBytes(0, 5000);
    server.serveScript(u"/back"_s, body, {Step{404, -1, {}}});
    server.serveScript(u"/gone"_s, body, {Step{404, -1, {}}});
    QSignalSpy ended(&list, &DownloadList::batchEnded);
    const int batch = list.openBatch(SongBatch{{}, {}, {}, 1}); // one song still to come
    for (const QString &name : {u"back"_s, u"gone"_s})
        list.AddDownloadTask(server.url(u'/' + name).toString(), target(name + u".mp3"_s), u' ' + name);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return state(u"back.mp3"_s) == TransferState::Failed &&
                   state(u"gone.mp3"_s) == TransferState::Failed;
        },
        20000));

    server.serveScript(u"/back"_s, body, {Step{}});
    EXPECT_EQ(list.retryAllFailed(), 2);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return state(u"back.mp3"_s) == TransferState::Done &&
                   state(u"gone.mp3"_s) == TransferState::Failed;
        },
        20000));
    EXPECT_EQ(ended.count(), 0);
    notices.clear();
    list.batchSongArrived(batch);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(notices, (QStringList{u"[系统提示] 所有文件下载完成"_s,
                                    u"[系统提示] 文件未下载: "_s + target(u"gone.mp3"_s)}));
}

// What arrived is kept while a retry waits, and goes when the program ends meanwhile.
// The network goes (the server is gone, every connection refused) while songs arrive and
// one waits its turn: the list holds them without spending their retries, says so, tries
// the network now and then, and once the server is back every song arrives whole.
TEST(NetworkLoss, TransfersWaitForTheNetworkAndGoOn)
{
    QTemporaryDir folder;
    DownloadList list(folder.path());
    QStringList notices;
    QObject::connect(&list, &DownloadList::notice, [&](const QString &t) { notices << t; });
    list.setRetryPauses({30, 30, 30}); // without the hold, the songs would fail in 0.1 s
    list.setNetworkProbeInterval(300);
    list.setMaxTransfers(3);
    const auto serve = [](test::FixtureServer &server) {
        for (int i = 0; i < 4; ++i) {
            server.serveSlow(u"/s%1.mp3"_s.arg(i), test::FixtureServer::generatedBytes(i, 400000), 16384, 30,
                             "audio/mpeg");
        }
    };
    auto server = std::make_unique<test::FixtureServer>();
    const int port = server->port();
    serve(*server);
    QSignalSpy ended(&list, &DownloadList::batchEnded);
    for (int i = 0; i < 4; ++i)
        list.AddDownloadTask(server->url(u"/s%1.mp3"_s.arg(i)).toString(),
                             folder.filePath(u"s%1.mp3"_s.arg(i)), u" s"_s);
    ASSERT_TRUE(test::waitUntil([&] { return list.model()->transfer(0).received > 0; }));
    server.reset(); // the network is gone
    ASSERT_TRUE(test::waitUntil([&] { return list.networkDown(); }, 10000))
        << qPrintable(notices.join(u'\n'));
    EXPECT_TRUE(notices.contains(u"[系统提示] 网络中断，恢复后继续"_s));
    test::spinFor(1000); // three probes in vain; nothing fails meanwhile
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(list.model()->isFailed(i)) << i;
        // Not a frozen "重试中 (2/3)": the row waits for the network, and says so.
        EXPECT_EQ(list.model()->cellText(i, DownloadListModel::StateColumn), u"等待网络"_s) << i;
    }
    EXPECT_EQ(list.model()->state(3), TransferState::Waiting);

    server = std::make_unique<test::FixtureServer>(port); // back
    ASSERT_EQ(server->port(), port);
    serve(*server);
    ASSERT_TRUE(test::waitUntil([&] { return ended.count() > 0; }, 30000)) << qPrintable(notices.join(u'\n'));
    EXPECT_TRUE(notices.contains(u"[系统提示] 网络已恢复，继续下载"_s));
    EXPECT_FALSE(list.networkDown());
    EXPECT_EQ(list.model()->cellText(0, DownloadListModel::StateColumn), u"完毕"_s);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list.model()->state(i), TransferState::Done) << i;
        EXPECT_EQ(test::readFileBytes(folder.filePath(u"s%1.mp3"_s.arg(i))),
                  test::FixtureServer::generatedBytes(i, 400000))
            << i;
    }
}

// Transfers from one dead host, after a host that sent a file: that host still answers, so
// the network is there; nothing is held, and the songs end with their reason.
TEST(NetworkLoss, OneDeadHostIsNotTheNetwork)
{
    test::FixtureServer good; // outlives the list's connections to it
    QTemporaryDir folder;
    DownloadList list(folder.path());
    QStringList notices;
    QObject::connect(&list, &DownloadList::notice, [&](const QString &t) { notices << t; });
    list.setRetryPauses({100, 100, 100});
    list.setNetworkProbeInterval(200);
    good.serveBody(u"/ok.mp3"_s, test::FixtureServer::generatedBytes(0, 20000), "audio/mpeg");
    QString dead;
    {
        test::FixtureServer gone;
        dead = gone.origin();
    }
    list.AddDownloadTask(good.url(u"/ok.mp3"_s).toString(), folder.filePath(u"ok.mp3"_s), u" ok"_s);
    ASSERT_TRUE(test::waitForRowState(list, folder.filePath(u"ok.mp3"_s), TransferState::Done));
    for (int i = 0; i < 3; ++i)
        list.AddDownloadTask(dead + u"/d%1.mp3"_s.arg(i), folder.filePath(u"d%1.mp3"_s.arg(i)), u" d"_s);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(test::waitForRowState(list, folder.filePath(u"d%1.mp3"_s.arg(i)), TransferState::Failed, 10000))
            << i << qPrintable(notices.join(u'\n'));
    EXPECT_FALSE(list.networkDown());
    EXPECT_FALSE(notices.join(u'\n').contains(u"网络中断"_s)) << qPrintable(notices.join(u'\n'));
    EXPECT_GE(good.hits(u"/"_s), 1); // the host known to answer was asked
}

TEST(RetriesAtEnd, AWaitingRetryKeepsWhatArrivedUntilTheProgramEnds)
{
    test::FixtureServer server;
    QTemporaryDir folder;
    server.serveScript(u"/cut"_s, test::FixtureServer::generatedBytes(0, 100000),
                       {Step{200, 40000, {}}, Step{}});
    {
        DownloadList list(folder.path());
        list.setRetryPauses({60000});
        const QString key = QDir(folder.path()).filePath(u"cut.mp3"_s);
        list.AddDownloadTask(server.url(u"/cut"_s).toString(), key, u" cut"_s);
        ASSERT_TRUE(test::waitUntil([&] {
            return list.model()->state(0) == TransferState::Retrying &&
                   list.model()->transfer(0).attempt == 1;
        }));
        EXPECT_EQ(QFileInfo(list.downloader()->partialPath(key)).size(), 40000);
    }
    EXPECT_TRUE(test::allEntries(folder.path()).isEmpty())
        << qPrintable(test::allEntries(folder.path()).join(u' '));
}

TEST(RetriesAtStart, TemporaryFilesOfAnEarlierRunAreRemoved)
{
    QTemporaryDir folder;
    const QDir partial(folder.filePath(Downloader::PartialFolderName.toString()));
    ASSERT_TRUE(QDir().mkpath(partial.path()));
    ASSERT_TRUE(test::writeFileBytes(partial.filePath(u"晴天.mp3.part"_s), "half a song"));
    ASSERT_TRUE(test::writeFileBytes(folder.filePath(u"稻香.mp3"_s), "a finished song"));
    DownloadList list(folder.path());
    EXPECT_FALSE(partial.exists());
    EXPECT_EQ(test::allEntries(folder.path()), QStringList{u"稻香.mp3"_s});
}

} // namespace
} // namespace lyrobin
