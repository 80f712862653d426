// Faults of the media server and of the disk, end to end through the download list: each
// row ends in a true state, no partial or temporary file remains, earlier files stay.
#include "download/downloadlist.h"
#include "download/resolver.h"
#include "download/songjob.h"
#include "parse/songtablemodel.h"
#include "fixtureserver.h"
#include "testutil.h"

#include <csignal>
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

class Faults : public testing::Test
{
protected:
    Faults() : list(folder.path(), [this](const QString &t) { errorLog << t; })
    {
        QObject::connect(&list, &DownloadList::notice, [this](const QString &t) { notices << t; });
        list.initColours();
        list.downloader()->setStallTimeout(1500);
        list.setRetryPauses({20, 20, 20});
    }

    QString target(const QString &name) const { return QDir(folder.path()).filePath(name); }
    QStringList files() const
    {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    std::optional<TransferState> state(const QString &key) const
    {
        const int row = list.model()->rowOf(key);
        return row < 0 ? std::nullopt : std::optional(list.model()->state(row));
    }
    bool waitForBatch(QSignalSpy &ended)
    {
        return test::waitUntil([&] { return ended.count() > 0; }, 30000);
    }

    test::FixtureServer server;
    QTemporaryDir folder;
    QStringList notices, errorLog;
    DownloadList list;
};

TEST_F(Faults, ServerFaultsFailTheirRowsAndLeaveNoFile)
{
    const qint64 size = 2 * 1048576;
    const QByteArray body = test::FixtureServer::generatedBytes(0, size);
    // An earlier download that must stay as it is.
    ASSERT_TRUE(test::writeFileBytes(target(u"earlier.mp3"_s), "finished long ago"));
    struct Case
    {
        QString name;
        std::function<void(const QString &path)> serve;
    };
    const QList<Case> cases = {
        {u"drop-0"_s,
         [&](const QString &p) {
             server.serveDropped(p, body, 0);
         }},
        {u"drop-50"_s,
         [&](const QString &p) {
             server.serveDropped(p, body, size / 2);
         }},
        {u"drop-99"_s,
         [&](const QString &p) {
             server.serveDropped(p, body, size * 99 / 100);
         }},
        {u"status-500"_s,
         [&](const QString &p) {
             server.serveStatus(p, 500, "<html>server error</html>");
         }},
        {u"stall"_s,
         [&](const QString &p) {
             server.serveStalled(p, body, size / 3);
         }},
        // A 206 that is never the range asked for.
        {u"wrong-range"_s,
         [&](const QString &p) {
             using Step = test::FixtureServer::Step;
             Step piece;
             piece.rangeFrom = 0;
             piece.rangeLength = 100;
             server.serveScript(p, body, {piece});
         }},
        // Every answer another version, cut half-way, and a resume answered from the next
        // one whatever If-Range says.
        {u"other-version"_s,
         [&](const QString &p) {
             test::FixtureServer::Step step(200, size / 2);
             step.newVersionEachTime = true;
             step.ignoreIfRange = true;
             server.serveScript(p, body, {step});
         }},
        // A byte now and then: alive, but never a file.
        {u"trickle"_s,
         [&](const QString &p) {
             test::FixtureServer::Step step;
             step.trickleMs = 200;
             server.serveScript(p, body, {step});
         }},
        {u"fine"_s,
         [&](const QString &p) {
             server.serveBody(p, body, "audio/mpeg");
         }},
    };
    QSignalSpy ended(&list, &DownloadList::batchEnded);
    QSignalSpy retrying(list.downloader(), &Downloader::DownloadRetrying);
    for (const Case &c : cases) {
        c.serve(u"/"_s + c.name);
        list.AddDownloadTask(server.url(u"/"_s + c.name).toString(), target(c.name + u".mp3"_s),
                             u" "_s + c.name);
    }
    ASSERT_TRUE(waitForBatch(ended));
    for (const Case &c : cases)
        EXPECT_EQ(state(target(c.name + u".mp3"_s)),
                  c.name == u"fine" ? TransferState::Done : TransferState::Failed)
            << qPrintable(c.name);
    EXPECT_EQ(files(), (QStringList{u"earlier.mp3"_s, u"fine.mp3"_s}));
    EXPECT_EQ(test::readFileBytes(target(u"earlier.mp3"_s)), QByteArray("finished long ago"));
    EXPECT_EQ(test::readFileBytes(target(u"fine.mp3"_s)), body);
    EXPECT_EQ(notices.filter(u"[系统提示] 文件未下载: "_s).size(), cases.size() - 1);
    // Each fault was tried again as often as allowed before its row failed for good.
    QHash<QString, int> lastAttempt;
    for (const QList<QVariant> &args : retrying)
        lastAttempt[args.at(0).toString()] = args.at(1).toInt();
    for (const Case &c : cases) {
        const int expected = c.name == u"fine" ? 0 : Downloader::MaxRetries;
        EXPECT_EQ(lastAttempt.value(target(c.name + u".mp3"_s)), expected) << qPrintable(c.name);
        if (expected > 0) {
            EXPECT_GE(server.hits(u"/"_s + c.name), 2) << qPrintable(c.name);
        }
    }
}

TEST_F(Faults, DangerousTitlesStayInsideTheFolder)
{
    server.serveBody(u"/m.mp3"_s, test::audioBytes(u".m4a", 0, 2000), "audio/mp4");
    QSignalSpy ended(&list, &DownloadList::batchEnded);
    const QStringList titles = {u".."_s,   u"/etc/passwd"_s, u"a\\b"_s,         QString(300, u'长'),
                                u"...."_s, u"   "_s,         u"../../escape"_s, u"\u202Egnp.exe"_s};
    // The titles go the program's own way from a Song-table row to a file name.
    QStringList names;
    for (const QString &title : titles) {
        SongRow row;
        row[SongTableModel::TitleColumn] = title;
        SongJob job = songJobFromRow(row);
        job.quality = 1;
        job.answer = SongJob::Answer::Read;
        job.addresses[0] = server.url(u"/m.mp3"_s).toString();
        job.targetPath = songTargetPath(folder.path(), job.stem, job.quality);
        const QString name = QFileInfo(job.targetPath).fileName();
        if (names.contains(name))
            continue;
        names << name;
        list.StartSongDownload(job);
    }
    ASSERT_TRUE(waitForBatch(ended));
    for (const QString &name : names) {
        const QFileInfo file(target(name));
        EXPECT_TRUE(file.isFile()) << qPrintable(name);
        EXPECT_EQ(file.absolutePath(), QFileInfo(folder.path()).absoluteFilePath()) << qPrintable(name);
        EXPECT_LE(name.toUtf8().size(), 255);
    }
    EXPECT_EQ(files().size(), names.size());
    // Where a title not cleaned would have led: one and two levels up, and /etc.
    EXPECT_FALSE(QFileInfo::exists(QDir(folder.path()).filePath(u"../escape.m4a"_s)));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder.path()).filePath(u"../../escape.m4a"_s)));
    EXPECT_FALSE(QFileInfo::exists(u"/etc/passwd.m4a"_s));
    // The direction override is gone from the name, so it cannot read as "…exe.m4a" turned round.
    EXPECT_TRUE(names.contains(u"gnp.exe.m4a"_s)) << qPrintable(names.join(u' '));
}

// A target folder that is not there, a file-size limit (EFBIG) and a disk that is really
// full (ENOSPC, on a small tmpfs where the machine allows one): each fails with its own
// reason and leaves no file.
TEST_F(Faults, WritesThatFailEndTheTransferWithTheirReasonAndLeaveNoFile)
{
    server.serveGenerated(u"/big.mp3"_s, 4 << 20);
    QSignalSpy completed(list.downloader(), &Downloader::DownloadComplete);
    {
        QSignalSpy ended(&list, &DownloadList::batchEnded);
        const QString nowhere = target(u"missing/e.mp3"_s);
        list.AddDownloadTask(server.url(u"/big.mp3"_s).toString(), nowhere, u" e"_s);
        ASSERT_TRUE(waitForBatch(ended));
        EXPECT_EQ(state(nowhere), TransferState::Failed);
        EXPECT_EQ(test::failureOf(list, nowhere), Failure(FailureKind::WriteFailed));
        EXPECT_FALSE(QFileInfo::exists(target(u"missing"_s)));
    }
    {
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 1 << 20;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        QSignalSpy ended(&list, &DownloadList::batchEnded);
        list.AddDownloadTask(server.url(u"/big.mp3"_s).toString(), target(u"big.mp3"_s), u" big"_s);
        const bool ok = waitForBatch(ended);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previousHandler);
        ASSERT_TRUE(ok);
        EXPECT_EQ(state(target(u"big.mp3"_s)), TransferState::Failed);
        EXPECT_EQ(test::failureOf(list, target(u"big.mp3"_s)), Failure(FailureKind::WriteFailed));
    }
    EXPECT_TRUE(files().isEmpty());

    const QString small = target(u"small"_s);
    ASSERT_TRUE(QDir().mkpath(small));
    test::SmallDisk disk(small, 512 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "this machine does not let the test mount a small tmpfs";
    QSignalSpy ended(&list, &DownloadList::batchEnded);
    const QString full = QDir(small).filePath(u"big.mp3"_s);
    list.AddDownloadTask(server.url(u"/big.mp3"_s).toString(), full, u" full"_s);
    ASSERT_TRUE(waitForBatch(ended));
    EXPECT_EQ(test::failureOf(list, full), Failure(FailureKind::DiskFull));
    EXPECT_EQ(completed.count(), 0);
    EXPECT_TRUE(QDir(small).isEmpty());
}

} // namespace
} // namespace lyrobin
