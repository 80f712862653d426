#pragma once

#include "download/downloadlistmodel.h"
#include "download/songjob.h"

#include <functional>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QTimer;

namespace lyrobin {

class SongArchive;

class DownloadList;
class SongJobQueue;

// What the download record keeps of a song left unfinished: enough to queue it again.
struct KeptSong
{
    SongJob job; // title, page title, song id, cells, track, quality and name pattern
    QString playlistTitle;
    bool finished = false; // saved already: kept for its batch's playlist
};

// A row of an earlier run in 下载记录.
struct KeptRow
{
    QString key;
    QString savedPath;
    QString rowText;
    TransferState state = TransferState::Done; // done, failed or stopped
    std::optional<Failure> failure;
    qint64 bytes = 0;
    int quality = 0;
};

struct RecordContents
{
    QList<KeptSong> unfinished;
    QList<KeptRow> history;
};

// The record's file: JSON, read with every field checked (what is damaged is left out).
QByteArray writeRecord(const RecordContents &contents);
RecordContents readRecord(const QByteArray &bytes);

// Keeps the download list across runs, in one file (beside the settings): the songs not
// finished yet (waiting, resolving, running, retrying), and the rows that ended, the last
// MaxHistory of them. The file is written shortly after each change and when the program
// ends, always whole through a temporary file and a rename, so a crash or a kill while it
// is written leaves the one before. While there is nothing to keep, no file is made.
class DownloadRecord final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadRecord)

public:
    using TextSink = std::function<void(const QString &)>;
    static constexpr int MaxHistory = 1000;
    static constexpr qint64 MaxFileBytes = 32 * 1024 * 1024;
    static constexpr int SaveDelayMs = 2000;

    DownloadRecord(QString path, DownloadList *list, SongJobQueue *jobs, TextSink errorLog = {},
                   QObject *parent = nullptr);
    ~DownloadRecord() override;

    // Reads the file: the rows of earlier runs go into the list, the unfinished songs wait
    // for resume().
    void load();
    // The unfinished songs of the last run not queued again yet.
    qsizetype unfinishedCount() const;
    // Their titles, in the order they will be queued again.
    QStringList unfinishedTitles() const;
    // Queues them again (each batch with its quality and playlist); returns how many.
    int resume();
    // Removes the ended rows from the list and from the file.
    void clearHistory();
    // Writes the file now; false when it could not be written.
    bool saveNow();

    // Keeps the record in the archive's database from now on instead of its file. A file
    // an earlier version left is taken in once (before load()) and kept as "<file>.bak".
    // The archive stays the caller's and outlives this record.
    void keepIn(SongArchive *archive);

private:
    void saveLater();
    RecordContents contents() const;

    QString m_path;
    SongArchive *m_archive = nullptr;
    DownloadList *m_list;
    SongJobQueue *m_jobs;
    TextSink m_errorLog;
    QList<KeptSong> m_unfinished;
    QTimer *m_saveTimer;
};

} // namespace lyrobin
