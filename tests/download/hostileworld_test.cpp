// The download path in a hostile world: servers that answer a resume with another file or
// another range, trickles, two programs on one folder, links where folders should be, a
// full disk, fronts built to keep the tagger busy. A file called done is always the file
// that was sent.
#include "download/downloader.h"
#include "download/downloadlist.h"
#include "download/partialfolder.h"
#include "download/songfile.h"
#include "fixtureserver.h"
#include "tagreader.h"
#include "testutil.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

using Step = test::FixtureServer::Step;

// One download list on `folder`, recording what it says.
struct Downloads
{
    explicit Downloads(const QString &folder) : list(folder, [this](const QString &t) { errorLog << t; })
    {
        QObject::connect(&list, &DownloadList::notice, [this](const QString &t) { notices << t; });
        QObject::connect(list.model(), &DownloadListModel::dataChanged, [this] {
            for (int r = 0; r < list.model()->rowCount(); ++r) {
                const TransferState s = list.model()->state(r);
                if (states.isEmpty() || states.last() != s)
                    states << s;
            }
        });
        list.setRetryPauses({30, 30, 30});
    }

    TransferState state(const QString &key) const { return list.model()->state(list.model()->rowOf(key)); }

    // Adds the downloads and waits for the end of their batch.
    bool run(const QList<std::pair<QString, QString>> &addressAndKey, int timeoutMs = 30000)
    {
        QSignalSpy ended(&list, &DownloadList::batchEnded);
        for (const auto &[address, key] : addressAndKey)
            list.AddDownloadTask(address, key, u' ' + QFileInfo(key).fileName());
        return test::waitUntil([&] { return ended.count() > 0; }, timeoutMs);
    }

    QStringList errorLog;
    QStringList notices;
    QList<TransferState> states;
    DownloadList list;
};

class HostileWorld : public testing::Test
{
protected:
    QString target(const QString &name) const { return QDir(folder.path()).filePath(name); }

    test::FixtureServer server;
    QTemporaryDir folder;
};

Step resumeStep(QByteArray etag, QByteArray otherBody = {}, bool ignoreIfRange = false, qint64 rangeFrom = -1,
                qint64 rangeLength = -1, QByteArray lastModified = {})
{
    Step step;
    step.etag = std::move(etag);
    step.otherBody = std::move(otherBody);
    step.ignoreIfRange = ignoreIfRange;
    step.rangeFrom = rangeFrom;
    step.rangeLength = rangeLength;
    step.lastModified = std::move(lastModified);
    return step;
}

Step dropped(qint64 at, QByteArray etag = "\"v1\"", QByteArray lastModified = {})
{
    Step step(200, at);
    step.etag = std::move(etag);
    step.lastModified = std::move(lastModified);
    return step;
}

TEST_F(HostileWorld, AResumeIsKeptOnlyForTheRestOfTheSameFile)
{
    const QByteArray v1 = test::FixtureServer::generatedBytes(0, 300000);
    const QByteArray v2 = test::FixtureServer::generatedBytes(7, 300000);
    const QByteArray longer = test::FixtureServer::generatedBytes(0, 310000);
    const QByteArray dateA = "Tue, 01 Dec 2026 10:00:00 GMT";
    const QByteArray dateB = "Wed, 02 Dec 2026 10:00:00 GMT";
    const struct
    {
        const char *name;
        QList<Step> steps;
        QByteArray expected;    // what the file must hold
        QByteArray secondRange; // what the resume asked (none: no range was ever asked)
    } cases[] = {
        {"a new version under If-Range ignored",
         {dropped(150000), resumeStep("\"v2\"", v2, true), resumeStep("\"v2\"", v2)}, v2, "bytes=150000-"},
        {"a new version by date under If-Range ignored",
         {dropped(150000, {}, dateA), resumeStep({}, v2, true, -1, -1, dateB), resumeStep({}, v2, false, -1, -1, dateB)},
         v2, "bytes=150000-"},
        {"another total under the same ETag",
         {dropped(150000), resumeStep("\"v1\"", longer, true), resumeStep("\"v1\"", longer)}, longer,
         "bytes=150000-"},
        {"a 206 from the wrong byte", {dropped(150000), resumeStep("\"v1\"", {}, false, 149000), Step{}}, v1,
         "bytes=150000-"},
        {"a 206 where no range was asked", {resumeStep("\"v1\"", {}, false, 0, 100), Step{}}, v1, ""},
        {"the rest of the same file", {dropped(150000), Step{}}, v1, "bytes=150000-"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A list of its own, so no connection kept alive from the case before meets the
        // server's script.
        Downloads downloads(folder.path());
        const QString path = u"/resume%1"_s.arg(++n);
        server.serveScript(path, v1, c.steps);
        const QString key = target(path.mid(1) + u".mp3"_s);
        ASSERT_TRUE(downloads.run({{server.url(path).toString(), key}}));
        EXPECT_EQ(downloads.state(key), TransferState::Done);
        EXPECT_EQ(test::readFileBytes(key), c.expected);
        const QList<QByteArray> asked = server.rangesAsked(path);
        // The bytes on disk above say what became of the resume: a splice would differ. (A
        // request that met a connection the server had closed goes out once more and takes
        // the script's next answer, so which request asked what is not fixed.)
        ASSERT_GE(asked.size(), 2);
        if (c.secondRange.isEmpty()) {
            EXPECT_EQ(asked.count(QByteArray()), asked.size()) << asked.join(" | ").constData();
        } else {
            EXPECT_TRUE(asked.contains(c.secondRange)) << asked.join(" | ").constData();
        }
        // The rest of the same file is taken as it comes: a 206 from the kept byte. (The
        // bytes sent in all are no measure: Qt may send a cut request once more on its own.)
        if (QByteArrayView(c.name) == "the rest of the same file") {
            bool resumed = false;
            for (const test::FixtureServer::Sent &sent : server.answersSent(path))
                resumed = resumed || (sent.status == 206 && sent.from == 150000 && sent.bytes == 150000);
            EXPECT_TRUE(resumed);
        }
    }
    EXPECT_EQ(test::allEntries(folder.path()).size(), n);
}

// A run ends (closed, or killed) while a song waits to go on after some of its bytes: the
// next run's transfer into the same file asks for the rest, and keeps the bytes only when
// the answer is the rest of the same file.
TEST_F(HostileWorld, BytesKeptByOneRunAreContinuedByTheNext)
{
    const QByteArray v1 = test::FixtureServer::generatedBytes(0, 300000);
    const QByteArray v2 = test::FixtureServer::generatedBytes(7, 300000);
    const struct
    {
        const char *name;
        bool killed;
        QList<Step> steps; // the next run's answers
        QByteArray expected;
        int firstStatus; // of the next run's first answer
    } cases[] = {
        {"closed, the same file", false, {Step{}}, v1, 206},
        {"killed, the same file", true, {Step{}}, v1, 206},
        {"a new version", false, {resumeStep("\"v2\"", v2)}, v2, 200},
        {"a new version under If-Range ignored",
         true,
         {resumeStep("\"v2\"", v2, true), resumeStep("\"v2\"", v2)},
         v2,
         206},
        {"the rest is gone", false, {Step(416), Step{}}, v1, 416},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = u"/kept%1"_s.arg(++n);
        const QString key = target(path.mid(1) + u".mp3"_s);
        const QDir partial(target(PartialFolder::Name.toString()));
        server.serveScript(path, v1, {dropped(150000)});
        {
            Downloads first(folder.path());
            first.list.setRetryPauses({60000});
            first.list.AddDownloadTask(server.url(path).toString(), key, u" kept"_s);
            ASSERT_TRUE(test::waitForRowState(first.list, key, TransferState::Retrying));
            if (c.killed) {
                // What a kill leaves: the run's folder with its files, its lock free. A song
                // waiting to go on has every byte it kept described already.
                const QString part = first.list.downloader()->partialPath(key);
                const QString run = QFileInfo(part).path();
                const QStringList descriptions = QDir(run).entryList({u"*.keep"_s}, QDir::Files);
                ASSERT_EQ(descriptions.size(), 1);
                const auto described = readKeptTransfer(test::readFileBytes(QDir(run).filePath(descriptions[0])));
                ASSERT_TRUE(described);
                EXPECT_EQ(described->bytes, QFileInfo(part).size());
                ASSERT_TRUE(QDir().mkpath(partial.filePath(u"run-killed"_s)));
                for (const QString &name : QDir(run).entryList(QDir::Files))
                    ASSERT_TRUE(
                        QFile::copy(QDir(run).filePath(name), partial.filePath(u"run-killed/"_s + name)));
            } else {
                EXPECT_EQ(first.list.downloader()->keepUnfinished(), 1);
            }
        }
        qint64 kept = 0;
        for (const QString &file : test::filesWithin(partial.path())) {
            if (file.endsWith(u".part"_s))
                kept = QFileInfo(partial.filePath(file)).size();
        }
        ASSERT_GT(kept, 0);
        // The next run asks elsewhere (a fresh address of the same song, say).
        const QString again = path + u"-again"_s;
        server.serveScript(again, v1, c.steps);
        {
            Downloads next(folder.path());
            ASSERT_TRUE(next.run({{server.url(again).toString(), key}}));
            EXPECT_EQ(next.state(key), TransferState::Done);
        }
        EXPECT_EQ(test::readFileBytes(key), c.expected);
        EXPECT_EQ(server.rangesAsked(again).value(0), "bytes=" + QByteArray::number(kept) + '-');
        const test::FixtureServer::Sent first = server.answersSent(again).value(0);
        EXPECT_EQ(first.status, c.firstStatus);
        if (c.firstStatus == 206) { // the rest, from the kept byte on
            EXPECT_EQ(first.from, kept);
        }
        EXPECT_EQ(test::allEntries(partial.path()), QStringList()); // nothing is left to keep
    }
}

// Kept bytes are continued only while they are what their description says: bytes added
// after it are asked for again, changed bytes or another transfer's description start the
// song over. The file comes out right every time.
TEST_F(HostileWorld, KeptBytesThatChangedAreNotContinued)
{
    const QByteArray body = test::FixtureServer::generatedBytes(0, 300000);
    enum Change
    {
        Grown,
        Changed,
        AnotherSongsDescription
    };
    const struct
    {
        const char *name;
        Change change;
        bool continued;
    } cases[] = {
        {"grown", Grown, true},
        {"changed", Changed, false},
        {"another song's description", AnotherSongsDescription, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = u"/changed%1"_s.arg(++n);
        const QString key = target(path.mid(1) + u".mp3"_s);
        const QString other = target(path.mid(1) + u"-other.mp3"_s);
        const QDir keptFolder(target(PartialFolder::Name + u'/' + PartialFolder::KeptName));
        server.serveScript(path, body, {dropped(150000)});
        server.serveScript(path + u"-other"_s, test::FixtureServer::generatedBytes(5, 300000), {dropped(150000)});
        {
            Downloads first(folder.path());
            first.list.setRetryPauses({60000});
            first.list.AddDownloadTask(server.url(path).toString(), key, u" kept"_s);
            first.list.AddDownloadTask(server.url(path + u"-other"_s).toString(), other, u" other"_s);
            ASSERT_TRUE(test::waitForRowState(first.list, key, TransferState::Retrying));
            ASSERT_TRUE(test::waitForRowState(first.list, other, TransferState::Retrying));
            EXPECT_EQ(first.list.downloader()->keepUnfinished(), 2);
        }
        QString part, keep, otherKeep;
        for (const QString &file : keptFolder.entryList({u"*.keep"_s}, QDir::Files)) {
            const std::optional<KeptTransfer> description =
                readKeptTransfer(test::readFileBytes(keptFolder.filePath(file)));
            ASSERT_TRUE(description);
            if (description->key == other)
                otherKeep = keptFolder.filePath(file);
            else if (description->key == key)
                keep = keptFolder.filePath(file);
        }
        ASSERT_FALSE(keep.isEmpty());
        ASSERT_FALSE(otherKeep.isEmpty());
        part = keep.chopped(5) + u".part"_s;
        const qint64 kept = QFileInfo(part).size();
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        if (c.change == Grown) {
            file.seek(kept);
            file.write(QByteArray(1000, '\x5a'));
        } else if (c.change == Changed) {
            file.seek(kept / 2);
            file.write(QByteArray(16, '\x5a'));
        } else {
            // The other song's description, under this song's name.
            QByteArray description = test::readFileBytes(otherKeep);
            description.replace(QFileInfo(other).fileName().toUtf8(), QFileInfo(key).fileName().toUtf8());
            ASSERT_TRUE(test::writeFileBytes(keep, description));
        }
        file.close();
        // The first run may have sent its request twice (on a connection closed before any
        // answer): the later run's first request is the one after those.
        const qsizetype askedBefore = server.rangesAsked(path).size();
        {
            Downloads next(folder.path());
            ASSERT_TRUE(next.run({{server.url(path).toString(), key}}));
            EXPECT_EQ(next.state(key), TransferState::Done);
        }
        server.serveScript(path, body, {Step{}});
        EXPECT_EQ(test::readFileBytes(key), body);
        const QByteArray range = server.rangesAsked(path).value(askedBefore);
        if (c.continued)
            EXPECT_EQ(range, "bytes=" + QByteArray::number(kept) + '-');
        else
            EXPECT_TRUE(range.isEmpty()) << range.constData();
    }
}

// The description of kept bytes is read back whole, or not at all; kept bytes that no run
// took within a week go at the next clean-up, younger ones stay.
TEST_F(HostileWorld, KeptBytesAreDescribedSafelyAndExpire)
{
    KeptTransfer kept;
    kept.key = target(u"晴天.mp3"_s);
    kept.identity = FileIdentity{300000, "\"v1\"", {}};
    kept.headSize = 1200;
    kept.replaced = 10;
    kept.taggedKind = AudioKind::Mp3;
    kept.bytes = 5000;
    kept.digest = 0xfedcba9876543210ull;
    const std::optional<KeptTransfer> back = readKeptTransfer(writeKeptTransfer(kept));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key, kept.key);
    EXPECT_EQ(back->identity.total, 300000);
    EXPECT_EQ(back->identity.etag, "\"v1\"");
    EXPECT_EQ(back->headSize, 1200);
    EXPECT_EQ(back->replaced, 10);
    EXPECT_EQ(back->taggedKind, AudioKind::Mp3);
    EXPECT_EQ(back->bytes, 5000);
    EXPECT_EQ(back->digest, 0xfedcba9876543210ull);
    const QByteArray good = writeKeptTransfer(kept);
    for (const QByteArray &broken : {
             QByteArray(),
             good.left(good.size() / 2),
             QByteArray("[]"),
             QByteArray(good).replace("\"key\"", "\"kex\""), // no key
             QByteArray(good).replace("\"etag\":\"\\\"v1\\\"\"",
                                      "\"etag\":\"\""), // nothing to check a resume by
             QByteArray(good).replace("\"total\":300000", "\"total\":0"),
             QByteArray(good).replace("\"headSize\":1200", "\"headSize\":-1"),
             QByteArray(good).replace("\"headSize\":1200", "\"headSize\":1.5"),
             QByteArray(good).replace("\"replaced\":10", "\"replaced\":400000"),
             QByteArray(good).replace("\"taggedKind\":2", "\"taggedKind\":99"),
             QByteArray(good).replace("\"bytes\"", "\"bytez\""), // nothing says which bytes
             QByteArray(good).replace("fedcba9876543210", "fedcba987654321g"),
             QByteArray(good).replace("fedcba9876543210", "1fedcba9876543210"),
         }) {
        EXPECT_NE(broken, good);
        EXPECT_FALSE(readKeptTransfer(broken)) << broken.constData();
    }

    const QDir keptFolder(target(PartialFolder::Name + u'/' + PartialFolder::KeptName));
    ASSERT_TRUE(QDir().mkpath(keptFolder.path()));
    for (const QString &name : {u"old.part"_s, u"old.keep"_s, u"young.part"_s, u"young.keep"_s})
        ASSERT_TRUE(test::writeFileBytes(keptFolder.filePath(name), "bytes"));
    const QDateTime weekAgo = QDateTime::currentDateTime().addDays(-PartialFolder::KeptDays).addSecs(-60);
    for (const QString &name : {u"old.part"_s, u"old.keep"_s}) {
        QFile file(keptFolder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(weekAgo, QFileDevice::FileModificationTime));
    }
    PartialFolder::removeLeftovers(folder.path());
    EXPECT_EQ(test::allEntries(keptFolder.path()), (QStringList{u"young.keep"_s, u"young.part"_s}));
}

TEST_F(HostileWorld, AServerThatNeverAnswersTheRangeAskedFailsWithNoFile)
{
    server.serveScript(u"/pieces"_s, test::FixtureServer::generatedBytes(0, 300000),
                       {resumeStep("\"v1\"", {}, false, 0, 100)});
    Downloads downloads(folder.path());
    const QString key = target(u"pieces.mp3"_s);
    ASSERT_TRUE(downloads.run({{server.url(u"/pieces"_s).toString(), key}}));
    EXPECT_EQ(downloads.state(key), TransferState::Failed);
    EXPECT_EQ(test::failureOf(downloads.list, key), Failure(FailureKind::AnswerMismatch));
    EXPECT_EQ(server.hits(u"/pieces"_s), 1 + Downloader::MaxRetries);
    EXPECT_TRUE(test::allEntries(folder.path()).isEmpty()) << qPrintable(test::allEntries(folder.path()).join(u' '));
}

TEST_F(HostileWorld, ATrickleIsStalledAndTriedAgain)
{
    const QByteArray body = test::FixtureServer::generatedBytes(0, 50000);
    Step trickle;
    trickle.trickleMs = 100; // ten bytes a second
    server.serveScript(u"/trickle"_s, body, {trickle, Step{}});
    Downloads downloads(folder.path());
    downloads.list.downloader()->setStallTimeout(800);
    const QString key = target(u"trickle.mp3"_s);
    ASSERT_TRUE(downloads.run({{server.url(u"/trickle"_s).toString(), key}}));
    EXPECT_TRUE(downloads.states.contains(TransferState::Retrying));
    EXPECT_EQ(downloads.state(key), TransferState::Done);
    EXPECT_EQ(test::readFileBytes(key), body);
}

TEST_F(HostileWorld, RunningAndWaitingRowsCanBeStoppedAndTriedAgain)
{
    const QByteArray body = test::FixtureServer::generatedBytes(0, 400000);
    server.serveSlow(u"/slow"_s, body, 4000, 20);
    server.serveBody(u"/next"_s, body);
    Downloads downloads(folder.path());
    downloads.list.setMaxTransfers(1);
    const QString running = target(u"running.mp3"_s);
    const QString waiting = target(u"waiting.mp3"_s);
    QSignalSpy ended(&downloads.list, &DownloadList::batchEnded);
    downloads.list.AddDownloadTask(server.url(u"/slow"_s).toString(), running, u" running"_s);
    downloads.list.AddDownloadTask(server.url(u"/next"_s).toString(), waiting, u" waiting"_s);
    ASSERT_TRUE(test::waitUntil([&] {
        return downloads.list.model()->progress(downloads.list.model()->rowOf(running)) > 0;
    }));
    EXPECT_FALSE(downloads.list.stop(target(u"unknown.mp3"_s)));
    ASSERT_TRUE(downloads.list.stop(waiting));
    EXPECT_EQ(downloads.state(waiting), TransferState::Stopped);
    ASSERT_TRUE(downloads.list.stop(running));
    EXPECT_EQ(downloads.state(running), TransferState::Stopped);
    // What had arrived went with the temporary file: no figures are left standing.
    const int stoppedRow = downloads.list.model()->rowOf(running);
    EXPECT_EQ(downloads.list.model()->cellText(stoppedRow, DownloadListModel::PercentColumn), u" "_s);
    EXPECT_EQ(downloads.list.model()->progress(stoppedRow), 0);
    EXPECT_FALSE(downloads.list.model()->isRed(downloads.list.model()->rowOf(running)));
    ASSERT_TRUE(test::waitUntil([&] { return ended.count() > 0; }));
    EXPECT_FALSE(downloads.notices.contains(u"[系统提示：下载文件] "_s + running + u"错误"_s));
    EXPECT_TRUE(test::allEntries(folder.path()).isEmpty()) << qPrintable(test::allEntries(folder.path()).join(u' '));
    // Stopped rows are tried again like failed ones.
    EXPECT_FALSE(downloads.list.stop(running));
    server.serveBody(u"/slow"_s, body);
    ASSERT_TRUE(downloads.list.retry(running));
    ASSERT_TRUE(downloads.list.retry(waiting));
    ASSERT_TRUE(test::waitForRowState(downloads.list, running, TransferState::Done));
    ASSERT_TRUE(test::waitForRowState(downloads.list, waiting, TransferState::Done));
    EXPECT_EQ(test::readFileBytes(running), body);
    EXPECT_EQ(test::readFileBytes(waiting), body);

    // All at once: none of the waiting ones starts on the way.
    QStringList keys;
    for (int i = 0; i < 3; ++i) {
        keys << target(u"all%1.mp3"_s.arg(i));
        downloads.list.AddDownloadTask(server.url(u"/slow"_s).toString(), keys.last(), u" all"_s);
    }
    server.serveSlow(u"/slow"_s, body, 4000, 20);
    EXPECT_EQ(downloads.list.stopAll(), 3);
    for (const QString &key : keys)
        EXPECT_EQ(downloads.state(key), TransferState::Stopped);
    EXPECT_TRUE(downloads.list.isIdle());
    EXPECT_EQ(downloads.list.stopAll(), 0);
    EXPECT_EQ(test::allEntries(folder.path()).size(), 2) << qPrintable(test::allEntries(folder.path()).join(u' '));
}

// A transfer stopped while its file is being finished and asked for again at once: the old
// finishing step, ending while the new transfer still runs, never touches the new file.
TEST_F(HostileWorld, AStopWhileFinishingNeverTouchesTheNextTry)
{
    const QByteArray body = test::FixtureServer::generatedBytes(0, 200000);
    server.serveBody(u"/song"_s, body);
    Downloader downloader;
    const QString key = target(u"song.mp3"_s);
    std::atomic_bool finishing = false;
    QSignalSpy ended(&downloader, &Downloader::TransferEnded);
    const auto slowFinish = [&](const QString &, const HeadRewrite &) {
        finishing = true;
        QThread::msleep(600);
        SongFileOutcome kept;
        kept.savePath = key;
        return kept;
    };
    ASSERT_TRUE(downloader.BeginDownload(server.url(u"/song"_s).toString(), key, slowFinish));
    ASSERT_TRUE(test::waitUntil([&] { return finishing.load(); }));
    ASSERT_TRUE(downloader.stop(key));
    // Slow enough to be still arriving when the old step ends.
    server.serveSlow(u"/song"_s, body, 10000, 60);
    ASSERT_TRUE(downloader.BeginDownload(server.url(u"/song"_s).toString(), key));
    ASSERT_TRUE(test::waitUntil([&] { return ended.count() == 2; }, 20000));
    EXPECT_EQ(ended.at(0).at(0).value<TransferEnd>().failure, Failure{FailureKind::Stopped});
    const TransferEnd again = ended.at(1).at(0).value<TransferEnd>();
    EXPECT_FALSE(again.failure) << qPrintable(again.failure ? again.failure->detail : QString());
    EXPECT_EQ(test::readFileBytes(key), body);
    downloader.CancelAllDownload();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(test::allEntries(folder.path()), QStringList{u"song.mp3"_s});
}

// Two programs (here two download lists) on one folder: neither removes or reads the
// other's temporary files, and where both save the same name, one keeps it and the other
// skips it.
TEST_F(HostileWorld, TwoProgramsOnOneFolderKeepTheirOwnFiles)
{
    constexpr int Songs = 4;
    QList<QByteArray> first, second;
    auto a = std::make_unique<Downloads>(folder.path());
    QSignalSpy aEnded(&a->list, &DownloadList::batchEnded);
    for (int i = 0; i < Songs; ++i) {
        first << test::FixtureServer::generatedBytes(i, 300000);
        second << test::FixtureServer::generatedBytes(100 + i, 200000);
        server.serveSlow(u"/a%1"_s.arg(i), first[i], 10000, 20);
        server.serveBody(u"/b%1"_s.arg(i), second[i]);
        a->list.AddDownloadTask(server.url(u"/a%1"_s.arg(i)).toString(), target(u"song%1.mp3"_s.arg(i)),
                                u" a"_s);
    }
    ASSERT_TRUE(test::waitUntil([&] { return a->list.model()->progress(0) > 10; }));
    // The second starts (and cleans up) while the first is half-way.
    Downloads b(folder.path());
    QList<std::pair<QString, QString>> same;
    for (int i = 0; i < Songs; ++i)
        same.append({server.url(u"/b%1"_s.arg(i)).toString(), target(u"song%1.mp3"_s.arg(i))});
    ASSERT_TRUE(b.run(same));
    ASSERT_TRUE(test::waitUntil([&] { return aEnded.count() > 0; }, 30000));
    for (int i = 0; i < Songs; ++i) {
        SCOPED_TRACE(i);
        const QString key = target(u"song%1.mp3"_s.arg(i));
        EXPECT_EQ(b.state(key), TransferState::Done);
        EXPECT_EQ(test::readFileBytes(key), second[i]);
        // The first ran to its end and then found the name taken.
        EXPECT_EQ(test::failureOf(a->list, key), Failure(FailureKind::FileExists));
    }
    EXPECT_TRUE(a->errorLog.isEmpty()) << qPrintable(a->errorLog.join(u'\n'));
    EXPECT_EQ(test::allEntries(folder.path()).size(), Songs)
        << qPrintable(test::allEntries(folder.path()).join(u' '));
}

TEST_F(HostileWorld, CleanUpTakesOnlyTheFilesOfDeadRunsAndFollowsNoLink)
{
    QTemporaryDir elsewhere;
    const QStringList precious{u"precious.txt"_s, u"old.mp3.part"_s, u"lock"_s};
    for (const QString &name : precious)
        ASSERT_TRUE(test::writeFileBytes(QDir(elsewhere.path()).filePath(name), "keep me"));
    const QDir partial(target(PartialFolder::Name.toString()));

    // A temporary folder that is a link to another folder: nothing there is touched, and
    // a download fails clearly instead of writing through it.
    ASSERT_TRUE(QFile::link(elsewhere.path(), partial.path()));
    server.serveBody(u"/s"_s, "song");
    {
        Downloads downloads(folder.path());
        ASSERT_TRUE(downloads.run({{server.url(u"/s"_s).toString(), target(u"s.mp3"_s)}}));
        EXPECT_EQ(test::failureOf(downloads.list, target(u"s.mp3"_s)), Failure(FailureKind::WriteFailed));
    }
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList({u"lock"_s, u"old.mp3.part"_s, u"precious.txt"_s}));
    ASSERT_TRUE(QFile::remove(partial.path()));

    // A real temporary folder with: a dead run, a live run, a run that is a link, a file
    // of an older version, and something that is not ours.
    ASSERT_TRUE(QDir().mkpath(partial.filePath(u"run-dead"_s)));
    ASSERT_TRUE(test::writeFileBytes(partial.filePath(u"run-dead/lock"_s), {}));
    ASSERT_TRUE(test::writeFileBytes(partial.filePath(u"run-dead/晴天.mp3.part"_s), "half"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), partial.filePath(u"run-link"_s)));
    ASSERT_TRUE(test::writeFileBytes(partial.filePath(u"稻香.mp3.part"_s), "older version"));
    ASSERT_TRUE(test::writeFileBytes(partial.filePath(u"notes.txt"_s), "not ours"));
    QString error;
    const std::unique_ptr<PartialFolder> live = PartialFolder::create(folder.path(), &error);
    ASSERT_TRUE(live) << qPrintable(error);
    ASSERT_TRUE(test::writeFileBytes(live->transferPath(1), "running"));
    PartialFolder::removeLeftovers(folder.path());
    QStringList left = partial.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    left.sort();
    QStringList kept{u"notes.txt"_s, QFileInfo(live->path()).fileName(), u"run-link"_s};
    kept.sort();
    EXPECT_EQ(left, kept);
    EXPECT_EQ(test::readFileBytes(live->transferPath(1)), "running");
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files).size(), 3);
}

TEST_F(HostileWorld, ARenewedAddressMeetsTheRulesOfAFirstOne)
{
    server.serveStatus(u"/expired"_s, 403);
    Downloads downloads(folder.path());
    SongJob job = test::answeredSong(u"晴天"_s, server.url(u"/expired"_s).toString(), folder.path());
    downloads.list.setRenewal(
        [&](const SongJob &song) { downloads.list.renewAddress(song.targetPath, u"file:///etc/passwd"_s); });
    QSignalSpy ended(&downloads.list, &DownloadList::batchEnded);
    ASSERT_TRUE(downloads.list.StartSongDownload(job));
    ASSERT_TRUE(test::waitUntil([&] { return ended.count() > 0; }));
    EXPECT_EQ(test::failureOf(downloads.list, job.targetPath), Failure(FailureKind::Refused, 403));
    EXPECT_FALSE(QFileInfo::exists(job.targetPath));
    EXPECT_TRUE(downloads.errorLog.join(u'\n').contains(u"无法下载的地址: file:///etc/passwd"_s));
}

// 401, 403 and 410 mean an expired address: the song's fresh address is asked for once
// and the transfer goes on with it.
TEST_F(HostileWorld, EachRefusalOfAnExpiredAddressAsksForAFreshOne)
{
    const QByteArray body = test::silentSong(u".m4a");
    server.serveBody(u"/fresh.m4a"_s, body, "audio/mp4");
    Downloads downloads(folder.path());
    int asked = 0;
    downloads.list.setRenewal([&](const SongJob &song) {
        ++asked;
        downloads.list.renewAddress(song.targetPath, server.url(u"/fresh.m4a"_s).toString());
    });
    for (const int status : {401, 403, 410}) {
        SCOPED_TRACE(status);
        const QString path = u"/stale%1"_s.arg(status);
        server.serveStatus(path, status);
        const SongJob job =
            test::answeredSong(u"歌%1"_s.arg(status), server.url(path).toString(), folder.path());
        QSignalSpy ended(&downloads.list, &DownloadList::batchEnded);
        ASSERT_TRUE(downloads.list.StartSongDownload(job));
        ASSERT_TRUE(test::waitUntil([&] { return ended.count() > 0; }));
        EXPECT_EQ(downloads.state(job.targetPath), TransferState::Done);
        EXPECT_EQ(test::readFileBytes(job.targetPath), body);
        EXPECT_EQ(server.hits(path), 1);
    }
    EXPECT_EQ(asked, 3);
}

// Redirects are followed up to 20 in a row; one more fails the row.
TEST_F(HostileWorld, RedirectsAreFollowedTwentyTimesAtMost)
{
    const QByteArray body = test::FixtureServer::generatedBytes(0, 1000);
    server.serveBody(u"/end"_s, body);
    for (const int hops : {20, 21}) {
        SCOPED_TRACE(hops);
        const QString prefix = u"/hop%1-"_s.arg(hops);
        for (int i = 0; i < hops; ++i) {
            const QString next = i + 1 == hops ? u"/end"_s : prefix + QString::number(i + 1);
            server.serveRedirect(prefix + QString::number(i), server.url(next).toString());
        }
        Downloads downloads(folder.path());
        const QString key = target(u"hops%1.mp3"_s.arg(hops));
        ASSERT_TRUE(downloads.run({{server.url(prefix + u"0"_s).toString(), key}}));
        EXPECT_EQ(downloads.state(key),
                  hops <= Downloader::MaxRedirects ? TransferState::Done : TransferState::Failed);
        EXPECT_EQ(QFileInfo::exists(key), hops <= Downloader::MaxRedirects);
    }
}

// Fronts are tagged away from the thread of the window, and a front that takes too long
// is written as it came.
TEST_F(HostileWorld, SlowFrontsAreGivenUpAndNeverHoldTheEventLoop)
{
    const QByteArray body = test::silentSong(u".mp3");
    server.serveBody(u"/slow-front.mp3"_s, body, "audio/mpeg");
    Downloads downloads(folder.path());
    downloads.list.downloader()->setFrontTagBudget(300);
    QThread *const eventLoop = QThread::currentThread();
    std::atomic_bool onEventLoop = false;
    const Downloader::HeadRewriter slow = [&](QByteArrayView, bool) {
        onEventLoop = onEventLoop || QThread::currentThread() == eventLoop;
        QThread::msleep(2000);
        HeadRewrite tagged;
        tagged.ready = true;
        tagged.replaced = 0;
        tagged.head = "never written";
        return tagged;
    };
    QSignalSpy ended(&downloads.list, &DownloadList::batchEnded);
    const QString key = target(u"slow-front.mp3"_s);
    downloads.list.AddDownloadTask(server.url(u"/slow-front.mp3"_s).toString(), key, u" slow"_s, {}, slow);
    ASSERT_TRUE(test::waitUntil([&] { return ended.count() > 0; }, 1800));
    EXPECT_FALSE(onEventLoop);
    EXPECT_EQ(test::readFileBytes(key), body);
    EXPECT_TRUE(downloads.errorLog.join(u'\n').contains(u"写入标签超时"_s)) << qPrintable(downloads.errorLog.join(u'\n'));
}

// The fronts the fuzzer found, served as songs: looked over, refused quickly, saved
// untagged.
TEST_F(HostileWorld, FrontsBuiltToKeepTheTaggerBusyAreSavedUntagged)
{
    for (const char *name : {"slow-m4a-front-updateoffsets", "slow-m4a-front-2", "slow-m4a-stco-under-moov",
                             "slow-m4a-stco-under-moov-2"}) {
        SCOPED_TRACE(name);
        const QByteArray front =
            test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/../fuzz/corpus/songfront/") + QString::fromLatin1(name));
        ASSERT_FALSE(front.isEmpty());
        SongTags tags;
        tags.title = u"晴天"_s;
        const HeadRewrite rewrite = rewriteSongHead(front, true, tags);
        EXPECT_TRUE(rewrite.ready);
        EXPECT_TRUE(rewrite.head.isEmpty());
        EXPECT_FALSE(rewrite.error.isEmpty());
    }
}

TEST_F(HostileWorld, AFullDiskIsNamedAndNeverLeavesHalfAFileOrHalfATag)
{
    test::SmallDisk disk(folder.path(), 768 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "this machine does not let the test mount a small tmpfs";

    // A body larger than the disk.
    server.serveGenerated(u"/big.mp3"_s, 2 * 1024 * 1024, QByteArray::fromHex("fffb9064"));
    {
        Downloads downloads(folder.path());
        const QString key = target(u"big.mp3"_s);
        ASSERT_TRUE(downloads.run({{server.url(u"/big.mp3"_s).toString(), key}}));
        EXPECT_EQ(test::failureOf(downloads.list, key), Failure(FailureKind::DiskFull));
        EXPECT_TRUE(test::allEntries(folder.path()).isEmpty());
        EXPECT_FALSE(downloads.errorLog.join(u'\n').contains(u"Unknown error"_s));
    }

    // A folder that cannot be written says so, for root too (a read-only file system).
    {
        const QString readOnly = target(u"read-only"_s);
        ASSERT_TRUE(QDir().mkpath(readOnly));
        test::SmallDisk locked(readOnly, 64 * 1024);
        ASSERT_TRUE(locked.mounted() && locked.makeReadOnly());
        server.serveBody(u"/small.mp3"_s, "song");
        Downloads downloads(folder.path());
        const QString key = QDir(readOnly).filePath(u"small.mp3"_s);
        ASSERT_TRUE(downloads.run({{server.url(u"/small.mp3"_s).toString(), key}}));
        EXPECT_EQ(test::failureOf(downloads.list, key), Failure(FailureKind::NoPermission));
    }
    ASSERT_TRUE(QDir().rmdir(target(u"read-only"_s)));

    // An M4A tagged at its end (its moov comes last): the body fits, but the tagged copy
    // does not (first), or its cover does not (second). Either way the song is saved as
    // sent, untagged, with a line in the error log.
    QByteArray m4a = test::silentSong(u".m4a");
    const QByteArray padding(300 * 1024, '\0');
    m4a += QByteArray::fromHex("00000000").replace(0, 4, QByteArray::fromHex(QByteArray::number(8 + padding.size(), 16).rightJustified(8, '0'))) + "free" + padding;
    for (const int coverKiB : {0, 120}) {
        SCOPED_TRACE(coverKiB);
        const QString name = u"cover%1"_s.arg(coverKiB);
        server.serveBody(u"/"_s + name, m4a, "audio/mp4");
        SongJob job = test::answeredSong(name, server.url(u"/"_s + name).toString(), folder.path());
        job.pageTitle = name;
        if (coverKiB > 0)
            job.cover.jpeg = QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(coverKiB * 1024, 'c');
        // The first song takes room so the copy cannot be made; the second leaves room for
        // the copy but not for the cover.
        const QString filler = target(u"filler"_s);
        QFile::remove(filler);
        ASSERT_TRUE(test::writeFileBytes(filler, QByteArray(coverKiB > 0 ? 60 * 1024 : 200 * 1024, 'f')));
        Downloads downloads(folder.path());
        QSignalSpy ended(&downloads.list, &DownloadList::batchEnded);
        ASSERT_TRUE(downloads.list.StartSongDownload(job));
        ASSERT_TRUE(test::waitUntil([&] { return ended.count() > 0; }, 20000));
        EXPECT_EQ(downloads.state(job.targetPath), TransferState::Done)
            << qPrintable(downloads.errorLog.join(u'\n'));
        EXPECT_EQ(test::readFileBytes(job.targetPath), m4a);
        ASSERT_EQ(downloads.errorLog.size(), 1);
        EXPECT_TRUE(downloads.errorLog[0].startsWith(u"无法写入标签，文件未加标签: "_s + name + u".m4a: "_s +
                                                     (coverKiB > 0 ? u"标签写得不完整"_s : u"磁盘已满"_s)))
            << qPrintable(downloads.errorLog[0]);
        QFile::remove(job.targetPath);
    }
}

} // namespace
} // namespace lyrobin
