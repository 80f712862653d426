// What a finished song file is: its container checked by its first bytes, its real
// extension, and its tags and cover read back with TagLib.
#include "download/downloadlist.h"
#include "download/songfile.h"
#include "fixtureserver.h"
#include "tagreader.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// Builds a 10-byte ID3v2.3 header: "ID3", version 3.0, no flags, then the tag size as four
// synchsafe bytes of 7 bits each. For example, 100000 becomes 0, 6, 13, 32, because 6·16384 +
// 13·128 + 32 = 100000. The length 6 is passed explicitly because the literal holds NUL bytes.
QByteArray id3Header(quint32 size)
{
    QByteArray h("ID3\x03\x00\x00", 6);
    for (int shift : {21, 14, 7, 0})
        h += char((size >> shift) & 0x7f);
    return h;
}

TEST(SongFile, RecognisesContainersByTheirFirstBytes)
{
    // Only the first bytes decide the kind. An ID3 header is skipped by its size to see what
    // follows, and a tag that runs past the available bytes still counts as MP3. MPEG frame
    // headers with layer bits 00 (ADTS) or the reserved bitrate index 1111 are rejected. A RIFF
    // file must say WAVE, and three bytes are too few to decide anything.
    const struct
    {
        const char *name;
        QByteArray head;
        AudioKind kind;
    } cases[] = {
        {"flac", QByteArrayLiteral("fLaC\0\0\0\x22"), AudioKind::Flac},
        {"mp3 frame", QByteArray::fromHex("fffb9064"), AudioKind::Mp3},
        {"mpeg-2 layer iii", QByteArray::fromHex("fff3a0c4"), AudioKind::Mp3},
        {"id3 then frames", id3Header(4) + "xxxx" + QByteArray::fromHex("fffb9064"), AudioKind::Mp3},
        {"id3 then flac", id3Header(2) + "..fLaC", AudioKind::Flac},
        {"id3 longer than the head", id3Header(100000), AudioKind::Mp3},
        {"m4a", QByteArray::fromHex("00000020") + "ftypM4A ", AudioKind::M4a},
        {"ape", "MAC \x96\x0f", AudioKind::Ape},
        {"ogg", QByteArrayLiteral("OggS\0\x02"), AudioKind::Ogg},
        {"wav", QByteArrayLiteral("RIFF\x24\0\0\0WAVEfmt "), AudioKind::Wav},
        // Look-alikes and what servers send instead of songs.
        {"adts aac (layer 0)", QByteArray::fromHex("fff15080"), AudioKind::Unknown},
        {"reserved bit rate", QByteArray::fromHex("fffbf064"), AudioKind::Unknown},
        {"webp", QByteArrayLiteral("RIFF\x24\0\0\0WEBPVP8 "), AudioKind::Unknown},
        {"html", "<!DOCTYPE html><html><body>403</body></html>", AudioKind::Unknown},
        {"png", "\x89PNG\r\n\x1a\n", AudioKind::Unknown},
        {"json", "{\"code\":-1}", AudioKind::Unknown},
        {"short", "fLa", AudioKind::Unknown},
        {"empty", "", AudioKind::Unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sniffAudio(c.head), c.kind) << c.name;

    // The fixtures, read as files.
    for (const char *ext : {".flac", ".mp3", ".m4a", ".ape", ".ogg", ".wav"}) {
        const QString extension = QString::fromLatin1(ext);
        EXPECT_EQ(sniffAudio(test::silentSong(extension)), audioKindOfExtension(extension)) << ext;
    }
}

TEST(SongFile, SaysWhatABodyThatIsNoSongSeemsToBe)
{
    // The second argument of describeBody is the size it reports, not the length of the head. A
    // byte-order mark and leading spaces are skipped before HTML is recognised, and a newline in
    // plain text is shown as '.'.
    const struct
    {
        QByteArray head;
        QString starts;
    } cases[] = {
        {"\xEF\xBB\xBF  <!DOCTYPE HTML><html><head><title>403 Forbidden</title>", u"HTML 页面 (80 字节): "_s},
        {"\x89PNG\r\n\x1a\n\0\0", u"PNG 图片 (80 字节): "_s},
        {"{\"code\": 404}", u"JSON 文本 (80 字节): {\"code\": 404}"_s},
        {"expired key\n", u"文本 (80 字节): expired key."_s},
        {"\x01\x02\x03", u"未知数据 (80 字节): "_s},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(describeBody(c.head, 80).startsWith(c.starts)) << qPrintable(describeBody(c.head, 80));
    EXPECT_EQ(describeBody({}, 0), u"空内容"_s);
}

// Songs downloaded through the download list from the loopback server.
class SongFileDownload : public testing::Test
{
protected:
    // The error log callback gathers each error line separately from the notices.
    SongFileDownload() : list(folder.path(), [this](const QString &t) { errorLog << t; })
    {
        QObject::connect(&list, &DownloadList::notice, [this](const QString &t) { notices << t; });
        // The cover's size is stated here as 96 × 64. The FLAC check below expects the same values
        // back from the picture block.
        cover.jpeg = test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/audio/cover.jpg"));
        cover.width = 96;
        cover.height = 64;
    }

    // A song whose answer holds `path` on the loopback server in `quality`.
    SongJob song(const QString &title, const QString &path, int quality) const
    {
        // The job fills every tag field that the tests read back.
        SongJob job;
        job.pageTitle = title;
        job.stem = title;
        job.singer = u"周杰伦"_s;
        job.album = u"十一月的 萧邦"_s;
        job.track = 7;
        job.cover = cover;
        job.albumArtist = u"周杰伦"_s;
        job.trackCount = 12;
        job.genre = u"Pop"_s;
        job.source.disc = 2;
        job.source.date = u"2005-11-01"_s;
        job.source.mid = u"0039MnYb0qxYhV"_s;
        job.source.number = 97773;
        job.quality = quality;
        job.answer = SongJob::Answer::Read;
        // Only the address slot for the chosen quality is set, at index quality - 1.
        job.addresses[size_t(quality - 1)] = server.url(path).toString();
        // The extension of the target path follows the quality code.
        job.targetPath = songTargetPath(folder.path(), title, quality);
        return job;
    }

    // Downloads `job` and waits until its batch has ended.
    bool download(const SongJob &job)
    {
        QSignalSpy ended(&list, &DownloadList::batchEnded);
        // If the download is refused at the start, this returns without waiting.
        if (!list.StartSongDownload(job))
            return false;
        return test::waitUntil([&] { return ended.count() > 0; }, 20000);
    }

    TransferState state(const QString &key) const { return list.model()->state(list.model()->rowOf(key)); }

    test::FixtureServer server;
    QTemporaryDir folder;
    QStringList notices;
    QStringList errorLog;
    DownloadList list;
    CoverPicture cover;
};

TEST_F(SongFileDownload, EachFormatArrivesWithItsTagsAndCover)
{
    const QString title = u"夜曲 (Live 版)"_s;
    // Each format in the quality table is downloaded and checked in turn.
    for (const Quality &q : Qualities) {
        if (q.code == 3)
            continue; // the second MP3 quality adds nothing
        SCOPED_TRACE(q.extension.toString().toStdString());
        const QString path = u"/media/song"_s + q.extension.toString();
        // The content type says nothing about the format, so the saved file's kind must come from
        // its bytes.
        server.serveBody(path, test::silentSong(q.extension), "application/octet-stream");
        const SongJob job = song(title, path, q.code);
        ASSERT_TRUE(download(job)) << qPrintable(notices.join(u'\n'));
        ASSERT_EQ(state(job.targetPath), TransferState::Done) << qPrintable(errorLog.join(u'\n'));

        const test::ReadTags tags = test::readTags(job.targetPath);
        EXPECT_TRUE(tags.valid);
        EXPECT_EQ(tags.title, title);
        EXPECT_EQ(tags.artist, u"周杰伦"_s);
        EXPECT_EQ(tags.album, u"十一月的 萧邦"_s);
        EXPECT_EQ(tags.track, 7);
        EXPECT_EQ(tags.cover, cover.jpeg);
        // What media servers group albums by, and the song's id on the site.
        EXPECT_EQ(tags.fields.value(u"ALBUMARTIST"_s), u"周杰伦"_s);
        // FLAC keeps the track total in a field of its own, while the other formats write "7/12"
        // in TRACKNUMBER. The expression accepts both.
        const QString total = tags.fields.value(u"TRACKTOTAL"_s); // FLAC's own field
        EXPECT_EQ(tags.fields.value(u"TRACKNUMBER"_s) + (total.isEmpty() ? QString() : u'/' + total), u"7/12"_s);
        // The disc may be written as "2/N", so only the part before the slash is compared.
        EXPECT_EQ(tags.fields.value(u"DISCNUMBER"_s).section(u'/', 0, 0), u"2"_s);
        EXPECT_EQ(tags.fields.value(u"DATE"_s), u"2005-11-01"_s);
        EXPECT_EQ(tags.fields.value(u"GENRE"_s), u"Pop"_s);
        EXPECT_EQ(songIdInFile(job.targetPath), std::pair(u"0039MnYb0qxYhV"_s, qint64(97773)))
            << qPrintable(QStringList(tags.fields.keys()).join(u' '));
        // The audio is still whole.
        const QString fixture =
            QStringLiteral(LYROBIN_TESTS_DIR "/download/data/audio/silence") + q.extension;
        EXPECT_GT(tags.lengthMs, 900);
        // The tagged file plays exactly as long as the untouched fixture.
        EXPECT_EQ(tags.lengthMs, test::readTags(fixture).lengthMs);
        if (q.extension == u".flac") {
            EXPECT_EQ(tags.coverMime, u"image/jpeg"_s);
            EXPECT_EQ(tags.coverWidth, 96);
            EXPECT_EQ(tags.coverHeight, 64);
            EXPECT_EQ(tags.coverDepth, 24);
        }
        // Still the same kind of audio, with no temporary file left behind.
        EXPECT_EQ(sniffAudio(test::readFileBytes(job.targetPath)), audioKindOfExtension(q.extension));
        // Removing the song first means the empty-folder check below catches only files left
        // behind by the transfer.
        QFile::remove(job.targetPath);
        EXPECT_TRUE(test::allEntries(folder.path()).isEmpty())
            << qPrintable(test::allEntries(folder.path()).join(u' '));
    }
    EXPECT_TRUE(errorLog.isEmpty()) << qPrintable(errorLog.join(u'\n'));
}

// Ogg and WAV are no quality of their own: served under another quality's name they keep
// their real extension and get the text fields (no picture).
TEST_F(SongFileDownload, OggAndWavGetTheirTextTags)
{
    // Both are served under quality 2, whose target path ends in ".mp3".
    for (const QString &extension : {u".ogg"_s, u".wav"_s}) {
        SCOPED_TRACE(extension.toStdString());
        const QString path = u"/media/other"_s + extension;
        server.serveBody(path, test::silentSong(extension), "application/octet-stream");
        const QString title = u"晴天"_s + extension.mid(1);
        const SongJob job = song(title, path, 2);
        ASSERT_TRUE(download(job));
        // The file is expected under the title with its real extension, not the ".mp3" of the
        // target path.
        const QString saved = QDir(folder.path()).filePath(title + extension);
        ASSERT_TRUE(QFileInfo(saved).isFile()) << qPrintable(test::allEntries(folder.path()).join(u' '));
        const test::ReadTags tags = test::readTags(saved);
        EXPECT_EQ(tags.title, title);
        EXPECT_EQ(tags.artist, u"周杰伦"_s);
        EXPECT_EQ(tags.album, u"十一月的 萧邦"_s);
        EXPECT_EQ(tags.track, 7);
        EXPECT_EQ(songIdInFile(saved).first, u"0039MnYb0qxYhV"_s);
        EXPECT_EQ(tags.lengthMs, test::readTags(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/audio/silence") +
                                                extension)
                                     .lengthMs);
        QFile::remove(saved);
    }
    EXPECT_TRUE(errorLog.isEmpty()) << qPrintable(errorLog.join(u'\n'));
}

// Where a FLAC's metadata blocks end and its frames begin.
qsizetype flacFramesAt(const QByteArray &b)
{
    // Skips "fLaC", then walks each metadata block header: one byte whose top bit marks the last
    // block, and a 3-byte big-endian length. For example, a header 00 00 00 22 is a block of 34
    // bytes, so the next position is 4 + 4 + 34 = 42. The walk also stops if the bytes run out.
    qsizetype at = 4;
    for (bool last = false; !last && at + 4 <= b.size();) {
        last = quint8(b[at]) & 0x80;
        at += 4 + ((quint8(b[at + 1]) << 16) | (quint8(b[at + 2]) << 8) | quint8(b[at + 3]));
    }
    return at;
}

// The tags are written into the front while the body streams in, in small pieces: the
// audio behind the front arrives byte for byte, and an M4A's chunk offsets follow its mdat.
TEST_F(SongFileDownload, FrontsAreTaggedWhileTheBodyStreams)
{
    // An MP3 that brings its own ID3v2 tag, a FLAC and an M4A with its moov in front.
    const QByteArray ownTag = [] {
        // An ID3v2.3 tag with a title and a comment, placed in front of the MP3 as the song's own
        // tag.
        TagLib::ID3v2::Tag tag;
        tag.setTitle("old title");
        tag.setComment("kept");
        const TagLib::ByteVector v = tag.render(TagLib::ID3v2::v3);
        return QByteArray(v.data(), v.size());
    }();
    const QByteArray mp3 = ownTag + test::silentSong(u".mp3");
    const QByteArray flac = test::silentSong(u".flac");
    const QByteArray m4a =
        test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/audio/silence-faststart.m4a"));
    ASSERT_FALSE(m4a.isEmpty());
    // Each body is sent slowly in small pieces, so tags are written while the rest is still
    // arriving.
    server.serveSlow(u"/own-tag.mp3"_s, mp3, 700, 2);
    server.serveSlow(u"/s.flac"_s, flac, 700, 2);
    server.serveSlow(u"/fast.m4a"_s, m4a, 300, 2);

    const SongJob mp3Job = song(u"晴天"_s, u"/own-tag.mp3"_s, 2);
    ASSERT_TRUE(download(mp3Job));
    const QByteArray mp3File = test::readFileBytes(mp3Job.targetPath);
    // Only one tag precedes the frames, and the frames are unchanged.
    EXPECT_EQ(test::withoutTags(mp3File), test::silentSong(u".mp3")); // one tag, then the frames
    EXPECT_EQ(test::readTags(mp3Job.targetPath).title, u"晴天"_s);
    TagLib::MPEG::File mpeg(QFile::encodeName(mp3Job.targetPath).constData());
    // The song's own comment survives, while its title is replaced.
    EXPECT_EQ(mpeg.ID3v2Tag()->comment(), TagLib::String("kept"));

    const SongJob flacJob = song(u"稻香"_s, u"/s.flac"_s, 5);
    ASSERT_TRUE(download(flacJob));
    const QByteArray flacFile = test::readFileBytes(flacJob.targetPath);
    // The files are compared from the first frame on, since the metadata blocks grow by the tags
    // and the cover.
    EXPECT_EQ(flacFile.mid(flacFramesAt(flacFile)), flac.mid(flacFramesAt(flac)));
    EXPECT_EQ(test::readTags(flacJob.targetPath).cover, cover.jpeg);

    const SongJob m4aJob = song(u"七里香"_s, u"/fast.m4a"_s, 1);
    ASSERT_TRUE(download(m4aJob));
    const QByteArray m4aFile = test::readFileBytes(m4aJob.targetPath);
    const test::ReadTags m4aTags = test::readTags(m4aJob.targetPath);
    EXPECT_EQ(m4aTags.title, u"七里香"_s);
    EXPECT_EQ(m4aTags.cover, cover.jpeg);
    // A box starts 4 bytes before its type name, at its size field.
    const qsizetype mdat = m4aFile.indexOf("mdat") - 4;
    ASSERT_LT(m4aFile.indexOf("moov"), mdat);
    EXPECT_EQ(m4aFile.mid(mdat), m4a.mid(m4a.indexOf("mdat") - 4));
    const qsizetype stco = m4aFile.indexOf("stco");
    ASSERT_GT(stco, 0);
    // The first stco entry lies 12 bytes past the type name: 4 for the type, then 4 for version
    // and flags, then 4 for the count. It must point to mdat + 8, the first byte after the mdat
    // header, so the offsets are shifted by however much the front grew.
    EXPECT_EQ(qFromBigEndian<quint32>(m4aFile.constData() + stco + 12), quint32(mdat + 8));
    EXPECT_TRUE(errorLog.isEmpty()) << qPrintable(errorLog.join(u'\n'));
}

TEST_F(SongFileDownload, Mp3TagsAreId3v23InUtf16WithNothingElse)
{
    server.serveBody(u"/s.mp3"_s, test::silentSong(u".mp3"), "audio/mpeg");
    const SongJob job = song(u"晴天"_s, u"/s.mp3"_s, 2);
    ASSERT_TRUE(download(job));
    TagLib::MPEG::File file(QFile::encodeName(job.targetPath).constData());
    ASSERT_TRUE(file.hasID3v2Tag());
    // The tag is ID3v2.3, one TIT2 frame in UTF-16, and no ID3v1 or APE tag is added.
    EXPECT_EQ(file.ID3v2Tag()->header()->majorVersion(), 3u);
    const auto titles = file.ID3v2Tag()->frameList("TIT2");
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(static_cast<TagLib::ID3v2::TextIdentificationFrame *>(titles.front())->textEncoding(),
              TagLib::String::UTF16);
    EXPECT_FALSE(file.hasID3v1Tag());
    EXPECT_FALSE(file.hasAPETag());
}

TEST_F(SongFileDownload, ApeCoverIsTheNamedBinaryItem)
{
    server.serveBody(u"/s.ape"_s, test::silentSong(u".ape"), "audio/ape");
    const SongJob job = song(u"晴天"_s, u"/s.ape"_s, 4);
    ASSERT_TRUE(download(job));
    TagLib::APE::File file(QFile::encodeName(job.targetPath).constData());
    ASSERT_NE(file.APETag(), nullptr);
    const auto items = file.APETag()->itemListMap();
    // TagLib's APE item map is looked up by upper-case keys, while each item keeps its key as
    // written.
    for (const char *key : {"TITLE", "ARTIST", "ALBUM", "TRACK"})
        EXPECT_NE(items.find(key), items.end()) << key;
    const auto it = items.find("COVER ART (FRONT)");
    ASSERT_NE(it, items.end());
    EXPECT_EQ(it->second.type(), TagLib::APE::Item::Binary);
    EXPECT_EQ(QString::fromStdString(it->second.key().to8Bit(true)), u"Cover Art (Front)"_s);
    const TagLib::ByteVector value = it->second.binaryData();
    // The binary value is a file name, a NUL byte, then the JPEG bytes.
    EXPECT_EQ(QByteArray(value.data(), value.size()), "cover.jpg" + QByteArray(1, '\0') + cover.jpeg);
}

TEST_F(SongFileDownload, AnErrorPageServedAsTheSongFailsAndLeavesNoFile)
{
    // Each body is served as HTML under a song's address, and none of them is audio.
    const QByteArray page = "<!DOCTYPE html><html><body>链接已过期</body></html>";
    const struct
    {
        QString path;
        QByteArray body;
        QString received;
    } cases[] = {
        {u"/expired.mp3"_s, page, u"HTML 页面"_s},
        {u"/picture.mp3"_s, "\x89PNG\r\n\x1a\n0000", u"PNG 图片"_s},
        {u"/empty.mp3"_s, QByteArray(), u"空内容"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        errorLog.clear();
        server.serveBody(c.path, c.body, "text/html; charset=utf-8");
        // The title is the path without its slash and ".mp3".
        const SongJob job = song(c.path.mid(1).chopped(4), c.path, 2);
        ASSERT_TRUE(download(job));
        EXPECT_EQ(state(job.targetPath), TransferState::Failed);
        // Each case fails as NotAudio, leaves no file, and writes one error line naming the
        // address and what arrived instead.
        EXPECT_EQ(test::failureOf(list, job.targetPath), Failure(FailureKind::NotAudio));
        EXPECT_TRUE(test::allEntries(folder.path()).isEmpty())
            << qPrintable(test::allEntries(folder.path()).join(u' '));
        ASSERT_EQ(errorLog.size(), 1);
        EXPECT_TRUE(errorLog[0].contains(server.url(c.path).toString())) << qPrintable(errorLog[0]);
        EXPECT_TRUE(errorLog[0].contains(c.received)) << qPrintable(errorLog[0]);
    }
    // No "download complete" notice is given for any of these failures.
    EXPECT_FALSE(notices.join(u'\n').contains(u"[系统提示] 下载完成 "_s));
}

TEST_F(SongFileDownload, AFileOfAnotherKindKeepsItsRealExtension)
{
    // FLAC bytes are served under an .mp3 address with an MPEG content type.
    server.serveBody(u"/really-flac.mp3"_s, test::silentSong(u".flac"), "audio/mpeg");
    const SongJob job = song(u"稻香"_s, u"/really-flac.mp3"_s, 2);
    ASSERT_TRUE(download(job));
    const QString real = QDir(folder.path()).filePath(u"稻香.flac"_s);
    EXPECT_EQ(state(job.targetPath), TransferState::Done);
    // savedPath maps the row's key, the requested ".mp3" path, to the file that was actually
    // saved.
    EXPECT_EQ(list.savedPath(job.targetPath), real);
    EXPECT_EQ(test::allEntries(folder.path()), QStringList{u"稻香.flac"_s});
    EXPECT_EQ(test::readTags(real).title, u"稻香"_s);
    EXPECT_TRUE(notices.contains(u"[系统提示] 音质与所选不符: 稻香.mp3 实为 FLAC"_s))
        << qPrintable(notices.join(u'\n'));
    EXPECT_TRUE(notices.contains(u"[系统提示] 下载完成 "_s + real + u", 字节 = "_s +
                                 QString::number(test::silentSong(u".flac").size())));

    // The same song again, in another quality that is FLAC as well: the file it would
    // become is there already and stays as it is.
    notices.clear();
    const QByteArray before = test::readFileBytes(real);
    // Quality 1 gives a different target path, but the body is the same FLAC, so it would become
    // 稻香.flac, which already exists.
    const SongJob again = song(u"稻香"_s, u"/really-flac.mp3"_s, 1);
    ASSERT_TRUE(download(again));
    EXPECT_EQ(state(again.targetPath), TransferState::Failed);
    EXPECT_EQ(test::readFileBytes(real), before);
    EXPECT_EQ(test::allEntries(folder.path()), QStringList{u"稻香.flac"_s});
    EXPECT_TRUE(notices.contains(u"[系统提示] 文件已存在，跳过: 稻香.flac"_s))
        << qPrintable(notices.join(u'\n'));
}

TEST_F(SongFileDownload, WithoutCoverOrWhenTagsCannotBeWrittenTheAudioIsStillSaved)
{
    // No cover: everything else is written.
    server.serveBody(u"/plain.flac"_s, test::silentSong(u".flac"), "audio/flac");
    SongJob plain = song(u"无封面"_s, u"/plain.flac"_s, 5);
    // An empty cover: everything else is still tagged, with no error.
    plain.cover = {};
    ASSERT_TRUE(download(plain));
    const test::ReadTags tags = test::readTags(plain.targetPath);
    EXPECT_EQ(tags.title, u"无封面"_s);
    EXPECT_TRUE(tags.cover.isEmpty());
    EXPECT_TRUE(errorLog.isEmpty());

    // A FLAC signature over something TagLib cannot read: saved as it came, and the error
    // log says why it has no tags.
    const QByteArray broken = test::audioBytes(u".flac", 0, 5000);
    // The body has a FLAC signature but is not readable by TagLib. It is kept as it came, and
    // exactly one error line explains the missing tags.
    server.serveBody(u"/broken.flac"_s, broken, "audio/flac");
    const SongJob job = song(u"坏标签"_s, u"/broken.flac"_s, 5);
    ASSERT_TRUE(download(job));
    EXPECT_EQ(state(job.targetPath), TransferState::Done);
    EXPECT_EQ(test::readFileBytes(job.targetPath), broken);
    // (The check of a lossless file may add that it cannot be decoded.)
    const QStringList tagLines = errorLog.filter(u"无法写入标签"_s);
    ASSERT_EQ(tagLines.size(), 1) << qPrintable(errorLog.join(u'\n'));
    EXPECT_TRUE(tagLines[0].startsWith(u"无法写入标签，文件未加标签: 坏标签.flac"_s))
        << qPrintable(tagLines[0]);

    // Switched off: the body is saved exactly as served.
    list.setWriteTags(false);
    // With tag writing switched off, the saved bytes equal the served bytes.
    server.serveBody(u"/untagged.mp3"_s, test::silentSong(u".mp3"), "audio/mpeg");
    const SongJob untagged = song(u"不加标签"_s, u"/untagged.mp3"_s, 2);
    ASSERT_TRUE(download(untagged));
    EXPECT_EQ(test::readFileBytes(untagged.targetPath), test::silentSong(u".mp3"));
}

TEST_F(SongFileDownload, AnUnwritableTemporaryFileEndsInAClearError)
{
    // Where the temporary folder would go there is a file.
    ASSERT_TRUE(
        test::writeFileBytes(QDir(folder.path()).filePath(Downloader::PartialFolderName.toString()), "x"));
    // The file occupying the partial folder's name makes the temporary file unwritable. The
    // download fails as WriteFailed, that file stays as the folder's only entry, and one error
    // line is logged.
    server.serveBody(u"/s.mp3"_s, test::silentSong(u".mp3"), "audio/mpeg");
    const SongJob job = song(u"晴天"_s, u"/s.mp3"_s, 2);
    ASSERT_TRUE(download(job));
    EXPECT_EQ(state(job.targetPath), TransferState::Failed);
    EXPECT_EQ(test::failureOf(list, job.targetPath), Failure(FailureKind::WriteFailed));
    EXPECT_EQ(test::allEntries(folder.path()), QStringList{Downloader::PartialFolderName.toString()});
    ASSERT_EQ(errorLog.size(), 1);
    EXPECT_TRUE(errorLog[0].startsWith(u"无法写入临时文件 "_s)) << qPrintable(errorLog[0]);
}

} // namespace
} // namespace lyrobin
