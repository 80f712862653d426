/*
 * Tests shared helpers. ErrorLog appends entries to ErrorLog.txt in a given folder, taking its
 * time from an injected clock. fileNameOfPath takes the last path component, extractResourceFile
 * copies a Qt resource to disk, and programFolder names the executable's folder.
 */
#include "common/commonservices.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using lyrobin::test::readFileBytes;

namespace lyrobin {
namespace {

// A fixed time makes log entries byte-exact.
const QDateTime FixedTime(QDate(2024, 3, 7), QTime(9, 5, 3));

TEST(ErrorLog, EntryIsByteExact)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ErrorLog log(dir.path(), [] { return FixedTime; });
    ASSERT_TRUE(log.write(u"Listview Null Index"_s));

    // 106 dashes, then the labelled time zero-padded as 2024-03-07 09:05:03, then the labelled
    // content, each followed by CRLF.
    const QByteArray expected = QByteArray(106, '-') + "\r\n" + QString(u"错误发生时间:"_s).toUtf8() +
                                "2024-03-07 09:05:03\r\n" + QString(u"错误内容:"_s).toUtf8() +
                                "Listview Null Index\r\n";
    EXPECT_EQ(readFileBytes(dir.filePath(u"ErrorLog.txt"_s)), expected);
}

TEST(ErrorLog, AppendsEntriesAndKeepsEmbeddedLineEnds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"ErrorLog.txt"_s);
    // Earlier content stays in place and entries are appended after it.
    ASSERT_TRUE(test::writeFileBytes(path, "earlier content\r\n"));
    const ErrorLog log(dir.path(), [] { return FixedTime; });
    ASSERT_TRUE(log.write(u"first"_s));
    // CRLF inside the content is written as is, not escaped.
    ASSERT_TRUE(log.write(u"line one\r\nline two"_s));

    const QByteArray entry1 = formatErrorLogEntry(u"first"_s, FixedTime).toUtf8();
    const QByteArray entry2 = formatErrorLogEntry(u"line one\r\nline two"_s, FixedTime).toUtf8();
    EXPECT_EQ(readFileBytes(path), "earlier content\r\n" + entry1 + entry2);
    EXPECT_TRUE(entry2.endsWith(QString(u"错误内容:line one\r\nline two\r\n"_s).toUtf8()));
    // UTF-8 is written without a byte order mark.
    EXPECT_FALSE(readFileBytes(path).startsWith("\xEF\xBB\xBF"));
}

TEST(ErrorLog, ReportsAnUnwritableLog)
{
    QTemporaryDir dir;
    // The "folder" is a file, so the log below it cannot be created.
    const QString notAFolder = dir.filePath(u"plain-file"_s);
    ASSERT_TRUE(test::writeFileBytes(notAFolder, "x"));
    // Because the folder is a plain file, write reports failure by returning false.
    const ErrorLog log(notAFolder, [] { return FixedTime; });
    EXPECT_FALSE(log.write(u"lost"_s));
    EXPECT_FALSE(writeTextFile(notAFolder + u"/a.txt"_s, u"x"_s));
}

TEST(FileNameOfPath, TakesLastComponent)
{
    // Both "\" and "/" separate components, a trailing separator gives an empty name, and a URL
    // keeps its query.
    const struct
    {
        QString path;
        QString expected;
    } cases[] = {
        {u"D:\\music\\DEVAZ\\a - b.flac"_s, u"a - b.flac"_s},
        {u"D:\\a\\b.mp3"_s, u"b.mp3"_s},
        {u"abc"_s, u"abc"_s},
        {u"D:\\dir\\"_s, u""_s},
        {u""_s, u""_s},
        {u"/home/u/DEVAZ/晴天.mp3"_s, u"晴天.mp3"_s},
        {u"/home/u/DEVAZ/"_s, u""_s},
        {u"/mixed\\dir/name.m4a"_s, u"name.m4a"_s},
        {u"http://host/path/song.m4a?x=1"_s, u"song.m4a?x=1"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fileNameOfPath(c.path), c.expected) << c.path.toStdString();
}

TEST(ExtractResourceFile, WritesExactBytesAndFailsForMissingResource)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(u"out.bin"_s);
    // If leftover bytes from these 5000 were kept, the equality check below would fail.
    ASSERT_TRUE(test::writeFileBytes(target, QByteArray(5000, 'z')));
    ASSERT_TRUE(extractResourceFile(target, u":/testdata/sample.bin"_s));
    EXPECT_EQ(readFileBytes(target), readFileBytes(u":/testdata/sample.bin"_s));
    EXPECT_FALSE(readFileBytes(target).isEmpty());

    const QString missing = dir.filePath(u"missing.bin"_s);
    // A missing resource returns false and creates no file.
    EXPECT_FALSE(extractResourceFile(missing, u":/testdata/no-such-resource"_s));
    EXPECT_FALSE(QFile::exists(missing));
}

TEST(ProgramFolder, IsTheExecutablesFolderWithoutTrailingSeparator)
{
    const QString folder = programFolder();
    EXPECT_FALSE(folder.endsWith(QDir::separator()));
    EXPECT_EQ(QDir(folder).canonicalPath(), QDir(QCoreApplication::applicationDirPath()).canonicalPath());
    // pathInFolder joins with the native separator.
    EXPECT_EQ(pathInFolder(folder, u"DEVAZ"_s), folder + QDir::separator() + u"DEVAZ"_s);
}

} // namespace
} // namespace lyrobin
