/*
 * Turns playlist entries into extended M3U text and back, and writes that text to disk in one
 * piece. writePlaylistFile builds the text with m3u8Text, fills a temporary file beside the target
 * and renames it over the target only once every write, the mode change, the flush and the close
 * succeed. readM3u8Text reads back what m3u8Text writes.
 */
#include "download/playlistfile.h"

#include "download/resolver.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <QFile>
#include <QSet>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

QString oneLine(QString text)
{
    // A line break left in a name or caption would start a new playlist line and be read as
    // another entry.
    for (QChar &c : text) {
        if (c == u'\r' || c == u'\n')
            c = u' ';
    }
    return text;
}

} // namespace

int durationSeconds(const QString &text)
{
    const QStringList parts = text.trimmed().split(u':');
    if (parts.size() < 2 || parts.size() > 3)
        return -1;
    int seconds = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const int value = parts.at(i).toInt(&ok);
        if (!ok || value < 0 || parts.at(i).isEmpty() || (i > 0 && value >= 60))
            return -1;
        // Each part shifts the total by 60: "1:02:03" gives (1·60+2)·60+3 = 3723. Only the first
        // part may reach 60, so "75:00" gives 4500.
        seconds = seconds * 60 + value;
    }
    return seconds;
}

QString playlistFileName(const QString &listTitle)
{
    QString stem = listTitle.trimmed();
    SafeFileName(stem);
    // "." and ".." would name the folder itself or its parent.
    if (stem.trimmed().isEmpty() || stem == u"."_s || stem == u".."_s)
        stem = u"歌曲列表"_s;
    return stem + u".m3u8"_s;
}

QByteArray m3u8Text(const QList<PlaylistEntry> &entries)
{
    QByteArray text = "#EXTM3U\n";
    QSet<QString> listed;
    for (const PlaylistEntry &entry : entries) {
        QString file = oneLine(entry.fileName);
        // Compared after line breaks become spaces, so two names that differ only there are listed
        // once.
        if (listed.contains(file))
            continue;
        listed.insert(file);
        if (file.startsWith(u'#'))
            file.prepend(u"./"_s);
        const QString shown = entry.singer.isEmpty() ? entry.title : entry.singer + u" - "_s + entry.title;
        text += "#EXTINF:" + QByteArray::number(entry.seconds < 0 ? -1 : entry.seconds) + ',' +
                oneLine(shown).toUtf8() + '\n' + file.toUtf8() + '\n';
    }
    return text;
}

QList<PlaylistEntry> readM3u8Text(const QByteArray &text)
{
    QList<PlaylistEntry> entries;
    PlaylistEntry next;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.startsWith("#EXTINF:")) {
            const qsizetype comma = line.indexOf(',');
            bool ok = false;
            // Eight is the length of "#EXTINF:": for "#EXTINF:187,A - B" the comma is at 11 and
            // mid(8, 3) is "187".
            next.seconds = line.mid(8, comma < 0 ? -1 : comma - 8).toInt(&ok);
            if (!ok)
                next.seconds = -1;
            const QString shown = comma < 0 ? QString() : QString::fromUtf8(line.mid(comma + 1));
            const qsizetype dash = shown.indexOf(u" - "_s);
            next.singer = dash < 0 ? QString() : shown.left(dash);
            next.title = dash < 0 ? shown : shown.mid(dash + 3);
            continue;
        }
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        next.fileName = QString::fromUtf8(line.startsWith("./") ? line.mid(2) : line);
        // Resetting `next` ties an "#EXTINF" line only to the file line that follows it.
        entries.append(std::exchange(next, PlaylistEntry()));
    }
    return entries;
}

bool writePlaylistFile(const QString &path, const QList<PlaylistEntry> &entries)
{
    const QByteArray text = m3u8Text(entries);
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    // mkostemp fills in the XXXXXX; the file sits beside the target, so the rename stays within
    // one file system.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = true;
    for (qsizetype done = 0; written && done < text.size();) {
        const ssize_t put = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        written = put > 0;
        done += put > 0 ? put : 0;
    }
    // mkostemp creates the file with mode 0600.
    written = written && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // The descriptor is closed even after a failed write.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

} // namespace lyrobin
