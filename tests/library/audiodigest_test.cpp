// The digest of a song's audio: the same whatever its tags, another for other audio, and
// files whose structure contradicts itself.
#include "library/audiodigest.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <taglib/fileref.h>
#include <taglib/tag.h>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// Each sample format is copied into a temporary folder, digested, retagged through TagLib and
// saved; the file must then differ on disk yet keep its digest. Afterwards one flipped byte in the
// MP3 must change the digest, and a path with no file must give no digest.
TEST(AudioDigest, TagsWrittenLaterDoNotChangeIt)
{
    QTemporaryDir folder;
    for (const char *name : {"silence.mp3", "silence.flac", "silence.ape", "silence.m4a", "silence.wav"}) {
        SCOPED_TRACE(name);
        const QString path = QDir(folder.path()).filePath(QString::fromUtf8(name));
        const QByteArray original =
            test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/audio/") + QString::fromUtf8(name));
        // TagLib rewrites the copy, so the sample under the tests folder stays as it is for the
        // next run.
        ASSERT_TRUE(test::writeFileBytes(path, original));
        const std::optional<QByteArray> before = audioDigest(path);
        ASSERT_TRUE(before);
        // The digest has the same length, 40 bytes, for each of the five formats.
        EXPECT_EQ(before->size(), 40);
        {
            // The FileRef lives in its own block, so the save is finished and the file released
            // before the digest reads it again.
            TagLib::FileRef file(QFile::encodeName(path).constData());
            ASSERT_FALSE(file.isNull());
            file.tag()->setTitle(TagLib::String("七里香 (tagged again)", TagLib::String::UTF8));
            // The 3000-character comment makes the new tag at least that long, so the retag cannot
            // be a small change in place.
            file.tag()->setComment(TagLib::String(std::string(3000, 'c')));
            ASSERT_TRUE(file.save());
        }
        // This check stops the equality below from passing merely because the save wrote nothing.
        EXPECT_NE(test::readFileBytes(path), original);
        EXPECT_EQ(audioDigest(path), before);
    }
    // Other audio, another digest.
    const QString path = QDir(folder.path()).filePath(u"silence.mp3"_s);
    QByteArray changed = test::readFileBytes(path);
    // XOR with a nonzero value always changes the byte, so the file is sure to differ.
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x55);
    const std::optional<QByteArray> before = audioDigest(path);
    ASSERT_TRUE(test::writeFileBytes(path, changed));
    EXPECT_NE(audioDigest(path), before);
    // A file that is not there yields std::nullopt rather than a digest of nothing.
    EXPECT_EQ(audioDigest(QDir(folder.path()).filePath(u"missing.mp3"_s)), std::nullopt);
}

// Builds an ID3v2 tag from six header bytes, then the size split into four 7-bit groups (shifts
// 21, 14, 7 and 0), then `size` filler bytes. For 300 the size bytes are 0, 0, 2, 44 (2 × 128 +
// 44), and the whole tag is 310 bytes.
QByteArray id3v2(qint64 size)
{
    QByteArray tag("ID3\x03\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.append(char((size >> shift) & 0x7f));
    return tag + QByteArray(size, 't');
}

// Builds a 32-byte APE footer: the eight-byte marker, then four little-endian 32-bit fields with
// `tagSize` second and the top bit of the fourth set when `header` is true, then eight zero bytes.
QByteArray apeFooter(quint32 tagSize, bool header)
{
    QByteArray footer("APETAGEX");
    const auto le = [&footer](quint32 v) {
        for (int i = 0; i < 4; ++i)
            footer.append(char((v >> (8 * i)) & 0xff));
    };
    le(2000);
    le(tagSize);
    le(0);
    le(header ? 0x80000000u : 0);
    footer.append(QByteArray(8, '\0'));
    return footer;
}

// A found span must cover exactly the 5000 audio bytes. In the three-tag MP3, the APE size 72 is
// the 40 item bytes plus the 32-byte footer, and the offset 310 is the ID3v2 tag with its 10-byte
// header.
TEST(AudioSpan, WhereTheAudioLies)
{
    const QByteArray audio(5000, 'a');
    const QByteArray apeItems(40, 'i');
    const struct
    {
        const char *name;
        QByteArray file;
        std::optional<AudioSpan> span;
    } cases[] = {
        {"bare audio", audio, AudioSpan{0, 5000}},
        {"MP3 with all three tags", id3v2(300) + audio + apeItems + apeFooter(72, false) + "TAG" + QByteArray(125, 'x'),
         AudioSpan{310, 5000}},
        {"an APE tag with its header", audio + apeFooter(72, true) + apeItems + apeFooter(72, true),
         AudioSpan{0, 5000}},
        {"FLAC with an ID3v2 tag before it", id3v2(20) + "fLaC" + QByteArray("\x80\x00\x00\x22", 4) + QByteArray(34, 's') + audio,
         AudioSpan{30 + 4 + 4 + 34, 5000}},
        {"M4A", QByteArray("\x00\x00\x00\x10" "ftypM4A \x00\x00\x00\x00", 16) + QByteArray("\x00\x00\x13\x90mdat", 8) + audio,
         AudioSpan{24, 5000}},
        {"WAV", QByteArray("RIFF\x00\x00\x00\x00WAVEfmt \x02\x00\x00\x00xx" "data\x88\x13\x00\x00", 30) + audio,
         AudioSpan{30, 5000}},
        {"an ID3v2 tag longer than the file", id3v2(300).left(100) + audio.left(10), std::nullopt},
        {"an ID3v2 size that is not syncsafe", QByteArray("ID3\x03\x00\x00\x00\x00\x80\x00", 10) + audio, std::nullopt},
        {"a FLAC block past the end", "fLaC" + QByteArray("\x80\xff\xff\xff", 4) + audio, std::nullopt},
        {"FLAC blocks that never end", "fLaC" + QByteArray("\x00\x00\x00\x00", 4), std::nullopt},
        {"an M4A box past the end", QByteArray("\x00\x00\x00\x10" "ftypM4A \x00\x00\x00\x00", 16) + QByteArray("\x7f\x00\x00\x00moov", 8),
         std::nullopt},
        {"an M4A box too small to be one", QByteArray("\x00\x00\x00\x10" "ftypM4A \x00\x00\x00\x00", 16) + QByteArray("\x00\x00\x00\x04moov", 8),
         std::nullopt},
        {"an M4A box of the largest 64-bit size",
         QByteArray("\x00\x00\x00\x10" "ftypM4A \x00\x00\x00\x00", 16) +
             QByteArray("\x00\x00\x00\x01mdat\x7f\xff\xff\xff\xff\xff\xff\xff", 16) + audio,
         std::nullopt},
        {"an M4A without its media", QByteArray("\x00\x00\x00\x10" "ftypM4A \x00\x00\x00\x00", 16), std::nullopt},
        {"an APE tag larger than the file", audio.left(10) + apeFooter(100000, false), std::nullopt},
        {"an APE tag smaller than its footer", audio + apeFooter(8, false), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // QBuffer takes a non-const QByteArray pointer, so the case's bytes are copied first.
        QByteArray bytes = c.file;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const std::optional<AudioSpan> span = audioSpan(buffer, bytes.size());
        EXPECT_EQ(span, c.span);
        if (span && c.span) {
            EXPECT_EQ(bytes.mid(span->offset, span->length), audio);
        }
    }
}

} // namespace
} // namespace lyrobin
