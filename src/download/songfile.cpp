#include "download/songfile.h"

#include <cerrno>
#include <cstdio>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>
#include <QIODevice>
#include <QTemporaryFile>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

constexpr qsizetype Id3HeaderBytes = 10;
// How far past an ID3v2 tag an MPEG frame is looked for (some files pad after the tag).
constexpr qsizetype FrameSearchBytes = 4096;

bool startsWith(QByteArrayView bytes, QByteArrayView prefix, qsizetype at = 0)
{
    return bytes.size() >= at + prefix.size() && bytes.sliced(at, prefix.size()) == prefix;
}

// An MPEG audio frame header: the sync bits and no reserved version, layer, bit rate or
// sample rate. (ADTS AAC has layer 0, which is reserved for MPEG audio, so it is not taken
// for MP3.)
bool isMpegFrame(QByteArrayView b, qsizetype at)
{
    if (b.size() < at + 4)
        return false;
    const auto byte = [&](qsizetype i) {
        return quint8(b[at + i]);
    };
    if (byte(0) != 0xFF || (byte(1) & 0xE0) != 0xE0)
        return false;
    const int version = (byte(1) >> 3) & 3;
    const int layer = (byte(1) >> 1) & 3;
    const int bitrate = byte(2) >> 4;
    const int sampleRate = (byte(2) >> 2) & 3;
    return version != 1 && layer != 0 && bitrate != 15 && sampleRate != 3;
}

// The size of an ID3v2 tag that `b` starts with (header, body and footer), or 0.
qint64 id3v2Size(QByteArrayView b)
{
    if (!startsWith(b, "ID3") || b.size() < Id3HeaderBytes)
        return 0;
    qint64 size = 0;
    for (int i = 6; i < 10; ++i) {
        const quint8 v = quint8(b[i]);
        if (v & 0x80)
            return 0; // not a syncsafe number: not a tag
        size = (size << 7) | v;
    }
    const bool footer = quint8(b[5]) & 0x10;
    return Id3HeaderBytes + size + (footer ? Id3HeaderBytes : 0);
}

AudioKind sniffBare(QByteArrayView b)
{
    if (startsWith(b, "fLaC"))
        return AudioKind::Flac;
    if (startsWith(b, "ftyp", 4))
        return AudioKind::M4a;
    if (startsWith(b, "MAC "))
        return AudioKind::Ape;
    if (startsWith(b, "OggS"))
        return AudioKind::Ogg;
    if (startsWith(b, "RIFF") && startsWith(b, "WAVE", 8))
        return AudioKind::Wav;
    if (isMpegFrame(b, 0))
        return AudioKind::Mp3;
    return AudioKind::Unknown;
}

// What follows an ID3v2 tag: FLAC when it says so, else MP3.
AudioKind afterTag(QByteArrayView rest)
{
    return startsWith(rest, "fLaC") ? AudioKind::Flac : AudioKind::Mp3;
}

bool looksLikeText(QByteArrayView b)
{
    for (char c : b) {
        const auto u = quint8(c);
        if (u < 0x20 && c != '\n' && c != '\r' && c != '\t')
            return false;
    }
    return true;
}

} // namespace

AudioKind sniffAudio(QByteArrayView head)
{
    if (const qint64 tag = id3v2Size(head)) {
        if (tag >= head.size())
            return AudioKind::Mp3;
        return afterTag(head.sliced(tag));
    }
    return sniffBare(head);
}

AudioKind sniffAudioFile(QIODevice &file)
{
    if (!file.seek(0))
        return AudioKind::Unknown;
    const QByteArray head = file.read(64);
    const qint64 tag = id3v2Size(head);
    if (tag == 0)
        return sniffBare(head);
    // A tag with nothing after it is no song.
    if (!file.seek(tag))
        return AudioKind::Unknown;
    const QByteArray rest = file.read(FrameSearchBytes);
    if (startsWith(rest, "fLaC"))
        return AudioKind::Flac;
    for (qsizetype at = 0; at + 4 <= rest.size(); ++at) {
        if (isMpegFrame(rest, at))
            return AudioKind::Mp3;
    }
    return AudioKind::Unknown;
}

QString audioExtension(AudioKind kind)
{
    switch (kind) {
    case AudioKind::Flac:
        return u".flac"_s;
    case AudioKind::Mp3:
        return u".mp3"_s;
    case AudioKind::M4a:
        return u".m4a"_s;
    case AudioKind::Ape:
        return u".ape"_s;
    case AudioKind::Ogg:
        return u".ogg"_s;
    case AudioKind::Wav:
        return u".wav"_s;
    case AudioKind::Unknown:
        break;
    }
    return {};
}

QString audioKindName(AudioKind kind)
{
    switch (kind) {
    case AudioKind::Flac:
        return u"FLAC"_s;
    case AudioKind::Mp3:
        return u"MP3"_s;
    case AudioKind::M4a:
        return u"M4A"_s;
    case AudioKind::Ape:
        return u"APE"_s;
    case AudioKind::Ogg:
        return u"Ogg"_s;
    case AudioKind::Wav:
        return u"WAV"_s;
    case AudioKind::Unknown:
        break;
    }
    return {};
}

AudioKind audioKindOfExtension(QStringView extension)
{
    for (AudioKind kind :
         {AudioKind::Flac, AudioKind::Mp3, AudioKind::M4a, AudioKind::Ape, AudioKind::Ogg, AudioKind::Wav}) {
        if (extension.compare(audioExtension(kind), Qt::CaseInsensitive) == 0)
            return kind;
    }
    if (extension.compare(u".mp4", Qt::CaseInsensitive) == 0)
        return AudioKind::M4a;
    return AudioKind::Unknown;
}

CoverPicture coverFromJpeg(const QByteArray &bytes)
{
    const auto byte = [&bytes](qsizetype i) { return quint8(bytes.at(i)); };
    const qsizetype n = bytes.size();
    if (n < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return {};
    // Segment by segment to the frame header (SOF0..SOF15 but DHT, JPG and DAC).
    for (qsizetype at = 2; at + 4 <= n;) {
        if (byte(at) != 0xFF)
            return {};
        const quint8 marker = byte(at + 1);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const int length = (byte(at + 2) << 8) | byte(at + 3);
        if (length < 2)
            return {};
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8 || at + 4 + 6 > n)
                return {};
            CoverPicture cover;
            cover.height = (byte(at + 5) << 8) | byte(at + 6);
            cover.width = (byte(at + 7) << 8) | byte(at + 8);
            cover.depth = byte(at + 4) * byte(at + 9);
            if (cover.width == 0 || cover.height == 0)
                return {};
            cover.jpeg = bytes;
            return cover;
        }
        if (marker == 0xD9 || marker == 0xDA) // the end, or image data before any frame header
            return {};
        at += 2 + length;
    }
    return {};
}

QString describeBody(QByteArrayView head, qint64 size)
{
    if (size == 0)
        return u"空内容"_s;
    QByteArrayView text = head;
    if (startsWith(text, "\xEF\xBB\xBF"))
        text = text.sliced(3);
    while (!text.isEmpty() && QChar::isSpace(uchar(text.front())))
        text = text.sliced(1);
    const QByteArray lower = text.first(std::min<qsizetype>(text.size(), 512)).toByteArray().toLower();
    QString kind;
    if (startsWith(head, "\x89PNG"))
        kind = u"PNG 图片"_s;
    else if (startsWith(head, "\xFF\xD8\xFF"))
        kind = u"JPEG 图片"_s;
    else if (startsWith(head, "GIF8"))
        kind = u"GIF 图片"_s;
    else if (startsWith(head, "RIFF") && startsWith(head, "WEBP", 8))
        kind = u"WebP 图片"_s;
    else if (lower.startsWith("<!doctype html") || lower.startsWith("<html") || lower.contains("<body") ||
             lower.contains("<head"))
        kind = u"HTML 页面"_s;
    else if (lower.startsWith("<?xml") || lower.startsWith('<'))
        kind = u"XML 或 HTML 文本"_s;
    else if (lower.startsWith('{') || lower.startsWith('['))
        kind = u"JSON 文本"_s;
    else if (looksLikeText(head.first(std::min<qsizetype>(head.size(), 512))))
        kind = u"文本"_s;
    else
        kind = u"未知数据"_s;
    // The first bytes as text, one line, so the log shows what the server said.
    QString start = QString::fromUtf8(head.first(std::min<qsizetype>(head.size(), 80)));
    for (QChar &c : start) {
        if (c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter)
            c = u'.';
    }
    return kind + u" ("_s + QString::number(size) + u" 字节): "_s + start;
}

namespace {

// Bytes past the front that go along when the front is tagged: the tagger sees the start of
// the audio (MPEG frames, say) and leaves them alone.
constexpr qsizetype SampleBytes = 4096;

struct Front
{
    enum
    {
        NeedMore,
        None, // nothing to rewrite
        Found
    } state = None;
    qint64 size = 0;       // the bytes of the front
    QByteArray sampleTail; // stands after the front in the tagger's copy
};

// Copies `from` to a new file `to`; empty on success, else why not in a few words.
QString copyFile(const QString &from, const QString &to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return u"无法读取文件"_s;
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return writeFailureOf(error);
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    QString failure;
    for (;;) {
        const ssize_t got = ::read(in, block.data(), size_t(block.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = u"无法读取文件"_s;
            break;
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got && failure.isEmpty();) {
            const ssize_t put = ::write(out, block.constData() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                failure = writeFailureOf(put < 0 ? errno : ENOSPC);
            else
                done += put;
        }
        if (!failure.isEmpty())
            break;
    }
    ::close(in);
    if (::close(out) != 0 && failure.isEmpty())
        failure = writeFailureOf(errno);
    return failure;
}

// MP4 boxes that hold other boxes, and how many bytes of their own come before them: those
// the tagger walks into, and a few more.
qint64 childrenOffset(QByteArrayView type)
{
    static const char *const plain[] = {"moov", "trak", "mdia", "minf", "stbl", "udta", "ilst", "edts",
                                        "dinf", "moof", "traf", "mvex", "tref"};
    for (const char *name : plain) {
        if (type == QByteArrayView(name, 4))
            return 0;
    }
    if (type == "meta")
        return 4; // version and flags
    if (type == "stsd")
        return 8; // version and flags, then the count of the sample entries that follow
    return -1;
}

struct BoxWalk
{
    int boxes = 0;
    QString error;
};

// Checks the boxes laid end to end in `b`, the children of a box of type `parent` (empty
// at the top): each inside its parent, no deeper than MaxBoxDepth, no more than MaxBoxes in
// all, and a chunk-offset table only in a sample table ("stbl"), no longer than its box. (The
// tagger moves every chunk-offset table it finds; one elsewhere has kept it busy for ever.)
bool walkBoxes(QByteArrayView b, int depth, BoxWalk &walk, QByteArrayView parent = {})
{
    constexpr int MaxBoxDepth = 12;
    constexpr int MaxBoxes = 4096;
    qint64 at = 0;
    while (at < b.size()) {
        if (++walk.boxes > MaxBoxes) {
            walk.error = u"MP4 的盒子太多"_s;
            return false;
        }
        if (at + 8 > b.size()) {
            walk.error = u"MP4 的盒子越界"_s;
            return false;
        }
        qint64 size = qFromBigEndian<quint32>(b.data() + at);
        qint64 header = 8;
        if (size == 1) {
            if (at + 16 > b.size()) {
                walk.error = u"MP4 的盒子越界"_s;
                return false;
            }
            size = qint64(qFromBigEndian<quint64>(b.data() + at + 8));
            header = 16;
        } else if (size == 0) {
            size = b.size() - at; // to the end of its parent
        }
        if (size < header || size > b.size() - at) {
            walk.error = u"MP4 的盒子越界"_s;
            return false;
        }
        const QByteArrayView type = b.sliced(at + 4, 4);
        const QByteArrayView content = b.sliced(at + header, size - header);
        if (type == "stco" || type == "co64") {
            if (parent != "stbl") {
                walk.error = u"MP4 的块偏移表不在 stbl 里"_s;
                return false;
            }
            // Version and flags, a count, then the count's entries of 4 or 8 bytes.
            const qint64 entry = type == "stco" ? 4 : 8;
            if (content.size() < 8 ||
                qint64(qFromBigEndian<quint32>(content.data() + 4)) > (content.size() - 8) / entry) {
                walk.error = u"MP4 的块偏移表越界"_s;
                return false;
            }
        }
        qint64 offset = childrenOffset(type);
        // A meta box written without its version and flags (as the tagger also reads it).
        if (type == "meta" && content.size() >= 8) {
            const QByteArrayView first = content.sliced(4, 4);
            if (first == "hdlr" || first == "ilst" || first == "mhdr" || first == "ctry" || first == "lang")
                offset = 0;
        }
        if (offset >= 0) {
            if (depth >= MaxBoxDepth) {
                walk.error = u"MP4 的盒子嵌套太深"_s;
                return false;
            }
            if (offset > content.size()) {
                walk.error = u"MP4 的盒子越界"_s;
                return false;
            }
            if (!walkBoxes(content.sliced(offset), depth + 1, walk, type))
                return false;
        }
        at += size;
    }
    return true;
}

// Where the front of an MP3, a FLAC or a fast-start M4A ends.
Front findFront(QByteArrayView b, bool ended, AudioKind &kind)
{
    Front front;
    const auto needMore = [&] {
        front.state = ended ? Front::None : Front::NeedMore;
        return front;
    };
    if (b.size() < 12 && !ended)
        return needMore();
    if (startsWith(b, "ID3") || isMpegFrame(b, 0)) {
        kind = AudioKind::Mp3;
        front.size = id3v2Size(b);
        if (startsWith(b, "ID3") && b.size() < Id3HeaderBytes)
            return needMore();
    } else if (startsWith(b, "fLaC")) {
        kind = AudioKind::Flac;
        qint64 at = 4;
        for (;;) {
            if (at + 4 > b.size())
                return at + 4 > MaxHeadBytes ? front : needMore();
            const auto byte = [&](qint64 i) {
                return quint8(b[i]);
            };
            const bool last = byte(at) & 0x80;
            at += 4 + ((qint64(byte(at + 1)) << 16) | (byte(at + 2) << 8) | byte(at + 3));
            if (at > MaxHeadBytes)
                return front;
            if (last)
                break;
        }
        front.size = at;
    } else if (startsWith(b, "ftyp", 4)) {
        kind = AudioKind::M4a;
        qint64 at = 0;
        bool moov = false;
        for (;;) {
            if (at + 16 > b.size())
                return at + 16 > MaxHeadBytes ? front : needMore();
            qint64 size = qFromBigEndian<quint32>(b.data() + at);
            const QByteArrayView type = b.sliced(at + 4, 4);
            if (size == 1)
                size = qint64(qFromBigEndian<quint64>(b.data() + at + 8));
            if (type == "mdat") {
                if (!moov)
                    return front; // the moov comes last: tagged at the end, where it is cheap
                break;
            }
            if (size < 8 || at + size > MaxHeadBytes)
                return front;
            moov = moov || type == "moov";
            at += size;
        }
        front.size = at;
        // The tagger's copy ends in an empty mdat, so it sees the atoms as they will lie.
        front.sampleTail = QByteArray::fromHex("00000008") + "mdat";
        front.state = Front::Found;
        return front;
    } else {
        return front;
    }
    // MP3 and FLAC: some of what follows the front goes along.
    if (front.size > MaxHeadBytes)
        return front;
    if (b.size() < front.size + SampleBytes && !ended)
        return needMore();
    if (front.size > b.size())
        return front; // a body that ends inside its own tag
    front.sampleTail =
        b.sliced(front.size, std::min<qint64>(SampleBytes, b.size() - front.size)).toByteArray();
    front.state = Front::Found;
    return front;
}

} // namespace

QString writeFailureOf(int error)
{
    return failureReason({writeFailureKind(error)});
}

QString checkMp4Boxes(QByteArrayView boxes)
{
    BoxWalk walk;
    walkBoxes(boxes, 0, walk);
    return walk.error;
}

QString checkMp4File(QIODevice &file)
{
    // The top-level boxes must tile the file; the moov is read and walked whole.
    const qint64 fileSize = file.size();
    qint64 at = 0;
    int boxes = 0;
    while (at < fileSize) {
        if (++boxes > 4096 || !file.seek(at))
            return u"MP4 的盒子太多"_s;
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            return u"MP4 的盒子越界"_s;
        qint64 size = qFromBigEndian<quint32>(header.constData());
        if (size == 1 && header.size() == 16)
            size = qint64(qFromBigEndian<quint64>(header.constData() + 8));
        else if (size == 0)
            size = fileSize - at;
        if (size < 8 || size > fileSize - at)
            return u"MP4 的盒子越界"_s;
        if (header.sliced(4, 4) == "moov") {
            if (size > MaxHeadBytes)
                return u"MP4 的 moov 太大"_s;
            file.seek(at);
            const QByteArray moov = file.read(size);
            if (moov.size() != size)
                return u"MP4 的盒子越界"_s;
            if (const QString error = checkMp4Boxes(moov); !error.isEmpty())
                return error;
        }
        at += size;
    }
    return {};
}

HeadRewrite rewriteSongHead(QByteArrayView start, bool ended, const SongTags &tags)
{
    HeadRewrite rewrite;
    AudioKind kind = AudioKind::Unknown;
    const Front front = findFront(start, ended, kind);
    if (front.state == Front::NeedMore)
        return rewrite;
    rewrite.ready = true;
    if (front.state == Front::None)
        return rewrite;
    // A front from outside is looked over before the tagger trusts its offsets and counts.
    if (kind == AudioKind::M4a) {
        if (const QString error = checkMp4Boxes(start.first(front.size)); !error.isEmpty()) {
            rewrite.error = error;
            return rewrite;
        }
    }

    // The tagger works on a small copy: the front and the sample behind it.
    QTemporaryFile copy;
    if (!copy.open()) {
        rewrite.error = u"无法写入临时文件: "_s + copy.errorString();
        return rewrite;
    }
    if (copy.write(start.first(front.size).data(), front.size) != front.size ||
        copy.write(front.sampleTail) != front.sampleTail.size() || !copy.flush()) {
        rewrite.error = u"无法写入临时文件: "_s + copy.errorString();
        return rewrite;
    }
    copy.close();
    const QString failure = writeSongTags(copy.fileName(), kind, tags);
    if (!failure.isEmpty()) {
        rewrite.error = failure;
        return rewrite;
    }
    if (!copy.open()) {
        rewrite.error = u"无法读取临时文件: "_s + copy.errorString();
        return rewrite;
    }
    const QByteArray tagged = copy.readAll();
    // What followed the front must have stayed as it was, or the front cannot be cut off.
    if (!tagged.endsWith(front.sampleTail)) {
        rewrite.error = u"标签改动了音频数据"_s;
        return rewrite;
    }
    if (kind == AudioKind::M4a) {
        if (const QString error = checkMp4Boxes(tagged); !error.isEmpty()) {
            rewrite.error = u"标签写得不完整: "_s + error;
            return rewrite;
        }
    }
    rewrite.replaced = front.size;
    rewrite.head = tagged.chopped(front.sampleTail.size());
    rewrite.taggedKind = kind;
    return rewrite;
}

QString tagFileChecked(const QString &path, AudioKind kind, const SongTags &tags)
{
    QFile original(path);
    if (!original.open(QIODevice::ReadOnly))
        return u"无法读取文件: "_s + original.errorString();
    if (kind == AudioKind::M4a) {
        if (const QString error = checkMp4File(original); !error.isEmpty())
            return error;
    }
    const qint64 size = original.size();
    original.close();
    // The tagger works on a copy; the file is replaced only by a copy found whole.
    const QString copyPath = path + u".tagging"_s;
    QFile::remove(copyPath);
    const auto giveUp = [&](const QString &why) {
        QFile::remove(copyPath);
        return why;
    };
    if (const QString failure = copyFile(path, copyPath); !failure.isEmpty())
        return giveUp(failure);
    if (QFileInfo(copyPath).size() != size)
        return giveUp(u"无法写入文件"_s);
    if (const QString failure = writeSongTags(copyPath, kind, tags); !failure.isEmpty())
        return giveUp(failure);
    if (const QString error = checkTaggedFile(copyPath, kind, tags); !error.isEmpty())
        return giveUp(u"标签写得不完整: "_s + error);
    if (::rename(QFile::encodeName(copyPath).constData(), QFile::encodeName(path).constData()) != 0)
        return giveUp(writeFailureOf(errno));
    return {};
}

SongFileOutcome finishSongFile(const QString &tempPath, const QString &targetPath, const QString &address,
                               const SongTags &tags, bool writeTags, const HeadRewrite &head)
{
    SongFileOutcome outcome;
    QFile file(tempPath);
    if (!file.open(QIODevice::ReadOnly)) {
        outcome.failure = FailureKind::TempUnreadable;
        outcome.errorLog.append(u"无法读取临时文件 "_s + tempPath + u": "_s + file.errorString());
        return outcome;
    }
    const AudioKind kind = sniffAudioFile(file);
    if (kind == AudioKind::Unknown) {
        file.seek(0);
        const QByteArray head = file.read(512);
        outcome.failure = FailureKind::NotAudio;
        outcome.errorLog.append(u"文件不是音频: "_s + address + u" 收到 "_s +
                                describeBody(head, file.size()));
        return outcome;
    }
    file.close();

    const QFileInfo target(targetPath);
    const QString promised = target.suffix().isEmpty() ? QString() : u'.' + target.suffix();
    outcome.savePath = targetPath;
    const AudioKind expected = audioKindOfExtension(promised);
    if (expected != kind) {
        const QString stem = promised.isEmpty() ? targetPath : targetPath.chopped(promised.size());
        outcome.savePath = stem + audioExtension(kind);
        outcome.notices.append(u"[系统提示] 音质与所选不符: "_s + target.fileName() + u" 实为 "_s +
                               audioKindName(kind));
    }
    if (writeTags && head.taggedKind != kind) {
        const QString failure = head.error.isEmpty() ? tagFileChecked(tempPath, kind, tags) : head.error;
        if (!failure.isEmpty())
            outcome.errorLog.append(u"无法写入标签，文件未加标签: "_s +
                                    QFileInfo(outcome.savePath).fileName() + u": "_s + failure);
    }
    return outcome;
}

} // namespace lyrobin
