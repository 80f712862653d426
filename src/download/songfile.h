#pragma once

#include "download/transfer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <utility>

class QIODevice;

namespace lyrobin {

// The audio containers a song file may hold, recognised by their first bytes.
enum class AudioKind
{
    Unknown,
    Flac,
    Mp3,
    M4a,
    Ape,
    Ogg,
    Wav
};

// The container that `head` (the first bytes of a body) starts with. An ID3v2 tag in
// front is looked past when `head` holds what follows it; a body that is only a tag, or a
// tag over something other than FLAC, counts as MP3.
AudioKind sniffAudio(QByteArrayView head);
// The same for a whole file: it reads past an ID3v2 tag of any size.
AudioKind sniffAudioFile(QIODevice &file);

// ".flac", ".mp3", ".m4a", ".ape", ".ogg", ".wav"; empty for Unknown.
QString audioExtension(AudioKind kind);
// "FLAC", "MP3", "M4A", "APE", "Ogg", "WAV".
QString audioKindName(AudioKind kind);
// The container that a file-name extension (with its dot, any case) promises.
AudioKind audioKindOfExtension(QStringView extension);

// What a body that is not audio seems to be, for the error log: "HTML 页面", "PNG 图片",
// "文本", "空内容" and the like, with its size and its first bytes as text.
QString describeBody(QByteArrayView head, qint64 size);

// The picture written into a song's tags: JPEG bytes and what the FLAC picture block
// records about them.
struct CoverPicture
{
    QByteArray jpeg;
    int width = 0;
    int height = 0;
    int depth = 24;

    bool isEmpty() const { return jpeg.isEmpty(); }
};

// `bytes` as a cover when they are a JPEG picture whose size can be read from its frame
// header; empty otherwise (an error page, a cut-off or other picture).
CoverPicture coverFromJpeg(const QByteArray &bytes);

// What a song's tags say. Empty fields are left out.
struct SongTags
{
    QString title;
    QString artist;
    QString album;
    int track = 0; // 0: no track number
    CoverPicture cover;
    QString lyrics; // written into the file where not empty
    QString albumArtist;
    int trackCount = 0; // the album's tracks; 0: not known
    int disc = 0;       // 0: not known
    QString date;       // "2005-06-26" or "2005"
    QString genre;
    // The site's own id of the song, so that a moved file is known again.
    QString songMid;
    qint64 songNumber = 0;
};

// The names under which a song's id on the site is written: a Vorbis comment or APE item,
// an ID3 TXXX frame's description and an MP4 freeform atom ("----:com.apple.iTunes:" and the
// name).
inline constexpr char SongMidTag[] = "QQMUSIC_SONGMID";
inline constexpr char SongNumberTag[] = "QQMUSIC_SONGID";

// What a song file's tags say of the song it holds, for finding it again.
struct TaggedSong
{
    QString mid;          // the site's song id; empty when the file has none
    qint64 number = 0;    // the site's song number; 0: none
    QString title;
    QString artist;
    QString album;
    int bitrateKbps = 0;  // as the file's headers say
};
TaggedSong readTaggedSong(const QString &path);
// The site's id of the song in the file at `path`, as written there: (mid, number); empty
// and 0 when the file has none or cannot be read.
std::pair<QString, qint64> songIdInFile(const QString &path);

// Writes `tags` into the file at `path`, which holds `kind`. Empty on success, else why
// not (the file is then as it was, or at least still holds its audio).
//   MP3: ID3v2.3 with UTF-16 text frames (TIT2, TPE1, TALB, TPE2, TRCK "n/total", TPOS,
//   TYER, TCON, TXXX for the song's id), an APIC front cover and USLT lyrics (language
//   "zho", no description); other tags removed. Lyrics go into FLAC's LYRICS comment,
//   M4A's ©lyr atom and APE's Lyrics item.
//   FLAC: Vorbis comments (TITLE, ARTIST, ALBUM, ALBUMARTIST, TRACKNUMBER, TRACKTOTAL,
//   DISCNUMBER, DATE, GENRE, the song's id) and a PICTURE block (front cover).
//   M4A: the ©nam, ©ART, ©alb, aART, trkn, disk, ©day, ©gen, covr and freeform atoms.
//   APE: an APEv2 tag (Album Artist, Track "n/total", Disc, Year, Genre), the cover as the
//   binary item "Cover Art (Front)".
//   Ogg, WAV: the text fields through the container's own names, without a picture.
QString writeSongTags(const QString &path, AudioKind kind, const SongTags &tags);

// Why a write failed with the system's error number `error`, in a few words: "磁盘已满",
// "没有写入权限" or "无法写入文件".
QString writeFailureOf(int error);

// Tags the file at `path` through a copy beside it: the copy is tagged, read back and
// checked, and only then takes the file's place. Empty on success; else why not, and the
// file is as it was. An M4A whose boxes are not sound is not handed to the tagger.
QString tagFileChecked(const QString &path, AudioKind kind, const SongTags &tags);

// Whether the tagged file at `path` still holds `kind`, is read by the tagger and carries
// the title it was given (an M4A's boxes sound as well). Empty when so, else what is wrong.
QString checkTaggedFile(const QString &path, AudioKind kind, const SongTags &tags);

// Whether MP4 boxes laid end to end are sound: each inside its parent, at most 12 deep
// and 4096 in all, and each chunk-offset table inside its box. Empty when they are, else
// what is wrong.
QString checkMp4Boxes(QByteArrayView boxes);
// The same for a whole MP4 file: its top-level boxes tile it exactly, and its moov is sound.
QString checkMp4File(QIODevice &file);

// The front of a song's body rewritten with its tags while the body streams in, so that a
// big file is written once: the tags go where they belong (an ID3v2 tag before the MPEG
// frames, the FLAC metadata blocks, an M4A's moov before its mdat) instead of being
// inserted afterwards, which would move every byte behind them.
struct HeadRewrite
{
    bool ready = false;                        // false: the front needs more bytes (or the end of the body)
    qint64 replaced = 0;                       // how many bytes at the start of the body `head` stands for
    QByteArray head;                           // written in their place
    AudioKind taggedKind = AudioKind::Unknown; // the tags are in `head` for this container
    QString error;                             // why the front could not be tagged (it is then unchanged)
};

// The most of a body's front that is held back to be rewritten.
inline constexpr qint64 MaxHeadBytes = 16 * 1024 * 1024;

// Looks at `start`, the body's first bytes so far (`ended`: the whole body), and says
// whether its front is complete yet and what replaces it. A container whose tags are
// not at its front (APE, an M4A with its moov after the mdat), an unknown body and a front
// larger than MaxHeadBytes are left as they are, to be tagged (or refused) at the end.
HeadRewrite rewriteSongHead(QByteArrayView start, bool ended, const SongTags &tags);

// The last step of a song's transfer, run on the complete temporary file.
struct SongFileOutcome
{
    QString savePath;     // where the file goes; empty when it must not be kept
    FailureKind failure = FailureKind::NotAudio; // why, when it must not be kept
    QStringList notices;  // lines for the Notice log
    QStringList errorLog; // entries for the error log
};

// Checks that the temporary file `tempPath` holds audio, chooses where it goes (the
// target path, or the same name with the real extension when the container differs from
// the one `targetPath` promises) and writes `tags` into it when `writeTags` is set. A file
// that is not audio is not kept; the error log then names `address` and what came. A tag
// that cannot be written leaves the audio untagged, with an error-log entry. Tags already
// written into the front (`head`) are not written again.
SongFileOutcome finishSongFile(const QString &tempPath, const QString &targetPath, const QString &address,
                               const SongTags &tags, bool writeTags, const HeadRewrite &head = {});

} // namespace lyrobin
