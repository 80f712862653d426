/*
 * GoogleTest cases for the download list, in two groups. The first drives the text helpers, the
 * colour table and the DownloadListModel over TransferRecords directly, changing records by key
 * and reading the results back through the model. The second runs DownloadList and Downloader end
 * to end against a local FixtureServer in a temporary folder. Those tests start transfers, then
 * wait with test::waitUntil on batchEnded or DownloadAllComplete before checking rows, notices,
 * the error log and the files on disk. Where a QAbstractItemModelTester is attached in Fatal mode,
 * any breach of the model contract stops the test at once.
 */
#include "download/downloadlist.h"
#include "fixtureserver.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

TEST(DownloadTexts, PercentAndRemaining)
{
    // 512 of 2048 is a quarter, so 25%. 1 of 3 is 33.3 and prints as 33%, with no decimals.
    // Nothing received prints 0%.
    EXPECT_EQ(percentText(512, 2048), u"25%"_s);
    EXPECT_EQ(percentText(2048, 2048), u"100%"_s);
    EXPECT_EQ(percentText(1, 3), u"33%"_s);
    EXPECT_EQ(percentText(0, 5), u"0%"_s);
    // Below 1048576 bytes the size is in KB with one decimal: 1536/1024 = 1.5. 1048575 bytes is
    // 1023.999 KB, which rounds to 1024.0 KB without a change of unit. Exactly 1048576 bytes
    // switches to MB with two decimals.
    EXPECT_EQ(remainingText(1536), u"1.5 KB"_s);
    EXPECT_EQ(remainingText(1048575), u"1024.0 KB"_s);
    EXPECT_EQ(remainingText(1048576), u"1.00 MB"_s);
    EXPECT_EQ(remainingText(0), u"0.0 KB"_s);
    // 5 << 30 is 5368709120 bytes, which needs 64-bit arithmetic; 5368709120/1048576 = 5120 MB.
    EXPECT_EQ(remainingText(5LL << 30), u"5120.00 MB"_s); // past 32 bits
}

// The list's words, each written in one place: the state column, the reasons of failures,
// and a failed row's tooltip (the reason, then the detail).
TEST(DownloadTexts, StatesAndFailures)
{
    // Connecting and Renewing share one word. Retrying is the only state here whose word uses the
    // two counts passed to stateWord, 2 and 3.
    const std::pair<TransferState, QString> states[] = {
        {TransferState::Waiting, u"等待中"_s},     {TransferState::Connecting, u"连接中..."_s},
        {TransferState::Downloading, u"下载中"_s}, {TransferState::Retrying, u"重试中 (2/3)"_s},
        {TransferState::Renewing, u"连接中..."_s}, {TransferState::Done, u"完毕"_s},
        {TransferState::Failed, u"错误"_s},        {TransferState::Stopped, u"已停止"_s},
    };
    for (const auto &[state, word] : states)
        EXPECT_EQ(stateWord(state, 2, 3), word) << int(state);
    // Refused puts its code in parentheses. SiteRefused's reason is the text carried in its third
    // field, not a fixed word.
    const std::pair<Failure, QString> failures[] = {
        {{FailureKind::NetworkLost}, u"网络中断"_s},
        {{FailureKind::TimedOut}, u"网络超时"_s},
        {{FailureKind::Refused, 403}, u"服务器拒绝 (403)"_s},
        {{FailureKind::AnswerMismatch}, u"服务器应答不符"_s},
        {{FailureKind::DiskFull}, u"磁盘已满"_s},
        {{FailureKind::NoPermission}, u"没有写入权限"_s},
        {{FailureKind::WriteFailed}, u"无法写入文件"_s},
        {{FailureKind::TempUnreadable}, u"无法读取临时文件"_s},
        {{FailureKind::NotAudio}, u"文件不是音频"_s},
        {{FailureKind::FileExists}, u"文件已存在"_s},
        {{FailureKind::SaveFailed}, u"无法保存文件"_s},
        {{FailureKind::BadAddress}, u"地址无效"_s},
        {{FailureKind::SiteRefused, 0, u"需要会员或暂无版权"_s}, u"需要会员或暂无版权"_s},
        {{FailureKind::NotResolved}, u"单曲解析失败"_s},
        {{FailureKind::Stopped}, u"已停止"_s},
    };
    for (const auto &[failure, reason] : failures)
        EXPECT_EQ(failureReason(failure), reason) << int(failure.kind);

    // Records changed after the model is built show up in the model's data without any call on the
    // model.
    TransferRecords records;

    DownloadListModel model(&records);
    records.addRow(u"/a"_s, u" a"_s, 0);
    records.setRetrying(u"/a"_s, 2, 3);
    // The retrying word shows the attempt counts given to setRetrying.
    EXPECT_EQ(model.index(0, DownloadListModel::StateColumn).data().toString(), u"重试中 (2/3)"_s);
    EXPECT_FALSE(model.index(0, 0).data(Qt::ToolTipRole).isValid()); // no reason while it runs
    // The fourth field of the failure is the detail; the tooltip is the reason, a line break, then
    // that detail.
    records.setFailed(u"/a"_s, {FailureKind::Refused, 404, {}, u"HTTP 404: http://x/a.mp3"_s});
    EXPECT_EQ(model.index(0, DownloadListModel::StateColumn).data().toString(), u"错误"_s);
    EXPECT_EQ(model.index(0, 0).data(Qt::ToolTipRole).toString(),
              u"服务器拒绝 (404)\nHTTP 404: http://x/a.mp3"_s);
    // Stopping a failed row replaces its tooltip with the stopped reason alone, with no detail
    // line.
    records.setStopped(u"/a"_s);
    EXPECT_EQ(model.index(0, 0).data(Qt::ToolTipRole).toString(), u"已停止"_s);
}

// The "信息" column: the place in the queue while waiting, speed and time left while
// receiving, size and the quality saved when done, the reason when failed; and the
// summary under the list.
TEST(DownloadListModel, InfoColumnAndSummary)
{
    TransferRecords records;
    DownloadListModel model(&records);
    // The waiting queue decides the place, not the row order. /w2 comes first in the queue, so it
    // is place 1 and /w1 is place 2.
    const QList<QString> queue = {u"/w2"_s, u"/w1"_s};
    records.setWaitingQueue(&queue);
    // The fourth argument is true only for /w1 and /w2.
    for (const QString &key :
         {u"/run"_s, u"/w1"_s, u"/w2"_s, u"/done"_s, u"/song"_s, u"/failed"_s, u"/stopped"_s})
        records.addRow(key, u" "_s + key, 0, key.startsWith(u"/w"));
    const auto info = [&](const QString &key) {
        return model.index(model.rowOf(key), DownloadListModel::InfoColumn).data().toString();
    };
    // 1 MiB a second over two samples, 3 MiB to go.
    records.setProgress(u"/run"_s, 0, 4 << 20, 1000);
    // A single sample gives no speed, so the cell stays empty rather than showing a zero rate.
    EXPECT_EQ(info(u"/run"_s), u""_s); // no speed before a second sample
    // Between the samples at 1000 and 2000, 1 MiB arrived, so the rate is 1.0 MB/s. 4 MiB less 1
    // MiB leaves 3 MiB, which takes 3 seconds at that rate and shows as 0:03.
    records.setProgress(u"/run"_s, 1 << 20, 4 << 20, 2000);
    EXPECT_EQ(info(u"/run"_s), u"1.0 MB/s · 0:03"_s);
    EXPECT_EQ(info(u"/w1"_s), u"排队第 2 位"_s);
    EXPECT_EQ(info(u"/w2"_s), u"排队第 1 位"_s);
    // A row whose received count equals its total shows only its size: 300 * 1024 bytes is 300 KB.
    records.setProgress(u"/done"_s, 300 * 1024, 300 * 1024);
    EXPECT_EQ(info(u"/done"_s), u"300 KB"_s);
    records.setProgress(u"/song"_s, 5 << 20, 5 << 20);
    // A saved quality of 5 puts its quality name after the size.
    records.find(u"/song"_s)->savedQuality = 5;
    EXPECT_EQ(info(u"/song"_s), u"5.0 MB · 无损音质 Flac"_s);
    // The detail is the URL text plus 500 'a's, far longer than the tooltip allows.
    records.setFailed(u"/failed"_s,
                    {FailureKind::Refused, 403, {}, u"HTTP 403: http://x/"_s + QString(500, u'a')});
    EXPECT_EQ(info(u"/failed"_s), u"服务器拒绝 (403)"_s);
    // The tooltip stays short and narrow, 300 characters in lines of at most 80; the reason
    // in full is kept for "复制错误信息".
    const QString tooltip = model.index(model.rowOf(u"/failed"_s), 0).data(Qt::ToolTipRole).toString();
    // Without the inserted line breaks, the reason, the detail and the closing ellipsis come to
    // 299 characters.
    EXPECT_EQ(QString(tooltip).remove(u'\n').size(), 299);
    for (const QString &line : tooltip.split(u'\n'))
        EXPECT_LE(line.size(), 80);
    EXPECT_TRUE(tooltip.startsWith(u"服务器拒绝 (403)\nHTTP 403: http://x/aaa"_s));
    EXPECT_TRUE(tooltip.endsWith(u"a…"_s));
    // model.reason keeps the detail uncut, down to the last of the 500 'a's.
    EXPECT_TRUE(model.reason(model.rowOf(u"/failed"_s)).endsWith(QString(500, u'a')));
    records.setStopped(u"/stopped"_s);
    // A stopped row's info cell is empty, unlike a failed row's.
    EXPECT_EQ(info(u"/stopped"_s), u""_s);
    // A stopped row is not a failed one: no red, no error icon, a count of its own.
    const int stopped = model.rowOf(u"/stopped"_s);
    EXPECT_FALSE(model.index(stopped, 0).data(DownloadListModel::RedRole).toBool());
    EXPECT_EQ(model.icon(stopped), DownloadListModel::Stopped);
    EXPECT_EQ(model.icon(model.rowOf(u"/failed"_s)), DownloadListModel::Error);

    // Of the seven rows, /done and /song are done, /failed failed and /stopped stopped. /run, /w1
    // and /w2 remain, which gives 2 / 7, 1, 1 and 3.
    const DownloadListModel::Summary summary = model.summary();
    EXPECT_EQ(summaryText(summary.done, summary.total, summary.failed, summary.remaining, summary.stopped),
              u"已完成 2 / 7 · 失败 1 · 已停止 1 · 剩余 3"_s);
    // Called without a stopped count, the text leaves out the stopped part entirely.
    EXPECT_EQ(summaryText(2, 7, 2, 3), u"已完成 2 / 7 · 失败 2 · 剩余 3"_s);
}

TEST(ProgressColours, TableAndRange)
{
    // InitProgressColors fills the table; in it, colour(9) equals colour(0).
    ProgressColours colours;
    colours.InitProgressColors();
    EXPECT_EQ(colours.colour(0), rgbOf(255, 204, 51));
    EXPECT_EQ(colours.colour(7), rgbOf(71, 214, 102));
    EXPECT_EQ(colours.colour(9), rgbOf(255, 204, 51));
    // SetProgressColor accepts indexes 0 to 9 only and returns false for 10 and -1.
    EXPECT_FALSE(colours.SetProgressColor(1, 2, 3, 10));
    EXPECT_FALSE(colours.SetProgressColor(1, 2, 3, -1));
    EXPECT_TRUE(colours.SetProgressColor(1, 2, 3, 9));
    QList<int> indexes;
    // NextProgressColor moves the index through 0 to 7 and then back to 0, so the ninth read is 0
    // again.
    for (int i = 0; i < 9; ++i) {
        indexes << colours.ProgressColorIndex();
        colours.NextProgressColor();
    }
    EXPECT_EQ(indexes, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
}

TEST(DownloadListModel, RowsByKey)
{
    TransferRecords records;
    DownloadListModel model(&records);
    // Fatal mode stops the test at the first breach of the model contract while the 1000 rows go
    // in.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changed(&model, &DownloadListModel::dataChanged);
    // Each key gets its own row, and addRow returns false for a key already present.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(records.addRow(u"/k%1"_s.arg(i), u" t%1"_s.arg(i), rgbOf(1, 2, 3)));
    // The duplicate is refused and the first title is kept, so row 7 still shows " t7".
    EXPECT_FALSE(records.addRow(u"/k7"_s, u" again"_s, rgbOf(1, 2, 3)));
    EXPECT_EQ(model.rowCount(), 1000);
    EXPECT_EQ(model.cellText(7, DownloadListModel::TitleColumn), u" t7"_s);
    EXPECT_EQ(model.rowOf(u"/k999"_s), 999);
    // Keys match case-sensitively: /K999 is not /k999.
    EXPECT_EQ(model.rowOf(u"/K999"_s), -1);

    // Each update by a known key emits exactly one dataChanged for its row. The three updates give
    // rows 500, 501 and 502 in order, and the two unknown keys add nothing.
    records.setProgress(u"/k500"_s, 1, 4);
    records.setFailed(u"/k501"_s);
    records.setFinishedWithoutSize(u"/k502"_s);
    records.setProgress(u"/nowhere"_s, 1, 4); // unknown keys change nothing
    records.setFailed(u"/nowhere"_s);
    ASSERT_EQ(changed.count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(changed.at(i).at(0).value<QModelIndex>().row(), 500 + i);
    // 1 of 4 received shows 25%.
    EXPECT_EQ(model.cellText(500, DownloadListModel::PercentColumn), u"25%"_s);
    EXPECT_EQ(model.state(501), TransferState::Failed);
    // isRed follows the Failed state.
    EXPECT_TRUE(model.isRed(501));
    EXPECT_EQ(model.state(502), TransferState::Done);
    // A failed row stays failed when a late completion comes.
    records.setFinishedWithoutSize(u"/k501"_s);
    EXPECT_EQ(model.icon(501), DownloadListModel::Error);
}

class DownloadListTest : public testing::Test
{
protected:
    // Members are built in declaration order. folder, notices and errorLog therefore exist before
    // list captures them, and tester is built after list so it can take list.model(). Destruction
    // runs the other way: the tester goes first and the server last.
    DownloadListTest()
        : list(folder.path(), [this](const QString &t) { errorLog << t; }),
          tester(list.model(), QAbstractItemModelTester::FailureReportingMode::Fatal)
    {
        // Every notice the list emits is kept in order, so tests can compare the whole sequence.
        QObject::connect(&list, &DownloadList::notice, [this](const QString &t) { notices << t; });
        // Colours are set up before any task, so rows take their bar colours from the start of the
        // rotation.
        list.initColours();
    }

    // These full paths inside the temporary folder also serve as the row keys.
    QString target(const QString &name) const { return QDir(folder.path()).filePath(name); }

    // Waits for the end of the running batch.
    bool waitForBatch(QSignalSpy &ended, int count = 1)
    {
        // Polls until batchEnded has fired count times, and returns false after 20000 ms.
        return test::waitUntil([&] { return ended.count() >= count; }, 20000);
    }

    // Everything in the folder (temporary files included).
    QStringList folderEntries() const
    {
        // Hidden entries are included, so a leftover temporary file would show up.
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Scans the rows by KeyRole and returns -1 when no row has the key.
    int rowOf(const QString &key) const
    {
        for (int r = 0; r < list.model()->rowCount(); ++r) {
            if (list.model()->index(r, 0).data(DownloadListModel::KeyRole).toString() == key)
                return r;
        }
        return -1;
    }

    // Texts of every column of the key's row, in column order.
    QStringList cells(const QString &key) const
    {
        const int r = rowOf(key);
        QStringList texts;
        for (int c = 0; c < DownloadListModel::ColumnCount; ++c)
            texts << list.model()->cellText(r, c);
        return texts;
    }

    test::FixtureServer server;
    QTemporaryDir folder;
    QStringList notices;
    QStringList errorLog;
    // Gets the folder path and a callback that appends each error-log line. The tests reach its
    // model and downloader through list.model() and list.downloader().
    DownloadList list;
    // Watches the list's model for the fixture's whole life, including while transfers update it.
    QAbstractItemModelTester tester;
};

TEST_F(DownloadListTest, DownloadsWithProgressIntoTheFile)
{
    // 3 MiB plus 123 bytes, so the final report must include the odd 123 bytes.
    const qint64 size = 3 * 1048576 + 123;
    // Qt reports progress at most every so often: a transfer of about half a second.
    const QByteArray body = test::audioBytes(u".m4a", 0, size);
    server.serveSlow(u"/song.m4a"_s, body, 65536, 10);
    QSignalSpy progress(list.downloader(), &Downloader::DownloadProgress);
    QSignalSpy ended(&list, &DownloadList::batchEnded);
    QList<TransferState> states; // the states the row went through
    // Records a state only when it differs from the last one, giving the distinct states seen
    // through dataChanged.
    QObject::connect(list.model(), &DownloadListModel::dataChanged, [&] {
        const TransferState state = list.model()->state(0);
        if (states.isEmpty() || states.last() != state)
            states << state;
    });
    list.StartSongDownload(
        test::answeredSong(u"晴天"_s, server.url(u"/song.m4a"_s).toString(), folder.path()));
    const QString key = target(u"晴天.m4a"_s);
    // Right after the start, the row has its title, blanks in the percent and remaining columns,
    // the connecting word and an empty info cell.
    EXPECT_EQ(cells(key), (QStringList{u" 晴天"_s, u" "_s, u" "_s, u" "_s, u"连接中..."_s, u""_s}));
    EXPECT_EQ(list.model()->icon(0), DownloadListModel::Connecting);

    ASSERT_TRUE(waitForBatch(ended));
    // The starting state is never recorded here, so it did not arrive through dataChanged; after
    // it, only Downloading and Done appear.
    EXPECT_EQ(states, (QList<TransferState>{TransferState::Downloading, TransferState::Done}));

    // More than two progress reports, the last with both received and total equal to the full
    // size.
    EXPECT_GT(progress.count(), 2);
    EXPECT_EQ(progress.last().at(0).toLongLong(), size);
    EXPECT_EQ(progress.last().at(1).toLongLong(), size);
    EXPECT_EQ(test::readFileBytes(key), body);
    // The info cell joins the size text with the quality name the song job carried.
    EXPECT_EQ(cells(key), (QStringList{u" 晴天"_s, u" "_s, u"100%"_s, u"0.0 KB"_s, u"完毕"_s,
                                       sizeText(size) + u" · 省流量 M4A"_s}));
    EXPECT_EQ(list.model()->icon(0), DownloadListModel::Finished);
    EXPECT_EQ(list.model()->progress(0), 100.0);
    EXPECT_EQ(notices, (QStringList{u"[系统提示] 开始下载晴天.m4a"_s,
                                    u"[系统提示] 下载完成 "_s + key + u", 字节 = "_s + QString::number(size),
                                    u"[系统提示] 所有文件下载完成"_s}));
    // Only the final file remains, with no temporary file beside it.
    EXPECT_EQ(folderEntries(), QStringList{u"晴天.m4a"_s});
    // The next batch starts at index 1 again.
    EXPECT_EQ(list.downloader()->TaskFiles(), QStringList{QString()});
}

TEST_F(DownloadListTest, SecondFailingTurnsItsRowRedAndIsListed)
{
    // /a.mp3 serves a short audio body; /b.mp3 answers 404 with an HTML page.
    server.serveBody(u"/a.mp3"_s, "AAAA", "audio/mpeg");
    server.serveStatus(u"/b.mp3"_s, 404, "<html>not here</html>");
    QSignalSpy ended(&list, &DownloadList::batchEnded);
    QSignalSpy completed(list.downloader(), &Downloader::DownloadComplete);
    list.AddDownloadTask(server.url(u"/a.mp3"_s).toString(), target(u"a.mp3"_s), u" a"_s);
    list.AddDownloadTask(server.url(u"/b.mp3"_s).toString(), target(u"b.mp3"_s), u" b"_s);
    ASSERT_TRUE(waitForBatch(ended));

    // Only the successful transfer reports DownloadComplete.
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(list.model()->icon(1), DownloadListModel::Error);
    EXPECT_EQ(list.model()->state(1), TransferState::Failed);
    EXPECT_TRUE(list.model()->index(1, 0).data(DownloadListModel::RedRole).toBool());
    // On the failed row, red covers columns 0 and 4 but not the percent column; the successful row
    // is never red.
    EXPECT_TRUE(list.model()->index(1, 4).data(DownloadListModel::RedRole).toBool());
    EXPECT_FALSE(list.model()->index(1, 2).data(DownloadListModel::RedRole).toBool());
    EXPECT_FALSE(list.model()->index(0, 0).data(DownloadListModel::RedRole).toBool());
    const qsizetype end = notices.indexOf(u"[系统提示] 所有文件下载完成"_s);
    ASSERT_GE(end, 0);
    // The per-file error notice comes before the batch's end notice, and the file not downloaded
    // is listed after it.
    EXPECT_LT(notices.indexOf(u"[系统提示：下载文件] "_s + target(u"b.mp3"_s) + u"错误"_s), end);
    EXPECT_EQ(notices.mid(end), (QStringList{u"[系统提示] 所有文件下载完成"_s,
                                             u"[系统提示] 文件未下载: "_s + target(u"b.mp3"_s)}));
    // The error page is never saved as the song.
    EXPECT_EQ(folderEntries(), QStringList{u"a.mp3"_s});
}

TEST_F(DownloadListTest, DuplicateRefusedWhileTheFirstRuns)
{
    // The transfer stalls after 1000 of 100000 bytes, so the first task is still running when the
    // duplicate comes.
    const QByteArray body = test::FixtureServer::generatedBytes(0, 100000);
    server.serveStalled(u"/slow.mp3"_s, body, 1000);
    list.AddDownloadTask(server.url(u"/slow.mp3"_s).toString(), target(u"x.mp3"_s), u" x"_s);
    // Same target path as the running task, so it is refused: one row, and the first title is
    // kept.
    list.AddDownloadTask(server.url(u"/slow.mp3"_s).toString(), target(u"x.mp3"_s), u" x again"_s);
    EXPECT_EQ(list.model()->rowCount(), 1);
    EXPECT_EQ(list.model()->cellText(0, 0), u" x"_s);
    EXPECT_EQ(notices, QStringList{u"[系统提示] 下载任务重复，无法继续下载..."_s});
    // TaskFiles holds its leading empty entry plus the one registered task.
    EXPECT_EQ(list.downloader()->TaskFiles().size(), 2);
}

TEST_F(DownloadListTest, StalledTransferShowsWhatArrived)
{
    // The server stops after 1572864 of 4194304 bytes, which is 37.5%.
    server.serveStalled(u"/stalled.mp3"_s, test::FixtureServer::generatedBytes(0, 4 * 1048576), 1572864);
    list.AddDownloadTask(server.url(u"/stalled.mp3"_s).toString(), target(u"s.mp3"_s), u" s"_s);
    // 37.5% shows as 38%. 4 MiB less 1.5 MiB leaves 2.5 MiB, shown as 2.50 MB.
    ASSERT_TRUE(test::waitUntil([&] { return list.model()->cellText(0, 2) == u"38%"_s; }, 10000))
        << qPrintable(list.model()->cellText(0, 2));
    EXPECT_EQ(list.model()->cellText(0, 3), u"2.50 MB"_s);
    EXPECT_EQ(list.model()->state(0), TransferState::Downloading);
    EXPECT_DOUBLE_EQ(list.model()->progress(0), double(37.5f));
}

TEST_F(DownloadListTest, BodyWithoutLengthStillEndsItsRow)
{
    // A chunked body carries no total, so no DownloadProgress is emitted at all.
    const QByteArray body = test::FixtureServer::generatedBytes(0, 50000);
    server.serveChunked(u"/chunked.mp3"_s, body);
    QSignalSpy progress(list.downloader(), &Downloader::DownloadProgress);
    QSignalSpy ended(&list, &DownloadList::batchEnded);
    list.AddDownloadTask(server.url(u"/chunked.mp3"_s).toString(), target(u"c.mp3"_s), u" c"_s);
    ASSERT_TRUE(waitForBatch(ended));
    EXPECT_EQ(progress.count(), 0);
    EXPECT_EQ(test::readFileBytes(target(u"c.mp3"_s)), body);
    // The row still ends at 100% with 0.0 KB left. 50000 bytes is 48.8 KB, shown rounded as 49 KB.
    EXPECT_EQ(cells(target(u"c.mp3"_s)),
              (QStringList{u" c"_s, u" "_s, u"100%"_s, u"0.0 KB"_s, u"完毕"_s, u"49 KB"_s}));
    EXPECT_EQ(list.model()->icon(0), DownloadListModel::Finished);
}

// Only http and https are fetched: anything else fails its row at once, with its notice and
// an error-log line, and leaves nothing behind.
// An address with line breaks or spaces around it (a resolver's block can keep them) is
// the address within.
TEST_F(DownloadListTest, AnAddressWithSpaceAroundItIsTheAddressWithin)
{
    const QByteArray body = test::audioBytes(u".mp3", 0, 20000);
    server.serveBody(u"/spaced.mp3"_s, body, "audio/mpeg");
    const QString key = target(u"spaced.mp3"_s);
    // A leading line break and spaces, then a trailing space and CR LF, wrap the address. The row
    // must still reach Done, and the error log is printed if it does not.
    list.AddDownloadTask(u"\n  "_s + server.url(u"/spaced.mp3"_s).toString() + u" \r\n"_s, key, u" spaced"_s);
    ASSERT_TRUE(test::waitForRowState(list, key, TransferState::Done)) << qPrintable(errorLog.join(u'\n'));
    EXPECT_EQ(test::readFileBytes(key), body);
}

TEST_F(DownloadListTest, AddressesThatAreNotHttpFailAtOnce)
{
    // An empty string, bare words, other schemes, a relative path and a bare file name are all not
    // http.
    const QStringList addresses = {u""_s,
                                   u"not an address"_s,
                                   u"ftp://example.com/a.mp3"_s,
                                   u"file:///etc/passwd"_s,
                                   u"javascript:alert(1)"_s,
                                   u"data:audio/mp3;base64,AAAA"_s,
                                   u"/relative/song.mp3"_s,
                                   u"song.mp3"_s};
    for (const QString &address : addresses) {
        notices.clear();
        // Each key is named after the row count at that moment, so every address gets its own row.
        const QString key = target(u"bad"_s + QString::number(list.model()->rowCount()));
        list.AddDownloadTask(address, key, u" bad"_s);
        const int row = rowOf(key);
        EXPECT_EQ(list.model()->state(row), TransferState::Failed) << qPrintable(address);
        EXPECT_EQ(list.model()->icon(row), DownloadListModel::Error);
        // The notice is already there when AddDownloadTask returns, so it is checked without
        // waiting.
        EXPECT_EQ(notices, QStringList{u"[系统提示：下载文件] "_s + key + u"错误"_s});
    }
    // One error-log line per refused address.
    ASSERT_EQ(errorLog.size(), addresses.size());
    EXPECT_TRUE(errorLog.at(0).contains(u":错误在调用 BeginDownload().\r\n\r\n错误描述: "_s));
    EXPECT_TRUE(errorLog.at(0).endsWith(u"/16"_s));
    // A refused address registers nothing with the downloader, which keeps only its leading empty
    // entry.
    EXPECT_EQ(list.downloader()->TaskFiles(), QStringList{QString()}); // nothing registered
    EXPECT_TRUE(folderEntries().isEmpty()) << qPrintable(folderEntries().join(u' '));
}

// Many transfers at once all end: each whole, through a redirect too, or failed after its
// retries, in a folder of its own per case.
TEST_F(DownloadListTest, ManyTransfersAtOnceAllEnd)
{
    list.setRetryPauses({20, 20, 20});
    list.downloader()->setStallTimeout(30000); // a hundred at once may wait their turn
    constexpr qint64 Size = 100000;
    server.serveGenerated(u"/many.mp3"_s, Size);
    server.serveRedirect(u"/moved.mp3"_s, server.url(u"/many.mp3"_s).toString());
    // /broken.mp3 never delivers its whole body, so every transfer of it fails once its retries
    // run out.
    server.serveDropped(u"/broken.mp3"_s, test::FixtureServer::generatedBytes(0, Size), 5000);
    const struct
    {
        int count;
        int every; // each `every`-th transfer is `odd`
        QString odd;
        int failed;
    } cases[] = {{50, 2, u"/moved.mp3"_s, 0}, {100, 10, u"/broken.mp3"_s, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        const QString dir = QDir(folder.path()).filePath(QString::number(c.count));
        ASSERT_TRUE(QDir().mkpath(dir));
        const int firstRow = list.model()->rowCount();
        QSignalSpy all(list.downloader(), &Downloader::DownloadAllComplete);
        for (int i = 0; i < c.count; ++i) {
            // i % every == every - 1 picks each every-th transfer; with every = 10 those are i =
            // 9, 19, and so on up to 99.
            const QString path = i % c.every == c.every - 1 ? c.odd : u"/many.mp3"_s;
            list.AddDownloadTask(server.url(path).toString(), QDir(dir).filePath(u"m%1.mp3"_s.arg(i)),
                                 u" m"_s);
        }
        ASSERT_TRUE(test::waitUntil([&] { return all.count() == 1; }, 60000));
        // The list that DownloadAllComplete carries holds one entry more than the number of
        // failures.
        EXPECT_EQ(all.first().at(0).toStringList().size(), 1 + c.failed);
        // Failed transfers leave no file, temporary or final, in the case's folder.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), c.count - c.failed);
        for (int i = 0; i < c.count; ++i) {
            const bool fails = c.failed > 0 && i % c.every == c.every - 1;
            // QFileInfo gives a missing file size 0, so failures are checked as 0 and the rest as
            // the full 100000 bytes.
            EXPECT_EQ(QFileInfo(QDir(dir).filePath(u"m%1.mp3"_s.arg(i))).size(), fails ? 0 : Size) << i;
        }
        // The colours went round in creation order.
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(list.model()->barColour(firstRow + i), list.colours().colour((firstRow + i) % 8)) << i;
    }
}

TEST_F(DownloadListTest, TransfersBeyondTheLimitWaitTheirTurn)
{
    // Only two transfers may run at once; the rest wait in the queue.
    list.setMaxTransfers(2);
    // The server counts concurrent requests under /q/, so the cap can be checked.
    server.watch(u"/q/"_s);
    QSignalSpy ended(&list, &DownloadList::batchEnded);
    QStringList started; // keys in the order their rows left "等待中"
    // Records each key the first time its row leaves Waiting, giving the order in which transfers
    // started.
    QObject::connect(list.model(), &DownloadListModel::dataChanged, [&](const QModelIndex &at) {
        const QString key = at.data(DownloadListModel::KeyRole).toString();
        if (list.model()->state(at.row()) != TransferState::Waiting && !started.contains(key))
            started << key;
    });
    for (int i = 0; i < 6; ++i) {
        const QString path = u"/q/%1.mp3"_s.arg(i);
        if (i == 3)
            server.serveStatus(path, 404); // a failure frees its place too
        else
            server.serveSlow(path, test::FixtureServer::generatedBytes(i, 30000), 10000, 60);
        list.AddDownloadTask(server.url(path).toString(), target(u"%1.mp3"_s.arg(i)), u" %1"_s.arg(i));
    }
    QList<TransferState> states;
    for (int r = 0; r < 6; ++r)
        states << list.model()->state(r);
    // Right after adding, only the first two rows are connecting and the other four wait.
    EXPECT_EQ(states, (QList<TransferState>{TransferState::Connecting, TransferState::Connecting,
                                            TransferState::Waiting, TransferState::Waiting,
                                            TransferState::Waiting, TransferState::Waiting}));
    EXPECT_EQ(list.model()->progress(2), 0.0);
    EXPECT_EQ(list.runningTransfers(), 2);
    EXPECT_EQ(list.waitingTransfers(), 4);

    ASSERT_TRUE(waitForBatch(ended));
    // Spins a little longer so a second batchEnded, if any, would have time to arrive.
    test::spinFor(100);
    EXPECT_EQ(ended.count(), 1); // one end for the whole queue
    EXPECT_EQ(notices.count(u"[系统提示] 所有文件下载完成"_s), 1);
    // The 404 file is the last notice, after the end notice.
    EXPECT_EQ(notices.last(), u"[系统提示] 文件未下载: "_s + target(u"3.mp3"_s));
    EXPECT_EQ(server.peakConcurrent(u"/q/"_s), 2);
    QStringList inOrder;
    for (const QString &key : std::as_const(started))
        inOrder << QFileInfo(key).fileName();
    // The order of the first two is not checked; the rest start in the order they were added, the
    // failing 3.mp3 included.
    EXPECT_EQ(inOrder.mid(2), (QStringList{u"2.mp3"_s, u"3.mp3"_s, u"4.mp3"_s, u"5.mp3"_s}));
    // 3.mp3 is skipped because its 404 left no file.
    for (int i : {0, 1, 2, 4, 5})
        EXPECT_EQ(test::readFileBytes(target(u"%1.mp3"_s.arg(i))),
                  test::FixtureServer::generatedBytes(i, 30000))
            << i;
    // Once the batch has ended, no transfer counts as running.
    EXPECT_EQ(list.runningTransfers(), 0);
}

// Ending the program drops running transfers: no file, no temporary file.
// A FLAC saved is checked off the list's thread: its row's 信息 then says what was found, a
// suspect file gets a notice and one that cannot be decoded an error-log line; the files
// stay. Switched off, nothing is checked.
TEST_F(DownloadListTest, ALosslessFileSaysWhatItsCheckFound)
{
    // A real wideband FLAC from the test data; the broken case is its first 8000 bytes followed by
    // filler.
    const QByteArray wideband = test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/library/data/lossless/wideband.flac"));
    const struct
    {
        const char *name;
        QByteArray body;
        bool checked;
        QString note;
        bool noticed;
        bool logged;
    } cases[] = {
        {"lossy", test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/library/data/lossless/from-mp3-128.flac")),
         true, u"疑似有损转码 (约 17 kHz)"_s, true, false},
        {"genuine", wideband, true, {}, false, false},
        {"broken", wideband.left(8000) + QByteArray(60000, 'x'), true, u"无法检查"_s, false, true},
        {"unchecked", test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/library/data/lossless/from-mp3-128.flac")),
         false, {}, false, false},
    };
    // One spy serves all cases and is cleared at the start of each, along with notices and
    // errorLog.
    QSignalSpy checked(&list, &DownloadList::fileChecked);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        errorLog.clear();
        checked.clear();
        list.setCheckLossless(c.checked);
        const QString path = u"/"_s + QString::fromUtf8(c.name) + u".flac"_s;
        server.serveBody(path, c.body, "audio/flac");
        SongJob job = test::answeredSong(QString::fromUtf8(c.name), server.url(path).toString(), folder.path());
        job.quality = 5;
        // Copies the served address into slot 4, so the quality-5 job fetches from this server.
        job.addresses[4] = job.addresses[0];
        // The target path is recomputed for quality 5, so the key and file name follow that
        // quality.
        job.targetPath = songTargetPath(folder.path(), job.stem, job.quality);
        QSignalSpy ended(&list, &DownloadList::batchEnded);
        ASSERT_TRUE(list.StartSongDownload(job));
        ASSERT_TRUE(waitForBatch(ended));
        // Every file saved gets the digest of its audio; the lossless check only when asked.
        ASSERT_TRUE(test::waitUntil([&] { return checked.count() == 1; }, 20000));
        EXPECT_EQ(checked.first().at(1).toString(), job.targetPath);
        const auto saved = checked.first().at(2).value<SavedFileCheck>();
        EXPECT_TRUE(saved.audioDigest.has_value());
        // The lossless result is filled only when the check is switched on.
        EXPECT_EQ(saved.lossless.has_value(), c.checked);
        EXPECT_EQ(list.fileChecker()->pending(), 0);
        const QString info = cells(job.targetPath).last();
        // The note, when there is one, follows the quality name in the info cell.
        EXPECT_TRUE(info.endsWith(c.note.isEmpty() ? u" · 无损音质 Flac"_s : u" · 无损音质 Flac · "_s + c.note))
            << info.toStdString();
        EXPECT_EQ(notices.contains(u"[系统提示] "_s + c.note + u": "_s + QFileInfo(job.targetPath).fileName()),
                  c.noticed);
        EXPECT_EQ(errorLog.filter(u"无法检查无损文件"_s).size(), c.logged ? 1 : 0) << errorLog.join(u'\n').toStdString();
        // Whatever the check found, the saved file stays in place.
        EXPECT_TRUE(QFileInfo(job.targetPath).isFile());
    }
}

TEST(Downloader, DroppedWithTheProgramLeavesNoFile)
{
    QTemporaryDir folder;
    test::FixtureServer server;
    // Stalls after 1 MiB of 4 MiB, so the transfer is still open when the downloader goes.
    server.serveStalled(u"/stalled.bin"_s, test::FixtureServer::generatedBytes(0, 4 * 1048576), 1048576);
    {
        // Destroyed at the end of this block while its transfer is stalled.
        Downloader downloader;
        QSignalSpy progress(&downloader, &Downloader::DownloadProgress);
        ASSERT_TRUE(downloader.BeginDownload(server.url(u"/stalled.bin"_s).toString(),
                                             QDir(folder.path()).filePath(u"s.bin"_s)));
        ASSERT_TRUE(test::waitUntil([&] { return progress.count() > 0; }, 10000));
    }
    // Lets pending events run, so any late file work is done before the folder is checked.
    test::spinFor(50);
    // Neither the target nor a temporary file remains.
    EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Counts past 32 bits: a file of 2.5 GiB arrives whole, with its size in the reports.
TEST(Downloader, FileOfMoreThanTwoGibibytes)
{
    QTemporaryDir folder;
    // 5 << 30 halved is 2684354560 bytes (2.5 GiB), beyond a signed 32-bit count.
    constexpr qint64 Size = (5LL << 30) / 2;
    // Skipped unless three times the size, 7.5 GiB, is free.
    if (QStorageInfo(folder.path()).bytesAvailable() < 3 * Size)
        GTEST_SKIP() << "not enough free disk space";
    test::FixtureServer server;
    server.serveGenerated(u"/huge.bin"_s, Size);
    Downloader downloader;
    QSignalSpy progress(&downloader, &Downloader::DownloadProgress);
    QSignalSpy complete(&downloader, &Downloader::DownloadComplete);
    QSignalSpy all(&downloader, &Downloader::DownloadAllComplete);
    const QString key = QDir(folder.path()).filePath(u"huge.bin"_s);
    ASSERT_TRUE(downloader.BeginDownload(server.url(u"/huge.bin"_s).toString(), key));
    // Allows 240000 ms for the whole file to arrive.
    ASSERT_TRUE(test::waitUntil([&] { return all.count() == 1; }, 240000));
    ASSERT_EQ(complete.count(), 1);
    // The completion report and the last progress report both carry the full 64-bit size.
    EXPECT_EQ(complete.first().at(0).toLongLong(), Size);
    EXPECT_EQ(progress.last().at(1).toLongLong(), Size);
    QFile file(key);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), Size);
    // Reads 4096 bytes at the start, at 2^31 - 100 so that the read crosses the 2^31 boundary, and
    // at the last 4096 bytes. Each is compared with bytes generated from the same offset.
    for (qint64 at : {qint64(0), (qint64(1) << 31) - 100, Size - 4096}) {
        file.seek(at);
        EXPECT_EQ(file.read(4096), test::FixtureServer::generatedBytes(at, std::min<qint64>(4096, Size - at)))
            << at;
    }
}

} // namespace
} // namespace lyrobin
