#pragma once

#include "download/batchbook.h"
#include "download/downloader.h"
#include "download/downloadlistmodel.h"
#include "download/savedfilechecker.h"
#include "download/lyrics.h"
#include "download/songjob.h"

#include <functional>
#include <optional>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class QNetworkAccessManager;

namespace lyrobin {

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
    // For downloads asked for from now on.
    void setFolder(const QString &folder) { m_folder = folder; }
    DownloadListModel *model() const { return m_model; }
    // The records of the rows, as the list writes them.
    TransferRecords *records() { return &m_records; }
    const TransferRecords *records() const { return &m_records; }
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
    // Whether a song from the site's API whose file is not there (404) in its quality takes
    // the best lower quality the site gave an address for (on unless switched off).
    void setQualityFallback(bool on) { m_qualityFallback = on; }
    // What is done with the lyrics of songs that have them (a file beside the song and the
    // text in its tags, unless chosen otherwise).
    const LyricsOptions &lyricsOptions() const { return m_lyrics; }
    void setLyricsOptions(const LyricsOptions &options) { m_lyrics = options; }
    // Each file saved is checked off this thread: the digest of its audio, and for a FLAC or
    // APE file whether it was made from a lossy copy (unless switched off): the row's 信息
    // then says what was found, a suspect file gets a notice, and fileChecked() follows. The
    // file is kept whatever the check finds.
    void setCheckLossless(bool on) { m_checkLossless = on; }
    SavedFileChecker *fileChecker() { return &m_checker; }

    // Where the row with `key` saved its file: the key itself unless the file turned out
    // to be of another kind than its name promised and was saved under its real extension.
    QString savedPath(const QString &key) const;
    // Why the row with `key` failed; nothing while it has not.
    std::optional<Failure> failure(const QString &key) const;
    // The same in a few words; empty while it has not failed.
    QString failureReason(const QString &key) const;

    // Network loss: when transfers of NetworkLossKeys or more rows lose their connection
    // within NetworkLossWindowMs, the list holds everything (no row starts, transfers wait
    // without spending their retries) and asks a host that sent bytes before and has not
    // just failed. When it answers, the hosts that failed were the trouble and everything
    // goes on; when not, the network is down ("[系统提示] 网络中断，恢复后继续") and that host
    // is asked every probe interval; once it answers, everything goes on. After
    // MaxNetworkProbes probes without an answer the rows go on as before (and fail in time).
    // With no host known to answer, nothing is held.
    static constexpr int NetworkLossKeys = 2;
    static constexpr int NetworkLossWindowMs = 5000;
    static constexpr int DefaultNetworkProbeMs = 10000;
    static constexpr int MaxNetworkProbes = 30;
    void setNetworkProbeInterval(int ms);
    bool networkDown() const { return m_networkDown; }

    // The pauses of the downloader's automatic retries.
    void setRetryPauses(const QList<int> &pausesMs) { m_downloader->setRetryPauses(pausesMs); }
    // Who gives a song a fresh address (its old one expired, or the row is tried again by
    // hand): `renew` is called with the row's song and answers with renewAddress() or
    // renewFailed(). Without one, a row keeps the address it has.
    using Renewal = std::function<void(const SongJob &job)>;
    void setRenewal(Renewal renew) { m_renew = std::move(renew); }
    // Tries the failed row `key` again, or fetches a song the archive holds ("已有") anyway: a
    // song asks for a fresh address first when there is a renewal, anything else uses its old
    // address. False for a row that has not failed and is not "已有".
    bool retry(const QString &key);
    // Every failed row, in the list's order; returns how many.
    int retryAllFailed();
    // Stops the running or waiting row `key` ("已停止"): its transfer ends and its
    // temporary file goes; it can be tried again. False for a row that neither runs nor
    // waits.
    bool stop(const QString &key);
    // Every running and waiting row, waiting ones first (so none of them starts meanwhile);
    // returns how many.
    int stopAll();
    // A song that was stopped before it reached the list (still to be resolved): its row
    // says "已停止" and keeps the song, so "重新下载" asks for it again. A row of the same
    // file that runs or waits stays as it is. Counts as missing at its batch's end.
    void addStoppedSong(const SongJob &job);
    // A song whose file is there already under its target path (a lower quality it fell
    // back to, say): counted as saved, with a row that says "已存在". False, with the
    // duplicate notice, when a row of that file runs or waits.
    bool addExistingSong(const SongJob &job);
    // A song the archive holds at `path` (in `quality`): a done row "已有" keyed by the
    // song's own target path, not fetched; "重新下载" fetches it anyway.
    bool addPresentSong(const SongJob &job, const QString &path, int quality);
    // The answer to a renewal: the song's fresh address, or none.
    void renewAddress(const QString &key, const QString &address);
    void renewFailed(const QString &key);

    // Batches of songs on their way here (see BatchBook): while songs of one have still to
    // come, the end of the list's transfers waits for them, so its notices come once for
    // the whole batch, listing the rows that failed before a transfer could start as well.
    // A batch with no song to come finishes at once when the list is idle.
    int openBatch(SongBatch batch);
    // A song of batch `id` was handed to the list (taken or refused).
    void batchSongArrived(int id);
    const BatchBook &batches() const { return m_batches; }

    // The download of `job`: its address for its quality into its target path, shown as its
    // title. The body must be audio; it gets the job's tags unless that is switched off.
    // False when the list refused it as a duplicate. A row of the same file that waits for
    // its song to be resolved again (a stopped song asked for again) takes it.
    bool StartSongDownload(const SongJob &job);
    // Adds the row and starts the transfer; false, with the duplicate notice, when a row
    // with `targetPath` is running, waiting or done (a failed one is tried again instead). `finish` is the
    // transfer's finishing step and `rewriteHead` its front's rewriter, if any.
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
    // Batches whose songs have all come and ended (after batchEnded when both happen).
    void batchesFinished(const QList<lyrobin::SongBatch> &batches);
    // The check of the file the row `key` saved at `path` has ended.
    void fileChecked(const QString &key, const QString &path, const lyrobin::SavedFileCheck &check);

private:
    Transfer *rowWithoutTransfer(const SongJob &job);
    bool addTask(const QString &address, const QString &targetPath, const QString &rowText,
                 Downloader::Finisher finish, Downloader::HeadRewriter rewriteHead, std::optional<SongJob> job);
    void handleProgress(qint64 read, qint64 total, const QString &key);
    void hostAnswered(const QString &address);
    void handleError(const QString &key);
    void handleComplete(qint64 total, const QString &key);
    void handleAllComplete(const QStringList &notDownloaded);
    void handleChecked(const QString &key, const QString &path, const SavedFileCheck &check);
    void settleBatches();
    void startTransfer(const QString &key);
    void queueTransfer(const QString &key);
    void writeLyricsBeside(const QString &key, const QString &path);
    void handleAddressExpired(const QString &key, int httpStatus);
    void startWaiting();
    void transferEnded();
    void handleConnectionLost(const QString &key);
    void probeNetwork();
    void networkBack();

    QString m_folder;
    TransferRecords m_records;  // the transfers, one per row
    DownloadListModel *m_model; // the records as the view shows them
    Downloader *m_downloader;
    ProgressColours m_colours;
    std::optional<Rgb> m_firstBarColour;
    int m_maxTransfers = DefaultMaxTransfers;
    int m_running = 0;
    QList<QString> m_waiting; // keys
    BatchBook m_batches;
    Renewal m_renew;
    bool m_writeTags = true;
    bool m_checkLossless = true;
    SavedFileChecker m_checker;
    LyricsOptions m_lyrics;
    bool m_qualityFallback = true;
    Downloader::TextSink m_errorLog;
    QElapsedTimer m_clock; // for the transfers' speeds
    struct ConnectionLoss
    {
        qint64 at;
        QString key;
        QString origin;
    };
    QList<ConnectionLoss> m_connectionLosses; // within the window
    QStringList m_goodOrigins;                // hosts that sent bytes, the latest last
    QSet<QString> m_probedFor;                // the hosts whose failures the probe is asked about
    QSet<QString> m_failingHosts;             // failed while the network was there
    bool m_held = false;                      // everything waits for the probe's answer
    bool m_networkDown = false;
    QTimer *m_probeTimer;
    QNetworkAccessManager *m_probeNetwork = nullptr;
    QString m_probeAddress; // the host asked
    int m_probes = 0;
};

} // namespace lyrobin
