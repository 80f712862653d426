#include "download/songjob.h"

#include "common/commonservices.h"
#include "parse/songtablemodel.h"

#include <QFileInfo>

namespace lyrobin {

QString SongJob::address() const
{
    if (answer != Answer::Read || !qualityByCode(quality))
        return {};
    return links[size_t(quality - 1)];
}

SongTags SongJob::tags() const
{
    return SongTags{pageTitle, singer, album, track, cover};
}

SongJob songJobFromRow(const SongRow &row, const CoverPicture *albumCover)
{
    const auto cell = [&row](SongTableModel::Column column) {
        return row[size_t(column)];
    };
    SongJob job;
    job.songId = cell(SongTableModel::SongIdColumn);
    job.pageTitle = cell(SongTableModel::TitleColumn);
    job.title = job.pageTitle;
    SafeFileName(job.title);
    job.singer = cell(SongTableModel::SingerColumn);
    job.album = cell(SongTableModel::AlbumColumn);
    job.number = cell(SongTableModel::IdColumn);
    job.duration = cell(SongTableModel::DurationColumn);
    if (albumCover) {
        job.track = std::max(0, job.number.trimmed().toInt());
        job.cover = *albumCover;
    }
    return job;
}

QString songTargetPath(const QString &folder, const QString &title, int quality)
{
    const Quality *q = qualityByCode(quality);
    return pathInFolder(folder, title + (q ? q->extension.toString() : QString()));
}

bool targetExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace lyrobin
