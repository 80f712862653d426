// A song's lyrics: read from the site's answer, merged with their translation, written
// beside the song in UTF-8 or GBK, and into the song's own tags.
#include "download/lyrics.h"
#include "download/songfile.h"
#include "tagreader.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// GBK bytes back to text, through iconv as a reader of the file would.
QString fromGbk(const QByteArray &gbk)
{
    // The output buffer allows three bytes for each input byte, which is enough because a GBK
    // character of one or two bytes never becomes more than three UTF-8 bytes.
    iconv_t cd = iconv_open("UTF-8", "GBK");
    QByteArray out(gbk.size() * 3 + 4, '\0');
    char *in = const_cast<char *>(gbk.constData());
    size_t inLeft = size_t(gbk.size());
    char *to = out.data();
    size_t toLeft = size_t(out.size());
    // iconv returns size_t(-1) on failure. The descriptor is closed before that result is checked,
    // so it is released in either case.
    const size_t done = iconv(cd, &in, &inLeft, &to, &toLeft);
    iconv_close(cd);
    EXPECT_NE(done, size_t(-1));
    // Only the converted bytes are kept, because toLeft counts the unused tail of the buffer. For
    // example, a 10-byte buffer with 3 bytes left yields 7 bytes of text.
    return QString::fromUtf8(out.constData(), out.size() - qsizetype(toLeft));
}

// Each case passes raw bytes to readSiteLyrics. A leading byte-order mark is dropped. Bytes that
// are not UTF-8, contain a zero byte, or exceed the size limit are refused with empty text.
TEST(Lyrics, TheSitesBytesAreTakenOnlyAsText)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        QString text; // empty: refused
    } cases[] = {
        {"lrc", "[00:01.00]晴天\n", u"[00:01.00]晴天\n"_s},
        {"a byte-order mark", "\xEF\xBB\xBF[00:01.00]x", u"[00:01.00]x"_s},
        {"not UTF-8", "[00:01.00]\xC7\xE7\xCC\xEC", {}},
        {"a zero byte", QByteArray("[00:01.00]a\0b", 13), {}},
        {"too large", QByteArray(MaxLyricsBytes + 1, 'a'), {}},
    };
    for (const auto &c : cases) {
        const SiteLyrics read = readSiteLyrics(c.bytes);
        EXPECT_EQ(read.text, c.text) << c.name;
        // An error is expected exactly when the expected text is empty, so an accepted text never
        // carries an error and a refusal always does.
        EXPECT_EQ(read.error.isEmpty(), !c.text.isEmpty()) << c.name;
    }
    // The limit is inclusive: exactly MaxLyricsBytes bytes are accepted and kept whole, while one
    // byte more is refused.
    EXPECT_EQ(readSiteLyrics(QByteArray(MaxLyricsBytes, 'a')).text.size(), MaxLyricsBytes);
}

TEST(Lyrics, TranslatedLinesFollowTheirOriginal)
{
    // The original lyric contains a header tag, an empty timed line, one time used twice and an
    // untagged line, so each kind of line passes through the merge.
    const QString lyric = u"[ti:Yesterday]\n[00:01.00]Yesterday\n[00:05.50]All my troubles\n[00:09.00]\n"
                          u"[00:12.00]Now it looks\n[00:12.00]Now it looks\nno tag"_s;
    const struct
    {
        const char *name;
        QString translation;
        QString merged;
    } cases[] = {
        {"none", {}, lyric},
        {"each line",
         u"[00:01.00]昨天\n[00:05.50]我所有的烦恼\n[00:12.00]如今看来"_s,
         u"[ti:Yesterday]\n[00:01.00]Yesterday\n[00:01.00]昨天\n[00:05.50]All my troubles\n[00:05.50]我所有的烦恼\n"
         u"[00:09.00]\n[00:12.00]Now it looks\n[00:12.00]如今看来\n[00:12.00]Now it looks\nno tag"_s},
        // The site writes "//" for a line it did not translate; a tag of no line is dropped.
        {"gaps", u"[00:01.00]//\r\n[00:05.50]烦恼\r\n[00:07.00]孤行\n[00:09.00]"_s,
         u"[ti:Yesterday]\n[00:01.00]Yesterday\n[00:05.50]All my troubles\n[00:05.50]烦恼\n[00:09.00]\n"
         u"[00:12.00]Now it looks\n[00:12.00]Now it looks\nno tag"_s},
        // Tags out of order and malformed ones are the site's text, kept as they came.
        {"malformed", u"[0:1]x\n[00:05.50\n[ab:cd]y"_s, lyric},
    };
    // In "each line", the 00:12.00 translation lands only after the first of the two lines with
    // that time. In "gaps", the "//" line, the untranslated 00:09.00 line and the 00:07.00 tag
    // with no original are all left out. The CRLF endings of the translation do not reach the
    // result.
    for (const auto &c : cases)
        EXPECT_EQ(withTranslation(lyric, c.translation), c.merged) << c.name;
}

TEST(Lyrics, FileNameFollowsTheSavedSong)
{
    const struct
    {
        QString song;
        QString text;
        QString file;
    } cases[] = {
        {u"/m/DEVAZ/晴天.mp3"_s, u"[00:01.00]晴天"_s, u"/m/DEVAZ/晴天.lrc"_s},
        {u"/m/DEVAZ/Mr. Big.flac"_s, u"[ti:x]\n\n[1:02.3]y"_s, u"/m/DEVAZ/Mr. Big.lrc"_s},
        {u"/m/DEVAZ/晴天.m4a"_s, u"晴天\n故事的小黄花"_s, u"/m/DEVAZ/晴天.txt"_s},
        {u"/m/DEVAZ/晴天.m4a"_s, u"[ti:晴天]\n故事的小黄花"_s, u"/m/DEVAZ/晴天.txt"_s},
    };
    // Separators are normalised so the expected forward-slash paths also match where native paths
    // use backslashes.
    for (const auto &c : cases)
        EXPECT_EQ(QDir::fromNativeSeparators(lyricsFilePath(c.song, c.text)), c.file) << qPrintable(c.song);
}

TEST(Lyrics, WrittenBesideTheSongInUtf8OrGbk)
{
    QTemporaryDir folder;
    const QString song = folder.filePath(u"晴天.mp3"_s);
    const QString text = u"[00:01.00]故事的小黄花\r\n[00:05.00]从出生那年就飘着\n\n"_s;
    bool lossy = true;
    ASSERT_EQ(writeLyricsFile(song, text, LyricsEncoding::Utf8, &lossy), QString());
    // CRLF becomes LF, the trailing blank line is dropped and exactly one final newline is kept.
    EXPECT_EQ(test::readFileBytes(folder.filePath(u"晴天.lrc"_s)),
              u"[00:01.00]故事的小黄花\n[00:05.00]从出生那年就飘着\n"_s.toUtf8()); // no byte-order mark

    const QString other = folder.filePath(u"稻香.flac"_s);
    lossy = false;
    // The emoji has no GBK form, so it is read back as "?" and lossy is set. The rest survives,
    // and a final newline is added even though the input had none.
    ASSERT_EQ(writeLyricsFile(other, u"[00:01.00]稻香 🌾 Café"_s, LyricsEncoding::Gbk, &lossy), QString());
    EXPECT_EQ(fromGbk(test::readFileBytes(folder.filePath(u"稻香.lrc"_s))), u"[00:01.00]稻香 ? Café\n"_s);
    EXPECT_TRUE(lossy);
    lossy = false;
    // encodeLyrics performs the same conversion in memory and leaves lossy false when every
    // character can be encoded.
    EXPECT_EQ(encodeLyrics(u"[00:01.00]稻香", LyricsEncoding::Gbk, &lossy), QByteArray("[00:01.00]\xB5\xBE\xCF\xE3\n"));
    EXPECT_FALSE(lossy);

    // A lyrics file or link already there is kept, and nothing is written through a link.
    bool kept = false;
    ASSERT_TRUE(test::writeFileBytes(folder.filePath(u"夜曲.lrc"_s), "mine"));
    // An existing lyrics file is not overwritten. The call still succeeds with an empty message
    // and reports the file through kept.
    EXPECT_EQ(writeLyricsFile(folder.filePath(u"夜曲.mp3"_s), u"[00:01.00]x"_s, LyricsEncoding::Utf8, nullptr, &kept),
              QString());
    EXPECT_TRUE(kept);
    EXPECT_EQ(test::readFileBytes(folder.filePath(u"夜曲.lrc"_s)), "mine");
    const QString outside = folder.filePath(u"outside.txt"_s);
    // The link points at a file that does not exist yet, so writing through it would create that
    // file.
    ASSERT_TRUE(QFile::link(outside, folder.filePath(u"七里香.lrc"_s)));
    EXPECT_EQ(writeLyricsFile(folder.filePath(u"七里香.mp3"_s), u"[00:01.00]x"_s, LyricsEncoding::Utf8, nullptr,
                              &kept),
              QString());
    EXPECT_TRUE(kept);
    // The dangling link counts as kept, and its target is never created.
    EXPECT_FALSE(QFileInfo::exists(outside));
    // A folder that cannot be written says why.
    EXPECT_FALSE(writeLyricsFile(folder.filePath(u"gone/x.mp3"_s), u"[00:01.00]x"_s, LyricsEncoding::Utf8).isEmpty());
}

TEST(Lyrics, EmbeddedInEveryKindOfSong)
{
    QTemporaryDir folder;
    const QString lyrics = u"[00:01.00]故事的小黄花\n[00:05.00]从出生那年就飘着"_s;
    for (const QStringView extension : {u".mp3", u".flac", u".m4a", u".ape", u".ogg"}) {
        SCOPED_TRACE(extension.toString().toStdString());
        // Each song is a silent file for its extension. Its kind is sniffed from the file's bytes
        // and then passed to writeSongTags.
        const QString path = folder.filePath(u"song"_s + extension);
        ASSERT_TRUE(test::writeFileBytes(path, test::silentSong(extension)));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const AudioKind kind = sniffAudioFile(file);
        file.close();
        SongTags tags;
        tags.title = u"晴天"_s;
        tags.lyrics = lyrics;
        ASSERT_EQ(writeSongTags(path, kind, tags), QString());
        const test::ReadTags read = test::readTags(path);
        EXPECT_EQ(read.title, u"晴天"_s);
        EXPECT_EQ(read.lyrics, lyrics);
        // Only for MP3 must the embedded lyrics also carry the language code "zho".
        if (kind == AudioKind::Mp3) {
            EXPECT_EQ(read.lyricsLanguage, u"zho"_s);
        }
    }
}

} // namespace
} // namespace lyrobin
