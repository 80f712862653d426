// The audio of a song file found between its tags, and its digest.

#include "library/audiodigest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

namespace lyrobin {

namespace {

// An offset below zero or a failed seek gives an empty array, so each caller's check for fewer
// bytes than it asked for also covers a bad position; near the end of the file the read simply
// returns fewer bytes.
QByteArray readAt(QIODevice &device, qint64 offset, qint64 length)
{
    if (offset < 0 || !device.seek(offset))
        return {};
    return device.read(length);
}

// Callers must hold at least four bytes from `at`; each checks the block's size before calling.
quint32 bigEndian32(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

quint32 littleEndian32(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// Past an ID3v2 tag at `begin`, if there is one; false for a tag that cannot be.
bool skipId3v2(QIODevice &device, qint64 size, qint64 &begin)
{
    // A header shorter than ten bytes, or one not starting with "ID3", means there is no tag:
    // `begin` stays put and the caller goes on.
    const QByteArray header = readAt(device, begin, 10);
    if (header.size() < 10 || !header.startsWith("ID3"))
        return true;
    qint64 length = 0;
    // The tag's length is four bytes of seven bits each, most significant first: bytes 0, 0, 2, 1
    // give 2 × 128 + 1 = 257 bytes after the ten-byte header.
    for (int i = 6; i < 10; ++i) {
        const auto byte = quint8(header[i]);
        if (byte & 0x80)
            return false; // not a syncsafe figure
        length = (length << 7) | byte;
    }
    // Flag 0x10 of byte 5 announces a ten-byte footer after the tag, which is skipped as well.
    const bool footer = quint8(header[5]) & 0x10;
    begin += 10 + length + (footer ? 10 : 0);
    return begin <= size;
}

std::optional<AudioSpan> flacFrames(QIODevice &device, qint64 size, qint64 begin)
{
    // Past the four-byte "fLaC" mark, each metadata block has a four-byte header: its top bit
    // marks the last block, and its low 24 bits give the length of the data that follows.
    qint64 at = begin + 4;
    for (;;) {
        const QByteArray block = readAt(device, at, 4);
        if (block.size() < 4)
            return std::nullopt;
        const bool last = quint8(block[0]) & 0x80;
        // A header of 0x84 00 00 22 is the last block with 34 bytes of data, so `at` moves 38
        // bytes on.
        at += 4 + (bigEndian32(block, 0) & 0xffffff);
        if (at > size)
            return std::nullopt;
        if (last)
            return AudioSpan{at, size - at};
    }
}

std::optional<AudioSpan> mp4Media(QIODevice &device, qint64 size)
{
    // Each top-level box opens with a 32-bit big-endian size and a four-byte type; sixteen bytes
    // are read so that a 64-bit size is already at hand.
    for (qint64 at = 0; at + 8 <= size;) {
        const QByteArray header = readAt(device, at, 16);
        if (header.size() < 8)
            return std::nullopt;
        qint64 boxSize = bigEndian32(header, 0);
        qint64 headerSize = 8;
        if (boxSize == 1) { // a 64-bit size follows the type
            if (header.size() < 16)
                return std::nullopt;
            boxSize = qint64(qFromBigEndian<quint64>(header.constData() + 8) & 0x7fffffffffffffffULL);
            headerSize = 16;
        } else if (boxSize == 0) { // to the end of the file
            boxSize = size - at;
        }
        // This check also keeps the walk moving, since every accepted box is at least as long as
        // its header (8 bytes or more); only the first `mdat` box is taken.
        if (boxSize < headerSize || boxSize > size - at)
            return std::nullopt;
        if (header.mid(4, 4) == "mdat")
            return AudioSpan{at + headerSize, boxSize - headerSize};
        at += boxSize;
    }
    return std::nullopt;
}

std::optional<AudioSpan> waveData(QIODevice &device, qint64 size)
{
    // Chunks begin after the twelve-byte RIFF header, each with a four-byte id and a little-endian
    // 32-bit length; no `data` chunk before the end gives nothing.
    for (qint64 at = 12; at + 8 <= size;) {
        const QByteArray header = readAt(device, at, 8);
        if (header.size() < 8)
            return std::nullopt;
        const qint64 length = littleEndian32(header, 4);
        if (header.startsWith("data"))
            return AudioSpan{at + 8, std::min(length, size - at - 8)};
        // Chunks are padded to an even length: a chunk with 5 bytes of data takes 8 + 5 + 1 = 14
        // bytes.
        at += 8 + length + (length & 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<AudioSpan> audioSpan(QIODevice &device, qint64 size)
{
    qint64 begin = 0;
    if (!skipId3v2(device, size, begin))
        return std::nullopt;
    const QByteArray head = readAt(device, begin, 12);
    if (head.startsWith("fLaC"))
        return flacFrames(device, size, begin);
    // MP4 and WAV are recognised only at byte 0; with an ID3v2 tag in front they fall through to
    // the tag trimming below.
    if (begin == 0 && head.mid(4, 4) == "ftyp")
        return mp4Media(device, size);
    if (begin == 0 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE")
        return waveData(device, size);
    // MP3, APE and the rest: the tags behind the audio, in any order.
    qint64 end = size;
    // Tags are peeled off the end one at a time, and each removal starts the loop again, so ID3v1
    // (the last 128 bytes, opening "TAG") and APE footers may be stacked in any order.
    for (;;) {
        if (end - begin >= 128 && readAt(device, end - 128, 3) == "TAG") {
            end -= 128;
            continue;
        }
        const QByteArray footer = end - begin >= 32 ? readAt(device, end - 32, 32) : QByteArray();
        if (footer.size() == 32 && footer.startsWith("APETAGEX")) {
            const qint64 tagSize = littleEndian32(footer, 12); // the items and this footer
            // The size at byte 12 counts the items and the footer; bit 31 of the flags at byte 20
            // says a 32-byte header precedes the items. A size of 100 with a header moves `end`
            // back 132 bytes.
            const bool header = littleEndian32(footer, 20) & 0x80000000u;
            if (tagSize < 32)
                return std::nullopt;
            end -= tagSize + (header ? 32 : 0);
            if (end < begin)
                return std::nullopt;
            continue;
        }
        break;
    }
    return AudioSpan{begin, end - begin};
}

std::optional<QByteArray> audioDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A span that cannot be reached by seeking gives nothing.
    const std::optional<AudioSpan> span = audioSpan(file, file.size());
    if (!span || !file.seek(span->offset))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    constexpr qint64 Block = 1 << 20;
    QByteArray block(Block, Qt::Uninitialized);
    // Reads run in blocks of 1 MiB, so memory stays bounded; a read that stops short of the span's
    // end gives nothing rather than a digest of part of the audio.
    for (qint64 left = span->length; left > 0;) {
        const qint64 got = file.read(block.data(), std::min(left, Block));
        if (got <= 0)
            return std::nullopt;
        hash.addData(QByteArrayView(block.constData(), got));
        left -= got;
    }
    return hash.result().toHex();
}

} // namespace lyrobin
