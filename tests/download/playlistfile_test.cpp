/*
 * Tests the playlist helpers: reading a track length from its text, turning a playlist title into
 * a file name, writing entries as extended M3U in UTF-8 and reading them back, and writing the
 * playlist to disk. Each test calls the free functions directly with fixed inputs and compares the
 * exact bytes or values. The last test mounts a small disk, when the machine allows it, to show
 * that a write which runs out of space keeps the previous file and leaves no temporary file
 * behind.
 */
#include "download/playlistfile.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

TEST(PlaylistFile, DurationsAndNames)
{
    // Only m:ss or h:mm:ss is accepted, with spaces around it trimmed: "1:02:03" gives 3600 + 120
    // + 3 = 3723. Everything else gives -1: a word, an empty text, a seconds field of 60, a
    // negative value, four fields, or an empty last field.
    const struct
    {
        QString text;
        int seconds;
    } durations[] = {{u"04:59"_s, 299},  {u"0:07"_s, 7}, {u"1:02:03"_s, 3723}, {u" 05:41 "_s, 341},
                     {u"Null"_s, -1},    {u""_s, -1},    {u"4:60"_s, -1},      {u"-1:00"_s, -1},
                     {u"1:2:3:4"_s, -1}, {u"04:"_s, -1}};
    for (const auto &d : durations)
        EXPECT_EQ(durationSeconds(d.text), d.seconds) << qPrintable(d.text);

    EXPECT_EQ(playlistFileName(u"华语经典"_s), u"华语经典.m3u8"_s);
    // Characters that cannot stand in a file name are dropped, so "a/b:c?" becomes "abc" before
    // ".m3u8" is added.
    EXPECT_EQ(playlistFileName(u"a/b:c?"_s), u"abc.m3u8"_s);
    // A title that is empty, blank, made only of dropped characters, or ".." falls back to the
    // default name.
    for (const QString &title : {u""_s, u"  "_s, u"???"_s, u".."_s})
        EXPECT_EQ(playlistFileName(title), u"歌曲列表.m3u8"_s) << qPrintable(title);
}

TEST(PlaylistFile, ExtendedM3uInUtf8)
{
    const QList<PlaylistEntry> entries = {{u"七里香.mp3"_s, u"周杰伦"_s, u"七里香"_s, 299},
                                          {u"无名.flac"_s, u""_s, u"无名"_s, -1},
                                          {u"a\nb.mp3"_s, u"x\ry"_s, u"t"_s, 5}};
    // Each entry is an EXTINF line with its seconds and "singer - title", or the title alone when
    // there is no singer, followed by the file name. A newline or carriage return inside a name
    // becomes a space, so each entry still takes exactly two lines.
    EXPECT_EQ(m3u8Text(entries), QByteArray("#EXTM3U\n#EXTINF:299,周杰伦 - 七里香\n七里香.mp3\n"
                                            "#EXTINF:-1,无名\n无名.flac\n#EXTINF:5,x y - t\na b.mp3\n"));
    // An empty list still gets the header line.
    EXPECT_EQ(m3u8Text({}), QByteArray("#EXTM3U\n"));

    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(u"列表.m3u8"_s);
    ASSERT_TRUE(writePlaylistFile(path, entries));
    EXPECT_EQ(test::readFileBytes(path), m3u8Text(entries));
    // Writing into a folder that does not exist fails.
    EXPECT_FALSE(writePlaylistFile(QDir(dir.path()).filePath(u"missing/列表.m3u8"_s), entries));
}

TEST(PlaylistFile, CommentLikeNamesAndRepeatsAreWrittenSoPlayersFindEachFileOnce)
{
    const QList<PlaylistEntry> entries = {{u"#1 hit.mp3"_s, u"甲"_s, u"#1 hit"_s, 200},
                                          {u"晴天.mp3"_s, u"周杰伦"_s, u"晴天"_s, 269},
                                          {u"晴天.mp3"_s, u"周杰伦"_s, u"晴天"_s, 269},
                                          {u"a - b.flac"_s, u""_s, u"a - b"_s, -1}};
    const QByteArray text = m3u8Text(entries);
    // A file name starting with '#' is written as "./#..." so a reader does not take it for a
    // comment line. The second 晴天 entry is not written at all.
    EXPECT_EQ(text, QByteArray("#EXTM3U\n#EXTINF:200,甲 - #1 hit\n./#1 hit.mp3\n#EXTINF:269,周杰伦 - 晴天\n晴天.mp3\n"
                               "#EXTINF:-1,a - b\na - b.flac\n"));
    // Read back: the file names as written, a singer only where one was written.
    const QList<PlaylistEntry> read = readM3u8Text(text + "loose.mp3\n");
    // Four entries: the three that were written, plus the loose line that has no EXTINF before it.
    ASSERT_EQ(read.size(), 4);
    // The "./" added on writing is taken off again on reading.
    EXPECT_EQ(read[0].fileName, u"#1 hit.mp3"_s);
    EXPECT_EQ(read[0].singer, u"甲"_s);
    EXPECT_EQ(read[1].seconds, 269);
    // Index 2 is the "a - b" entry, because the repeated 晴天 was written only once.
    EXPECT_EQ(read[2].fileName, u"a - b.flac"_s);
    EXPECT_EQ(read[3].fileName, u"loose.mp3"_s);
    // A bare file line without an EXTINF has an unknown length of -1.
    EXPECT_EQ(read[3].seconds, -1);
}

TEST(PlaylistFile, AFullDiskLeavesTheOldPlaylist)
{
    QTemporaryDir dir;
    // A 64 KiB tmpfs mounted on the temporary folder.
    test::SmallDisk disk(dir.path(), 64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "this machine does not let the test mount a small tmpfs";
    const QString path = QDir(dir.path()).filePath(u"列表.m3u8"_s);
    const QList<PlaylistEntry> old = {{u"晴天.mp3"_s, u"周杰伦"_s, u"晴天"_s, 269}};
    ASSERT_TRUE(writePlaylistFile(path, old));
    // The 60 KiB filler leaves far less free space than the 2000 entries below need.
    ASSERT_TRUE(test::writeFileBytes(QDir(dir.path()).filePath(u"filler"_s), QByteArray(60 * 1024, 'f')));
    QList<PlaylistEntry> many;
    for (int i = 0; i < 2000; ++i)
        many.append({u"歌曲 %1.mp3"_s.arg(i), u"歌手"_s, u"歌曲 %1"_s.arg(i), 100});
    EXPECT_FALSE(writePlaylistFile(path, many));
    // The playlist written before the full-disk attempt is unchanged, byte for byte.
    EXPECT_EQ(test::readFileBytes(path), m3u8Text(old));
    // Only the playlist and the filler remain in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary file left
}

} // namespace
} // namespace lyrobin
