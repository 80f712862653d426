#pragma once

#include "download/songjob.h"

#include <functional>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace lyrobin {

// Songs asked for together (a list's songs, or some of them) on their way to the download
// list: the playlist they make when they have ended.
struct SongBatch
{
    QString playlistTitle;
    QList<SongJob> songs;     // in order, with their target paths
    QList<SongJob> wholeList; // every song of the list the batch came from, in its order
    int toCome = 0;           // songs not handed to the download list yet
};

// Every batch and the end they share. The download list's transfers end together (the
// downloader's end of all its transfers); while songs of a batch have still to come, that
// end waits for them, so its notices come once, listing every file that is missing. A
// batch is finished once all its songs have come and the list is idle: its playlist can
// be written then.
class BatchBook
{
public:
    int open(SongBatch batch);
    // A song of batch `id` reached the download list (or was refused there).
    void arrived(int id);
    int songsToCome() const;
    // The batches still open, in the order they were opened.
    QList<SongBatch> batches() const { return m_batches.values(); }

    // Whether rows that fail on their way to the downloader belong to a batch's end.
    bool collecting() const { return songsToCome() > 0 || m_endDue; }
    // A row that failed without a transfer of the downloader (an address that cannot be
    // fetched, a waiting row stopped): the end lists it.
    void missing(const QString &key) { m_missing.append(key); }
    // The downloader's transfers have all ended; `failed` are theirs that failed.
    void transfersEnded(const QStringList &failed);

    struct End
    {
        bool announced = false; // the end of the download list's batch is due
        QStringList missing;    // its files still missing, each once
        QList<SongBatch> finished;
    };
    // What ends now, with the list `idle`: the shared end once no song is to come (the
    // files that came back since are left out, by `stillMissing`), and the batches whose
    // songs have all come.
    End takeEnd(bool idle, const std::function<bool(const QString &key)> &stillMissing);

private:
    QMap<int, SongBatch> m_batches;
    int m_lastId = 0;
    bool m_endDue = false;
    QStringList m_missing;
};

} // namespace lyrobin
