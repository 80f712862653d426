/*
 * Turns one Song table row into a SongJob, renders its naming pattern into a subfolder and a file
 * stem, and reads the chosen or a lower quality's address from the resolver's answer.
 * songJobFromRow calls songPlaceFromPattern, which splits the pattern on '/' and passes each part
 * through renderPattern. tags() later merges the site's answer with the table's cells. The
 * remaining helpers check files on disk: isKeptSong sniffs the first bytes for audio,
 * existingSongFile tries each extension in turn, and moveAside renames a broken file out of the
 * way.
 */
#include "download/songjob.h"

#include "parse/linkclass.h"

#include "common/commonservices.h"
#include "parse/songtablemodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace lyrobin {

QString SongJob::address() const
{
    // Quality codes start at 1, so quality 3 reads addresses[2]; an unread answer or a code
    // qualityByCode does not know gives an empty address.
    if (answer != Answer::Read || !qualityByCode(quality))
        return {};
    return addresses[size_t(quality - 1)];
}

SongTags SongJob::tags() const
{
    // A non-empty value from the site wins; otherwise the table cell is used, with the page's
    // placeholder "Null" turned into an empty string.
    const auto known = [](const QString &site, const QString &cell) {
        if (!site.isEmpty())
            return site;
        return cell == u"Null" ? QString() : cell;
    };
    SongTags tags;
    tags.title = known(source.title, pageTitle);
    tags.artist = known(source.singers, singer);
    tags.album = known(source.album, album);
    // Zero here means the site gave no number, so the table's value is kept.
    tags.track = source.track > 0 ? source.track : track;
    tags.cover = cover;
    tags.albumArtist = albumArtist;
    tags.trackCount = trackCount;
    tags.disc = source.disc;
    tags.date = source.date;
    tags.genre = source.genre.isEmpty() ? genre : source.genre;
    // The pair taken from the song's link fills the id fields only where the site's answer left
    // them empty or zero.
    const auto [mid, number] = songKeyOfLink(songId);
    tags.songMid = source.mid.isEmpty() ? mid : source.mid;
    tags.songNumber = source.number > 0 ? source.number : number;
    return tags;
}

int lowerQualityWithAddress(const SongJob &job)
{
    // The search starts one below the chosen quality, with the start capped at 5, and walks down
    // to 1. For example, quality 4 checks addresses[2], [1] and [0] in turn. Quality 0 or 1 never
    // enters the loop and returns 0.
    for (int q = std::min(job.quality, 6) - 1; q >= 1; --q) {
        if (!job.addresses[size_t(q - 1)].isEmpty())
            return q;
    }
    return 0;
}

QString lowerQualityNotice(int quality, const QString &title)
{
    // An unknown code leaves the caption out of the notice and keeps the rest.
    const Quality *q = qualityByCode(quality);
    return u"[系统提示] 所选音质不可用，已改为 "_s + (q ? q->caption.trimmed().toString() : QString()) + u": "_s +
           title;
}

namespace {

// One part of a pattern with its fields' values; `titleFallback`: an empty result is the
// title alone.
QString renderPattern(QStringView pattern, const QString &title, const QString &singer, const QString &album,
                      const QString &number, const QString &list, bool titleFallback)
{
    // At each position these placeholders are tried in order, and the first that matches is
    // consumed whole.
    const std::pair<QStringView, const QString *> fields[] = {
        {u"{歌名}", &title}, {u"{歌手}", &singer}, {u"{专辑}", &album}, {u"{序号}", &number}, {u"{列表}", &list}};
    // The separators around a field that has no value go with it: "{歌手} - {歌名}" without
    // a singer is the title alone, not " - 晴天".
    const auto isSeparator = [](QChar c) { return c.isSpace() || QStringView(u"-_.,·、|").contains(c); };
    QString stem;
    bool dropSeparators = false; // after a field without a value
    // Holds the stem's length just after the last value written, so separators added after it can
    // be cut back at the end.
    qsizetype literalsFrom = 0;  // where the separators since the last value began
    bool onlySeparators = true;  // nothing but separators since the last value
    // One pass, so a value that looks like a placeholder stays as it is.
    for (qsizetype i = 0; i < pattern.size();) {
        bool replaced = false;
        for (const auto &[name, value] : fields) {
            // Example "{歌手} - {歌名}" with no singer and title T: the empty field sets
            // dropSeparators, the following ' ', '-' and ' ' are skipped, and the result is "T".
            if (pattern.sliced(i).startsWith(name)) {
                if (value->isEmpty()) {
                    dropSeparators = true;
                } else {
                    stem += *value;
                    dropSeparators = false;
                    literalsFrom = stem.size();
                    onlySeparators = true;
                }
                i += name.size();
                replaced = true;
                break;
            }
        }
        if (replaced)
            continue;
        const QChar c = pattern.at(i++);
        if (dropSeparators && isSeparator(c))
            continue;
        dropSeparators = false;
        // Any non-separator literal after the last value clears this flag, so such text survives
        // even when a later field is empty.
        onlySeparators = onlySeparators && isSeparator(c);
        stem += c;
    }
    // Example "{歌名} - {歌手}" with no singer: after "T" the mark is 1, then " - " is appended with
    // onlySeparators still true, and the empty field leads here, so the stem is cut back to "T".
    if (dropSeparators && onlySeparators)
        stem.truncate(literalsFrom); // "{歌名} - {歌手}" without a singer
    SafeFileName(stem);
    // Only file stems fall back to the title; folder parts are repaired by songPlaceFromPattern
    // instead.
    if (titleFallback && stem.trimmed().isEmpty()) {
        stem = title;
        SafeFileName(stem);
    }
    return stem;
}

bool onlyDots(const QString &name)
{
    // An empty name also passes, because all_of over nothing is true, so an empty folder part gets
    // a replacement as well.
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c == u'.' || c.isSpace(); });
}

} // namespace

QString fileStemFromPattern(QStringView pattern, const QString &title, const QString &singer,
                            const QString &album, const QString &number, const QString &list)
{
    return renderPattern(pattern, title, singer, album, number, list, true);
}

SongPlace songPlaceFromPattern(QStringView pattern, const QString &title, const QString &singer,
                               const QString &album, const QString &number, const QString &list)
{
    SongPlace place;
    // Skipping empty parts drops leading, trailing and doubled slashes. A pattern of slashes alone
    // is rendered whole as the stem.
    const QList<QStringView> parts = pattern.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        place.stem = fileStemFromPattern(pattern, title, singer, album, number, list);
        return place;
    }
    place.stem = fileStemFromPattern(parts.last(), title, singer, album, number, list);
    QStringList folders;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QStringView part = parts.at(i);
        QString name = renderPattern(part, title, singer, album, number, list, false);
        if (onlyDots(name)) {
            // The checks run in this order, so a part holding both {歌手} and {专辑} becomes 未知歌手.
            name = part.contains(u"{歌手}") ? u"未知歌手"_s
                   : part.contains(u"{专辑}") ? u"未知专辑"_s
                   : part.contains(u"{列表}") ? u"未知列表"_s
                   : part.contains(u"{歌名}") ? title
                                              : u"未命名"_s;
            SafeFileName(name);
            // A title that is still only dots after cleaning ends up as 未命名.
            if (onlyDots(name))
                name = u"未命名"_s;
        }
        folders.append(name);
    }
    place.subfolder = folders.join(u'/');
    return place;
}

QString songFolderOf(const QString &base, const SongJob &job)
{
    return job.subfolder.isEmpty() ? base : QDir(base).filePath(job.subfolder);
}

bool isSafeSubfolder(const QString &subfolder)
{
    if (subfolder.isEmpty())
        return true;
    for (const QString &part : subfolder.split(u'/')) {
        QString clean = part;
        // SafeFileName edits its copy, and any part it would change is rejected. Doubled or
        // trailing slashes leave empty parts, which are rejected too.
        if (part.isEmpty() || part == u"." || part == u".." || SafeFileName(clean) != part)
            return false;
    }
    return true;
}

SongJob songJobFromRow(const SongRow &row, const CoverPicture *albumCover, QStringView pattern, const QString &list)
{
    const auto cell = [&row](SongTableModel::Column column) {
        return row[size_t(column)];
    };
    SongJob job;
    job.songId = cell(SongTableModel::SongIdColumn);
    job.pageTitle = cell(SongTableModel::TitleColumn);
    // A single song's page writes "Null" where it names no singer or album.
    const auto known = [&cell](SongTableModel::Column column) {
        const QString value = cell(column);
        return value == u"Null" ? QString() : value;
    };
    job.singer = known(SongTableModel::SingerColumn);
    job.album = known(SongTableModel::AlbumColumn);
    job.number = cell(SongTableModel::IdColumn);
    job.namePattern = pattern.toString();
    const SongPlace place = songPlaceFromPattern(pattern, job.pageTitle, job.singer, job.album, job.number, list);
    job.stem = place.stem;
    job.subfolder = place.subfolder;
    job.duration = cell(SongTableModel::DurationColumn);
    if (albumCover) {
        // A number that does not parse gives 0, and a negative one is clamped to 0.
        job.track = std::max(0, job.number.trimmed().toInt());
        job.cover = *albumCover;
    }
    return job;
}

QString songTargetPath(const QString &folder, const QString &title, int quality)
{
    const Quality *q = qualityByCode(quality);
    // An unknown quality code adds no extension.
    return pathInFolder(folder, title + (q ? q->extension.toString() : QString()));
}

bool isKeptSong(const QString &path)
{
    const QFileInfo info(path);
    // A link is refused even when its target is an audio file.
    if (info.isSymLink() || !info.isFile() || info.size() == 0)
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && sniffAudioFile(file) != AudioKind::Unknown;
}

QString existingSongFile(const QString &folder, const QString &stem)
{
    // When several files exist, the first extension in this order is the one returned.
    for (const AudioKind kind : {AudioKind::M4a, AudioKind::Mp3, AudioKind::Ape, AudioKind::Flac, AudioKind::Ogg,
                                 AudioKind::Wav}) {
        const QString name = stem + audioExtension(kind);
        if (isKeptSong(QDir(folder).filePath(name)))
            return name;
    }
    return {};
}

bool moveAside(const QString &path)
{
    QString aside = path + u".bad"_s;
    // Tries ".bad" first, then ".bad.2", ".bad.3" and so on while the name is taken.
    for (int n = 2; targetExists(aside) && n < 1000; ++n)
        aside = path + u".bad."_s + QString::number(n);
    return QFile::rename(path, aside);
}

} // namespace lyrobin
