#pragma once

#include "download/downloader.h"
#include "download/downloadlistmodel.h"

#include <optional>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

namespace lyrobin {

struct SongJob;

// The download side of the program: queues downloads into the list, refuses duplicates
// and answers the downloader's reports with the list's texts and notices. At most
// maxTransfers() transfers run at once; rows beyond that wait ("等待中") and start in the
// order they came as running ones end.
class DownloadList final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadList)

public:
    static constexpr int DefaultMaxTransfers = 4;

    // Downloads go into `downloadFolder`; error-log entries go to `errorLog`.
    explicit DownloadList(QString downloadFolder, Downloader::TextSink errorLog = {},
                          QObject *parent = nullptr);

    QString folder() const { return m_folder; }
    DownloadListModel *model() const { return m_model; }
    Downloader *downloader() const { return m_downloader; }
    ProgressColours &colours() { return m_colours; }

    // Start-up: the colour table and the first bar's colour.
    void initColours();

    int maxTransfers() const { return m_maxTransfers; }
    // At least 1; rows already waiting start at once when the new figure leaves room.
    void setMaxTransfers(int count);
    int runningTransfers() const { return m_running; }
    qsizetype waitingTransfers() const { return m_waiting.size(); }
    bool isIdle() const { return m_running == 0 && m_waiting.isEmpty(); }

    // Whether songs get their tags and cover (on unless switched off).
    bool writesTags() const { return m_writeTags; }
    void setWriteTags(bool on) { m_writeTags = on; }

    // Where the row with `key` saved its file: the key itself unless the file turned out
    // to be of another kind than its name promised and was saved under its real extension.
    QString savedPath(const QString &key) const { return m_savedPaths.value(key, key); }
    // Why the row with `key` failed, in a few words; empty while it has not.
    QString failureReason(const QString &key) const { return m_failureReasons.value(key); }

    // Songs of a batch that have not reached the list yet. While there are any, the end of
    // the batch waits for them, so its notices come once for the whole batch, listing the
    // rows that failed before a transfer could start as well.
    void setSongsToCome(int count);

    // The download of `job`: its address for its quality into its target path, shown as its
    // title. The body must be audio; it gets the job's tags unless that is switched off.
    // False when the list refused it as a duplicate.
    bool StartSongDownload(const SongJob &job);
    // Adds the row and starts the transfer; false, with the duplicate notice, when a row
    // with `targetPath` exists. `finish` is the transfer's finishing step and `rewriteHead`
    // its front's rewriter, if any.
    bool AddDownloadTask(const QString &address, const QString &targetPath, const QString &rowText,
                         Downloader::Finisher finish = {}, Downloader::HeadRewriter rewriteHead = {});

signals:
    // One line for the Notice log.
    void notice(const QString &text);
    // A row has ended: done with `bytes`, or failed.
    void rowFinished(const QString &key, qint64 bytes);
    void rowFailed(const QString &key);
    // The end of a batch, after its notices (the view lays out its bars again).
    void batchEnded();

private:
    void handleProgress(qint64 read, qint64 total, const QString &key);
    void handleError(const QString &key);
    void handleComplete(qint64 total, const QString &key);
    void handleAllComplete(const QStringList &notDownloaded);
    void startTransfer(const QString &address, const QString &key, Downloader::Finisher finish,
                       Downloader::HeadRewriter rewriteHead);
    void startWaiting();
    void transferEnded();
    void endBatch();

    struct Waiting
    {
        QString address;
        QString key;
        Downloader::Finisher finish;
        Downloader::HeadRewriter rewriteHead;
    };

    QString m_folder;
    DownloadListModel *m_model;
    Downloader *m_downloader;
    ProgressColours m_colours;
    std::optional<Rgb> m_firstBarColour;
    int m_maxTransfers = DefaultMaxTransfers;
    int m_running = 0;
    QList<Waiting> m_waiting;
    int m_songsToCome = 0;
    bool m_endHeld = false;
    QStringList m_notDownloaded; // of the batch whose end is held
    bool m_writeTags = true;
    QHash<QString, QString> m_savedPaths;     // only those that differ from their key
    QHash<QString, QString> m_failureReasons; // of failed rows
};

} // namespace lyrobin
