#include "download/songjob.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

TEST(SongTargetPath, FolderTitleAndTheQualitysExtension)
{
    const QString folder = u"/music/DEVAZ"_s;
    const struct
    {
        QString title;
        int quality;
        QString path;
    } cases[] = {
        {u"晴天"_s, 1, u"/music/DEVAZ/晴天.m4a"_s},  {u"晴天"_s, 2, u"/music/DEVAZ/晴天.mp3"_s},
        {u"晴天"_s, 3, u"/music/DEVAZ/晴天.mp3"_s},  {u"晴天"_s, 4, u"/music/DEVAZ/晴天.ape"_s},
        {u"晴天"_s, 5, u"/music/DEVAZ/晴天.flac"_s}, {u""_s, 2, u"/music/DEVAZ/.mp3"_s},
        {u"晴天"_s, 0, u"/music/DEVAZ/晴天"_s},      {u"晴天"_s, 6, u"/music/DEVAZ/晴天"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QDir::fromNativeSeparators(songTargetPath(folder, c.title, c.quality)), c.path)
            << c.quality;
}

TEST(SongJob, FromARowAndItsAddress)
{
    const SongRow row = {u"3"_s,      u"?晴:天"_s, u"周杰伦"_s,
                         u"叶惠美"_s, u"04:29"_s,  u"https://y.qq.com/n/yqq/song/001.html"_s};
    SongJob job = songJobFromRow(row);
    EXPECT_EQ(job.songId, u"https://y.qq.com/n/yqq/song/001.html"_s);
    EXPECT_EQ(job.stem, u"晴天"_s);
    EXPECT_EQ(job.singer, u"周杰伦"_s);
    EXPECT_EQ(job.album, u"叶惠美"_s);
    EXPECT_EQ(job.number, u"3"_s);
    EXPECT_EQ(job.answer, SongJob::Answer::Waiting);

    // A single song's page says "Null" for what it does not name: not a singer, not a name.
    const SongRow single = {u"1"_s, u"晴天"_s, u"Null"_s, u"Null"_s, u"04:29"_s, u"001"_s};
    const SongJob alone = songJobFromRow(single, nullptr, u"{歌手} - {歌名} ({专辑})");
    EXPECT_EQ(alone.singer, QString());
    EXPECT_EQ(alone.stem, u"晴天 ()"_s);
    EXPECT_EQ(songJobFromRow(single, nullptr, u"{歌手} - {歌名}").stem, u"晴天"_s);
    EXPECT_TRUE(alone.tags().artist.isEmpty());

    job.addresses = {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s};
    job.quality = 3;
    EXPECT_EQ(job.address(), u""_s); // not read yet: the links are no answer
    job.answer = SongJob::Answer::Read;
    EXPECT_EQ(job.address(), u"c"_s);
    job.quality = 0;
    EXPECT_EQ(job.address(), u""_s);
    job.quality = 5;
    job.answer = SongJob::Answer::NotAnswered;
    EXPECT_EQ(job.address(), u""_s);
}

TEST(TargetExists, FilesFoldersAndDanglingLinks)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    ASSERT_TRUE(d.mkdir(u"folder.mp3"_s));
    QFile file(d.filePath(u"file.mp3"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(d.filePath(u"gone"_s), d.filePath(u"link.mp3"_s)));
    EXPECT_TRUE(targetExists(d.filePath(u"folder.mp3"_s)));
    EXPECT_TRUE(targetExists(d.filePath(u"file.mp3"_s)));
    EXPECT_TRUE(targetExists(d.filePath(u"link.mp3"_s)));
    EXPECT_FALSE(targetExists(d.filePath(u"none.mp3"_s)));
}

TEST(SongJob, FileNamesFollowThePattern)
{
    const struct
    {
        QString pattern;
        QString title, singer, album, number;
        QString stem;
    } cases[] = {
        {u"{歌名}"_s, u"七里香"_s, u"周杰伦"_s, u"七里香"_s, u"3"_s, u"七里香"_s},
        {u"{序号}. {歌手} - {歌名}"_s, u"晴天"_s, u"周杰伦"_s, u"叶惠美"_s, u"3"_s, u"3. 周杰伦 - 晴天"_s},
        {u"{专辑}/{歌名}"_s, u"晴天"_s, u"周杰伦"_s, u"叶惠美"_s, u"3"_s, u"叶惠美晴天"_s},
        // What cannot stand in a file name goes, from the values and from the pattern.
        {u"{歌手}: {歌名}?"_s, u"A/B \"C\""_s, u"x*y"_s, QString(), QString(), u"xy AB C"_s},
        // A value that looks like a placeholder is not replaced again.
        {u"{歌名} {歌手}"_s, u"{歌手}"_s, u"周杰伦"_s, QString(), QString(), u"{歌手} 周杰伦"_s},
        // Nothing left but separators: the title alone.
        {u"{歌手}"_s, u"夜曲"_s, QString(), QString(), QString(), u"夜曲"_s},
        // A field without a value takes its separators along.
        {u"{序号}. {歌手} - {歌名}"_s, u"晴天"_s, QString(), u"叶惠美"_s, u"3"_s, u"3. 晴天"_s},
        {u"{歌名} - {歌手}"_s, u"晴天"_s, QString(), QString(), QString(), u"晴天"_s},
        // Today's names keep their spaces.
        {u"{歌名}"_s, u" 后来 "_s, QString(), QString(), QString(), u" 后来 "_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fileStemFromPattern(c.pattern, c.title, c.singer, c.album, c.number), c.stem)
            << qPrintable(c.pattern);
    }
}

// A pattern with "/" puts songs in folders; no folder comes out empty or as a way up.
TEST(SongJob, FoldersFollowThePattern)
{
    const struct
    {
        QString pattern;
        QString singer, album, list;
        QString subfolder, stem;
    } cases[] = {
        {u"{歌名}"_s, u"周杰伦"_s, u"叶惠美"_s, u"榜"_s, QString(), u"晴天"_s},
        {u"{歌手}/{专辑}/{序号} {歌名}"_s, u"周杰伦"_s, u"叶惠美"_s, QString(), u"周杰伦/叶惠美"_s, u"3 晴天"_s},
        {u"{列表}/{歌名}"_s, u"周杰伦"_s, QString(), u"华语经典"_s, u"华语经典"_s, u"晴天"_s},
        // What is missing takes a word, never an empty folder.
        {u"{歌手}/{专辑}/{序号} {歌名}"_s, QString(), QString(), QString(), u"未知歌手/未知专辑"_s, u"3 晴天"_s},
        {u"{列表}/{歌名}"_s, QString(), QString(), QString(), u"未知列表"_s, u"晴天"_s},
        // Values cannot climb out or add folders of their own.
        {u"{歌手}/{歌名}"_s, u".."_s, QString(), QString(), u"未知歌手"_s, u"晴天"_s},
        {u"{专辑}/{歌名}"_s, QString(), u"AC/DC"_s, QString(), u"ACDC"_s, u"晴天"_s},
        {u"{专辑} - {歌手}/{歌名}"_s, u"周杰伦"_s, QString(), QString(), u"周杰伦"_s, u"晴天"_s},
        // Empty parts between slashes are no folders.
        {u"//{歌手}//{歌名}"_s, u"周杰伦"_s, QString(), QString(), u"周杰伦"_s, u"晴天"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern.toStdString() + " " + c.singer.toStdString() + " " + c.album.toStdString());
        const SongPlace place = songPlaceFromPattern(c.pattern, u"晴天"_s, c.singer, c.album, u"3"_s, c.list);
        EXPECT_EQ(place.subfolder, c.subfolder);
        EXPECT_EQ(place.stem, c.stem);
        EXPECT_TRUE(isSafeSubfolder(place.subfolder));
    }
    for (const QString &bad : {u".."_s, u"a/../b"_s, u"/a"_s, u"a//b"_s, u"a/."_s, u"a/b:c"_s})
        EXPECT_FALSE(isSafeSubfolder(bad)) << qPrintable(bad);
}

} // namespace
} // namespace lyrobin

namespace lyrobin {
namespace {

TEST(SongJobFiles, ASongIsKeptOnlyWhenItsFileIsAudioAndFoundUnderAnyExtension)
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    ASSERT_TRUE(test::writeFileBytes(dir.filePath(u"晴天.flac"_s), test::silentSong(u".flac"))); // real extension
    ASSERT_TRUE(test::writeFileBytes(dir.filePath(u"空.mp3"_s), {}));
    ASSERT_TRUE(test::writeFileBytes(dir.filePath(u"网页.mp3"_s), "<html></html>"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"目录.mp3"_s)));
    ASSERT_TRUE(QFile::link(dir.filePath(u"晴天.flac"_s), dir.filePath(u"链接.mp3"_s)));
    const struct
    {
        QString stem;
        bool kept; // under ".mp3"
        QString found;
    } cases[] = {
        {u"晴天"_s, false, u"晴天.flac"_s}, {u"空"_s, false, {}},   {u"网页"_s, false, {}},
        {u"目录"_s, false, {}},             {u"链接"_s, false, {}}, {u"没有"_s, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.stem));
        EXPECT_EQ(isKeptSong(dir.filePath(c.stem + u".mp3"_s)), c.kept);
        EXPECT_EQ(existingSongFile(folder.path(), c.stem), c.found);
    }
    EXPECT_TRUE(isKeptSong(dir.filePath(u"晴天.flac"_s)));

    // A bad file moves aside, and again beside an earlier one.
    ASSERT_TRUE(moveAside(dir.filePath(u"空.mp3"_s)));
    ASSERT_TRUE(test::writeFileBytes(dir.filePath(u"空.mp3"_s), {}));
    ASSERT_TRUE(moveAside(dir.filePath(u"空.mp3"_s)));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(u"空.mp3.bad"_s)));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(u"空.mp3.bad.2"_s)));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"空.mp3"_s)));
}

} // namespace
} // namespace lyrobin
