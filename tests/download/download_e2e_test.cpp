// From a pasted link to a file in DEVAZ, through the main window, with the loopback
// server playing the music site, the link resolver and the media server.
#include "common/commonservices.h"
#include "download/downloaddialog.h"
#include "download/downloadlist.h"
#include "download/resolverpage.h"
#include "fixtureserver.h"
#include "musicsite.h"
#include "parse/songtablemodel.h"
#include "testutil.h"
#include "ui/mainwindow.h"
#include "widgets/picturebutton.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

class DownloadEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(folder.path()).mkdir(u"DEVAZ"_s));
        window = std::make_unique<FrmMain>(services);
        window->show();
        window->openResolverPage(QUrl(site.resolverAddress()));
        ASSERT_TRUE(test::waitUntil([&] { return window->resolver()->documentsCompleted() >= 1; }, 20000));

        QSignalSpy parsed(window.get(), &FrmMain::pageParsed);
        window->linkBox()->setText(site.playlistLink());
        QTest::mouseClick(window->parseButton(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return parsed.count() > 0; }, 20000));
        ASSERT_EQ(window->songTable()->rowCount(), 3);
    }

    void TearDown() override
    {
        if (FrmDownFile *dialog = FrmDownFile::instance())
            dialog->close();
        window.reset();
    }

    static QString answerPath(int song) { return test::MusicSite::answerPath(song); }
    static QString mediaPath(int song, const Quality &q) { return test::MusicSite::mediaPath(song, q); }
    static QByteArray media(int song, const Quality &q) { return test::MusicSite::media(song, q); }
    QByteArray answer(int song) const { return site.answer(song); }

    QString target(const QString &name) const { return QDir(folder.path()).filePath(u"DEVAZ/"_s + name); }

    // Double-clicks row `row` of the Song table and returns the dialog that opens.
    FrmDownFile *doubleClickRow(int row)
    {
        QTableView *view = window->songTableView();
        const QPoint at = view->visualRect(window->songTable()->index(row, 1)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        test::spinFor(50); // the double-click is handled once the view has selected the row
        test::waitUntil([] { return FrmDownFile::instance() != nullptr; }, 2000);
        return FrmDownFile::instance();
    }

    // Waits until the download of `file` has ended in the list.
    bool waitForRow(const QString &file, const QString &state, int timeoutMs = 30000)
    {
        return test::waitUntil(
            [&] {
                const DownloadListModel *model = window->downloads()->model();
                for (int r = 0; r < model->rowCount(); ++r) {
                    if (model->index(r, 0).data(DownloadListModel::KeyRole).toString() == target(file))
                        return model->cellText(r, 4) == state;
                }
                return false;
            },
            timeoutMs);
    }

    test::FixtureServer server;
    test::MusicSite site{server};
    QTemporaryDir folder;
    test::RecordingMessageService messages;
    const ErrorLog log{folder.path()};
    const AppServices services{messages, log, folder.path(), server.origin()};
    std::unique_ptr<FrmMain> window;
};

TEST_F(DownloadEndToEnd, FromLinkToFile)
{
    // Row 0 in quality 2: the file appears with the served bytes.
    FrmDownFile *dialog = doubleClickRow(0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), u"七里香"_s);
    QTest::mouseClick(dialog->option(1), Qt::LeftButton);
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForRow(u"七里香.mp3"_s, u"完毕"_s)) << qPrintable(window->notices().join(u'\n'));
    EXPECT_EQ(test::readFileBytes(target(u"七里香.mp3"_s)), media(0, Qualities[1]));
    const QByteArray query = server.lastQuery(mediaPath(0, Qualities[1]));
    EXPECT_TRUE(query.contains("vkey=K0") && query.contains("guid=1")) << query.constData();
    const QStringList notices = window->notices();
    const qsizetype read = notices.indexOf(u"[系统提示] 单曲解析完成"_s);
    const qsizetype begun = notices.indexOf(
        u"[系统提示] 开始下载"_s + mediaPath(0, Qualities[1]).section(u'/', -1) + u"?vkey=K0&guid=1"_s);
    const qsizetype done =
        notices.indexOf(u"[系统提示] 下载完成 "_s + target(u"七里香.mp3"_s) + u", 字节 = 40002"_s);
    const qsizetype all = notices.indexOf(u"[系统提示] 所有文件下载完成"_s);
    EXPECT_TRUE(read >= 0 && read < begun && begun < done && done < all) << qPrintable(notices.join(u'\n'));

    // The same file again is refused, and the dialog stays open.
    dialog = doubleClickRow(0);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    ASSERT_FALSE(messages.messages.isEmpty());
    EXPECT_EQ(messages.messages.last(),
              (test::Message{u"系统提示"_s, u"该文件已经存在，不用在下载啦。"_s, false}));
    EXPECT_EQ(FrmDownFile::instance(), dialog);
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    test::waitUntil([] { return FrmDownFile::instance() == nullptr; }, 2000);

    // A new dialog with no option clicked downloads in the remembered quality; the
    // resolver answers slowly (after 3 seconds) and the file is still this song's.
    server.serveSlow(answerPath(2), answer(2), 1 << 20, 3000, "text/html; charset=utf-8");
    dialog = doubleClickRow(2);
    ASSERT_NE(dialog, nullptr);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(dialog->option(i)->isChecked());
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForRow(u"成都.mp3"_s, u"完毕"_s))
        << qPrintable(window->notices().join(u'\n')) << " hits " << server.hits(answerPath(2)) << " docs "
        << window->resolver()->documentsCompleted() << " url "
        << qPrintable(window->resolver()->page()->url().toString());
    EXPECT_EQ(test::readFileBytes(target(u"成都.mp3"_s)), media(2, Qualities[1]));
}

TEST_F(DownloadEndToEnd, ResolverThatNeverAnswersGivesTheFailureAndNoFile)
{
    server.serveStalled(answerPath(1), answer(1), 0, "text/html; charset=utf-8");
    FrmDownFile *dialog = doubleClickRow(1);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->option(0), Qt::LeftButton);
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForRow(u"后来(Live).m4a"_s, u"错误"_s, FrmMain::ResolverAnswerMs + 10000));
    EXPECT_TRUE(window->notices().contains(u"[系统提示] 单曲解析失败"_s));
    EXPECT_FALSE(window->notices().contains(u"[系统提示] 单曲解析完成"_s));
    EXPECT_TRUE(QDir(folder.filePath(u"DEVAZ"_s)).isEmpty());
}

TEST_F(DownloadEndToEnd, DialogChecks)
{
    // No quality chosen yet in this run.
    FrmDownFile *dialog = doubleClickRow(1);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    ASSERT_EQ(messages.messages.size(), 1);
    EXPECT_EQ(messages.messages.last(), (test::Message{u"系统提示 "_s, u"请选择音质下载。"_s, false}));
    EXPECT_EQ(window->downloadRequest().title, u"后来(Live)"_s);

    // A second double-click retitles the open dialog, which keeps its choice.
    QTest::mouseClick(dialog->option(3), Qt::LeftButton);
    EXPECT_EQ(doubleClickRow(2), dialog);
    EXPECT_EQ(dialog->title(), u"成都"_s);
    EXPECT_TRUE(dialog->option(3)->isChecked());

    // A folder named like the target blocks the download too.
    ASSERT_TRUE(QDir(folder.filePath(u"DEVAZ"_s)).mkdir(u"成都.ape"_s));
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    EXPECT_EQ(messages.messages.last(),
              (test::Message{u"系统提示"_s, u"该文件已经存在，不用在下载啦。"_s, false}));
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->parentWidget(), nullptr);
}

TEST_F(DownloadEndToEnd, EmptyTableLogsAndOpensNothing)
{
    window->prepareSongTable();
    QTest::mouseDClick(window->songTableView()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    test::spinFor(100);
    EXPECT_EQ(FrmDownFile::instance(), nullptr);
    EXPECT_TRUE(test::readFileBytes(log.path()).contains("Listview Null Index"));
}

} // namespace
} // namespace lyrobin
