#pragma once

#include <QList>
#include <QString>

namespace lyrobin {

// One song of a playlist file: the file's name beside the playlist and what a player shows.
struct PlaylistEntry
{
    QString fileName;
    QString singer;
    QString title;
    int seconds = -1; // -1 when unknown
};

// "mm:ss" (or "h:mm:ss") as seconds; -1 for anything else.
int durationSeconds(const QString &text);

// The playlist's file name: the list title through SafeFileName ("歌曲列表" when that leaves
// nothing) and ".m3u8".
QString playlistFileName(const QString &listTitle);

// An extended M3U playlist in UTF-8: "#EXTM3U", then per entry "#EXTINF:<seconds>,<singer> -
// <title>" and the file name, lines ended by LF. Line breaks inside the texts become spaces;
// a file name starting with "#" (which every player reads as a comment) is written as
// "./#..."; a file is listed once, where it first comes.
QByteArray m3u8Text(const QList<PlaylistEntry> &entries);

// The entries of a playlist as m3u8Text writes it (an entry without "#EXTINF" has only
// its file name; "./" in front of a name goes).
QList<PlaylistEntry> readM3u8Text(const QByteArray &text);

// Writes the playlist to `path` in one piece: a temporary file beside it, every write and
// the flush to disk checked, then renamed over it, so a failure (a full disk) leaves the
// old playlist as it was. False when it cannot.
bool writePlaylistFile(const QString &path, const QList<PlaylistEntry> &entries);

} // namespace lyrobin
