/*
 * Reads, merges, names, encodes and writes song lyrics. readSiteLyrics checks the site's bytes and
 * decodes them as UTF-8. withTranslation puts each translated line after the original line whose
 * time tag has the same text, with tags found by timeTagLength. lyricsFilePath chooses .lrc or
 * .txt by whether any line is timed. writeLyricsFile creates the file only when none exists,
 * encodes through encodeLyrics (GBK by iconv when asked), and deletes a partly written file when
 * writing fails.
 */
#include "download/lyrics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// The length of a time tag at the start of `line` ("[mm:ss]", "[mm:ss.xx]", "[mm:ss:xx]"),
// or 0.
qsizetype timeTagLength(QStringView line)
{
    if (line.size() < 7 || line.at(0) != u'[')
        return 0;
    qsizetype i = 1;
    // Consumes ASCII digits from i, at most 8, and succeeds when at least `least` were read; i
    // stays after them, so each call continues where the last one stopped. The < 128 check keeps
    // out digits of other scripts, which isDigit would accept.
    const auto digits = [&](qsizetype least) {
        const qsizetype from = i;
        while (i < line.size() && i - from < 8 && line.at(i).isDigit() && line.at(i).unicode() < 128)
            ++i;
        return i - from >= least;
    };
    // Minutes: at least one digit, then ':'.
    if (!digits(1) || i >= line.size() || line.at(i) != u':')
        return 0;
    ++i;
    // Seconds: at least two digits.
    if (!digits(2))
        return 0;
    // An optional fraction after '.' or ':' needs at least one digit: "[01:02.03]" ends with ']'
    // at index 9 and returns 10.
    if (i < line.size() && (line.at(i) == u'.' || line.at(i) == u':')) {
        ++i;
        if (!digits(1))
            return 0;
    }
    // Anything other than ']' right after the digits, as in "[01:02x", means no tag.
    return i < line.size() && line.at(i) == u']' ? i + 1 : 0;
}

QList<QStringView> linesOf(QStringView text)
{
    // Splitting on '\n' and dropping one trailing '\r' handles both line ends; a lone '\r' does
    // not break a line.
    QList<QStringView> lines = text.split(u'\n');
    for (QStringView &line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    return lines;
}

// One UTF-8 character's length from its first byte (1 for a byte that starts none).
int utf8Length(unsigned char lead)
{
    // Lead bytes from 0xF0 start 4-byte sequences, 0xE0..0xEF 3 and 0xC0..0xDF 2; ASCII and
    // continuation bytes give 1, so a skip always moves forward.
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

QByteArray toGbk(const QByteArray &utf8, bool *lossy)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    // Without a GBK converter the result is empty and `lossy` is left untouched.
    if (cd == iconv_t(-1))
        return {};
    // GBK takes at most two bytes for a character that takes at least one in UTF-8, so twice the
    // input plus a margin always fits.
    QByteArray out(utf8.size() * 2 + 16, Qt::Uninitialized);
    char *in = const_cast<char *>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char *to = out.data();
    size_t toLeft = size_t(out.size());
    while (inLeft > 0) {
        // A return other than -1 means the rest converted, which ends the loop.
        if (iconv(cd, &in, &inLeft, &to, &toLeft) != size_t(-1))
            break;
        // EILSEQ marks an invalid or unconvertible sequence and EINVAL an incomplete one at the
        // end; either way the UTF-8 character at `in` is skipped and one '?' is written in its
        // place.
        if (errno == EILSEQ || errno == EINVAL) {
            // A character GBK cannot hold.
            const size_t skip = std::min(size_t(utf8Length(static_cast<unsigned char>(*in))), inLeft);
            in += skip;
            inLeft -= skip;
            if (toLeft == 0)
                break;
            *to++ = '?';
            --toLeft;
            if (lossy)
                *lossy = true;
        } else {
            break; // E2BIG cannot happen: two bytes out for every byte in is enough
        }
    }
    iconv_close(cd);
    // toLeft is the unused tail of the buffer; cutting it leaves exactly the bytes written.
    out.truncate(out.size() - qsizetype(toLeft));
    return out;
}

} // namespace

SiteLyrics readSiteLyrics(QByteArrayView bytes)
{
    SiteLyrics lyrics;
    // The size is checked before decoding, so an oversized reply is never decoded.
    if (bytes.size() > MaxLyricsBytes) {
        lyrics.error = u"歌词太大 (%1 字节)"_s.arg(bytes.size());
        return lyrics;
    }
    // A zero byte is valid UTF-8, so it is rejected separately.
    if (bytes.contains('\0')) {
        lyrics.error = u"歌词不是文字"_s;
        return lyrics;
    }
    // Stateless decoding treats the bytes as one whole text: a sequence cut off at the end counts
    // as an error instead of waiting for more.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        lyrics.error = u"歌词不是 UTF-8 文字"_s;
        return lyrics;
    }
    // A leading byte order mark is dropped, so the first line's tag starts at index 0.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    lyrics.text = text;
    return lyrics;
}

bool hasTimeTags(QStringView text)
{
    for (QStringView line : linesOf(text)) {
        // Trimmed, so here a tag after leading spaces also counts; withTranslation needs the tag
        // at the very start of the line.
        if (timeTagLength(line.trimmed()) > 0)
            return true;
    }
    return false;
}

QString withTranslation(const QString &lyric, const QString &translation)
{
    // The translated lines by their time tag, in the order they came.
    QHash<QStringView, QList<QStringView>> translated;
    // Tags are matched as exact text: "[01:02.03]" and "[1:02.03]" are different keys.
    const QList<QStringView> translationLines = linesOf(translation);
    for (QStringView line : translationLines) {
        const qsizetype tag = timeTagLength(line);
        const QStringView words = tag > 0 ? line.sliced(tag).trimmed() : QStringView();
        // Lines without a tag, with only a tag, or with the placeholder "//" are left out.
        if (tag > 0 && !words.isEmpty() && words != u"//")
            translated[line.first(tag)].append(line);
    }
    if (translated.isEmpty())
        return lyric;
    QStringList merged;
    for (QStringView line : linesOf(lyric)) {
        merged.append(line.toString());
        const qsizetype tag = timeTagLength(line);
        // Each translated line once, after the first original line with its tag.
        const auto it = tag > 0 ? translated.find(line.first(tag)) : translated.end();
        // Untimed original lines, and tags with no translation, are copied alone.
        if (it == translated.end())
            continue;
        for (QStringView t : std::as_const(*it))
            merged.append(t.toString());
        // Erasing the entry means a later original line with the same tag gets no second copy.
        translated.erase(it);
    }
    return merged.join(u'\n');
}

QString lyricsFilePath(const QString &songPath, QStringView text)
{
    const QFileInfo song(songPath);
    // For "a.b.flac" completeSuffix is "b.flac", but only "flac" and its dot are cut, leaving the
    // stem "a.b"; a name without a dot is kept whole.
    const QString stem = song.completeSuffix().isEmpty()
                             ? song.fileName()
                             : song.fileName().chopped(song.suffix().size() + 1);
    return song.dir().filePath(stem + (hasTimeTags(text) ? u".lrc"_s : u".txt"_s));
}

QByteArray encodeLyrics(QStringView text, LyricsEncoding encoding, bool *lossy)
{
    QString normal;
    normal.reserve(text.size() + 1);
    const QList<QStringView> lines = linesOf(text);
    // Every line, the last included, ends in '\n', so "a", CRLF, "b" becomes "a\nb\n"; trailing
    // empty lines then collapse to one break, so "a\n\n\n" becomes "a\n" and an empty text becomes
    // "\n".
    for (QStringView line : lines) {
        normal += line;
        normal += u'\n';
    }
    // No empty lines at the end beyond the one line break.
    while (normal.endsWith(u"\n\n"))
        normal.chop(1);
    const QByteArray utf8 = normal.toUtf8();
    return encoding == LyricsEncoding::Gbk ? toGbk(utf8, lossy) : utf8;
}

QString writeLyricsFile(const QString &songPath, const QString &text, LyricsEncoding encoding, bool *lossy,
                        bool *kept)
{
    if (kept)
        *kept = false;
    const QString path = lyricsFilePath(songPath, text);
    const QByteArray name = QFile::encodeName(path);
    // Made here, never opened through a link, never over a file that is there.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // O_EXCL with O_CREAT fails even on a dangling link, so nothing already under the name is
    // replaced.
    if (fd < 0) {
        // The expected case of a file already there: it is reported through `kept`, with no error
        // text.
        if (errno == EEXIST) {
            if (kept)
                *kept = true;
            return {};
        }
        return QString::fromLocal8Bit(strerror(errno));
    }
    const QByteArray bytes = encodeLyrics(text, encoding, lossy);
    qsizetype written = 0;
    int error = 0;
    // write may take fewer bytes than asked, so it loops; EINTR retries, and a write of zero bytes
    // is treated as no space left.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += n;
    }
    // close can report a delayed write error; it is kept only when the loop had none.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(name.constData()); // no half a file under the name
        return QString::fromLocal8Bit(strerror(error));
    }
    return {};
}

} // namespace lyrobin
