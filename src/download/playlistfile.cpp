#include "download/playlistfile.h"

#include "download/resolver.h"

#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

QString oneLine(QString text)
{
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
        seconds = seconds * 60 + value;
    }
    return seconds;
}

QString playlistFileName(const QString &listTitle)
{
    QString stem = listTitle.trimmed();
    SafeFileName(stem);
    if (stem.trimmed().isEmpty() || stem == u"."_s || stem == u".."_s)
        stem = u"歌曲列表"_s;
    return stem + u".m3u8"_s;
}

QByteArray m3u8Text(const QList<PlaylistEntry> &entries)
{
    QByteArray text = "#EXTM3U\n";
    for (const PlaylistEntry &entry : entries) {
        const QString shown = entry.singer.isEmpty() ? entry.title : entry.singer + u" - "_s + entry.title;
        text += "#EXTINF:" + QByteArray::number(entry.seconds < 0 ? -1 : entry.seconds) + ',' +
                oneLine(shown).toUtf8() + '\n' + oneLine(entry.fileName).toUtf8() + '\n';
    }
    return text;
}

bool writePlaylistFile(const QString &path, const QList<PlaylistEntry> &entries)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = m3u8Text(entries);
    return file.write(text) == text.size() && file.commit();
}

} // namespace lyrobin
