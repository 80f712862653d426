#pragma once

// A digest of a song file's audio with its tags left out: the same song keeps its digest when
// its tags are rewritten, moved or renamed.

#include <optional>
#include <QByteArray>
#include <QString>

class QIODevice;

namespace lyrobin {

// Where the audio of a song file lies: the bytes from `offset`, `length` of them.
struct AudioSpan
{
    qint64 offset = 0;
    qint64 length = 0;

    bool operator==(const AudioSpan &) const = default;
};

// The audio of the file in `device` (of `size` bytes), judged by its content: MP3 without its
// ID3v2 tag in front and its ID3v1 and APE tags behind, FLAC from its first frame (the
// metadata blocks, and an ID3v2 tag some put before them, left out), APE without its tags,
// M4A the `mdat` box's content, WAV the `data` chunk's; anything else whole. Nothing for a
// file whose structure contradicts itself (a tag longer than the file, a box without end).
std::optional<AudioSpan> audioSpan(QIODevice &device, qint64 size);

// The SHA-1 of the audio of the file at `path` in lower-case hex; nothing when it cannot be
// read.
std::optional<QByteArray> audioDigest(const QString &path);

} // namespace lyrobin
