// Pages of 100,000 songs and about 100 MB: parsed without crash, with the extra memory
// well within the page's own size, and through the command-line tool.
#include "parse/songpage.h"
#include "testutil.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// Under AddressSanitizer every allocation carries its shadow and red zones: the memory
// figures say nothing then.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MemoryFiguresMeaningful = false;
#else
constexpr bool MemoryFiguresMeaningful = true;
#endif

// A list page of `songs` rows of about 1,000 characters each.
QString largePage(int songs)
{
    const QString filler = QString(800, u'x');
    QString page = u"<html><body><div class=\"about__cont\"><p>大列表</p></div>"
                   u"<ul class=\"songlist__list\">"_s;
    page.reserve(qsizetype(songs) * 1000 + 200);
    for (int i = 0; i < songs; ++i) {
        const QString n = QString::number(i);
        page += u"<li><span class=\"songlist__songname_txt\"><a title=\"歌 "_s + n + u"\" href=\"/s/"_s + n +
                u".html\">t</a></span><div title=\"歌手"_s + n +
                u"\" class=\"a\">s</div><div class=\"songlist__album\"><a title=\"专辑"_s + n +
                u"\">a</a></div><div class=\"songlist__time\">04:00</div><i>"_s + filler + u"</i></li>"_s;
    }
    return page + u"</ul></body></html>"_s;
}

// The peak resident size of this process since the last reset, in bytes.
qint64 peakResident()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Whether the peak could be reset to the present size.
bool resetPeakResident()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush();
}

TEST(LargePages, HundredThousandSongs)
{
    const QString page = largePage(100000);
    const qint64 pageBytes = page.toUtf8().size();
    ASSERT_GT(pageBytes, 100LL << 20);
    // Figures that cannot be read or reset would let any growth pass.
    ASSERT_TRUE(resetPeakResident());
    const qint64 before = peakResident();
    ASSERT_GT(before, 0);
    SongPageParser parser(u"https://y.qq.com"_s);
    const ParseOutcome outcome = parser.parseSongPage(u"https://y.qq.com/n/yqq/playlist/1.html"_s, page);
    const qint64 after = peakResident();
    ASSERT_GT(after, 0);
    const qint64 growth = after - before;
    ASSERT_TRUE(outcome.rows);
    ASSERT_EQ(outcome.rows->size(), 100000);
    EXPECT_EQ(outcome.rows->cell(99999, 1), u"歌99999"_s);
    EXPECT_EQ(outcome.rows->cell(99999, 3), u"专辑99999"_s);
    if (MemoryFiguresMeaningful) {
        EXPECT_LT(growth, pageBytes) << "grew by " << growth << " bytes for a page of " << pageBytes;
    }

    // The command-line tool reads the page from a file and prints every row.
    QTemporaryDir folder;
    const QString file = folder.filePath(u"large.html"_s);
    ASSERT_TRUE(test::writeFileBytes(file, page.toUtf8()));
    QProcess cli;
    cli.start(QStringLiteral(LYROBIN_CLI_PATH),
              {u"parse"_s, u"https://y.qq.com/n/yqq/playlist/1.html"_s, u"--page"_s, file});
    ASSERT_TRUE(cli.waitForFinished(120000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().constData();
    const QJsonObject report = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    EXPECT_EQ(report.value(u"rows"_s).toArray().size(), 100000);
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    ASSERT_GT(usage.ru_maxrss, 0);
    if (MemoryFiguresMeaningful) {
        EXPECT_LT(qint64(usage.ru_maxrss) * 1024, 4 * pageBytes)
            << "the tool peaked at " << usage.ru_maxrss << " kB";
    }
    std::printf("page %lld bytes: parse grew %lld bytes, the tool peaked at %ld kB\n", pageBytes, growth,
                usage.ru_maxrss);
}

} // namespace
} // namespace lyrobin
