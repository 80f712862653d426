#pragma once

#include "download/partialfolder.h"
#include "download/songfile.h"
#include "download/transfer.h"
#include "download/transferrules.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace lyrobin {

// Fetches any number of web resources at once, each into the file named by its key (the
// full target path), and reports progress, failure and completion of each and the end of
// every batch. Reports arrive on the thread that owns the downloader.
//
// A body is streamed through a capped read buffer to a temporary file in this run's own
// folder inside the target's folder (see PartialFolder), and moved into place only when it
// is complete and has passed its finishing step, so memory stays flat whatever the size
// and a failed or dropped transfer leaves no file (only the program's end, or a crash,
// leaves bytes that can be continued, for a later run: keepUnfinished). A transfer into a
// file whose bytes an earlier run kept asks for the rest. A file never replaces one that is
// already there. HTTP statuses of 400 and above are failures; redirects are followed (at
// most 20, never from https to http). A resume is kept only when the server answers
// exactly the rest of the same file (judgeAnswer); anything else starts the file over.
// How one transfer ended: its file saved at `savedPath`, or not at all for `failure`.
struct TransferEnd
{
    QString key;
    QString savedPath; // empty when it failed
    std::optional<Failure> failure;
    qint64 bytes = 0; // the bytes saved
};

class Downloader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Downloader)

public:
    // Status codes of the task list.
    enum Status : quint8
    {
        Failed = 0,
        Connecting = 2,
        Redirecting = 3,
        Receiving = 4,
        Done = 6,
        Sending = 11,
        Running = 255,
    };
    static constexpr qint64 ReadBufferBytes = 1 << 20;
    // A transfer's kept-bytes description follows its file every this many bytes.
    static constexpr qint64 DescribeEveryBytes = 8 << 20;
    // The disk is asked to start writing a transfer's file every this many bytes.
    static constexpr qint64 WriteBackEveryBytes = 2 << 20;
    static constexpr int MaxRedirects = 20;
    // Progress of one transfer is reported at most this often (and at its end).
    static constexpr int ProgressIntervalMs = 100;
    // A transfer that receives less than MinBytesPerStallTimeout in this long has stalled,
    // and is tried again like a timed-out one.
    static constexpr int DefaultStallTimeoutMs = 60000;
    static constexpr qint64 MinBytesPerStallTimeout = 1024;
    // A song's front gets its tags on a worker; a front not tagged in this long is
    // written as it came.
    static constexpr int DefaultFrontTagBudgetMs = 5000;
    // A transfer that fails for a network reason (refused, reset, timed out, stalled, cut
    // short, a 5xx or 408 answer) is tried again this often, after these pauses; a retry
    // resumes with a range request where the server allows it.
    static constexpr int MaxRetries = 3;
    static constexpr int DefaultRetryPausesMs[MaxRetries] = {1000, 4000, 10000};
    // The longest wait a 429 answer's Retry-After may ask for.
    static constexpr int MaxRetryAfterMs = 60000;

    static constexpr QStringView PartialFolderName = PartialFolder::Name;

    using TextSink = std::function<void(const QString &)>;
    // The finishing step of a transfer, given the complete temporary file: it may check
    // and change the file and says where it goes (an empty save path: not kept, for the
    // outcome's reason). It runs on a worker thread, so it must touch nothing but its own
    // captures and the file.
    using Finisher = std::function<SongFileOutcome(const QString &tempPath, const HeadRewrite &head)>;
    // Rewrites the front of a body as it streams in (see rewriteSongHead); runs on the
    // downloader's thread.
    using HeadRewriter = std::function<HeadRewrite(QByteArrayView start, bool ended)>;

    // The temporary file of the running transfer into `targetPath`; empty when there is none.
    QString partialPath(const QString &targetPath) const;

    // `notices` takes the Notice-log lines the downloader writes itself, `errorLog` its
    // error-log entries.
    explicit Downloader(TextSink notices = {}, TextSink errorLog = {}, QObject *parent = nullptr);
    ~Downloader() override;

    // Starts fetching `address` into `targetPath` and registers the key. False, with an
    // error-log entry and nothing registered, when the address cannot be fetched at all
    // (empty, malformed, or a scheme other than http and https).
    // `finish`, when given, runs on the complete body before it is moved into place;
    // `rewriteHead`, when given, replaces the body's front before it is written.
    // What one transfer carries beyond its address and file.
    struct Options
    {
        Finisher finish;
        HeadRewriter rewriteHead;
        bool staleOn404 = false; // a 404 means an expired address too (files that come and go)
        // The same file on other hosts, in turn: a host the transfer cannot connect to hands
        // the file to the next one at once (AddressChanged), without spending a retry.
        QStringList otherHosts;
    };
    bool BeginDownload(const QString &address, const QString &targetPath, Options options);
    bool BeginDownload(const QString &address, const QString &targetPath, Finisher finish = {},
                       HeadRewriter rewriteHead = {})
    {
        return BeginDownload(address, targetPath, Options{std::move(finish), std::move(rewriteHead), false, {}});
    }
    // Drops every registered transfer (their files are not written, their temporary files
    // are removed) and empties the task lists.
    bool CancelAllDownload();

    // Entry 0 is an empty slot; entries 1..n are the transfers of the running batch.
    const QStringList &TaskFiles() const { return m_taskFiles; }
    const QList<quint8> &TaskStatus() const { return m_taskStatus; }
    // For transfers started from now on.
    void setStallTimeout(int ms) { m_stallTimeoutMs = ms; }
    void setFrontTagBudget(int ms) { m_frontTagBudgetMs = ms; }
    // Ends the transfer into `key` wherever it is (running, waiting to retry or for a new
    // address, finishing): its temporary file goes and it fails with "已停止". False when
    // there is no such transfer.
    bool stop(const QString &key);
    // The pauses before the first, second and third retry.
    void setRetryPauses(const QList<int> &pausesMs) { m_retryPausesMs = pausesMs; }
    // With renewal on, a transfer refused with 401, 403 or 410 (its address has expired)
    // asks for a new one (AddressExpired) and waits for renewAddress() or addressNotRenewed().
    void setAddressRenewal(bool on) { m_addressRenewal = on; }
    // The next of those for the transfer into `key`, taken from its list; empty when none is left.
    QString takeOtherHost(const QString &key);
    // `address` in place of the refused one. `renewal` false: the same file elsewhere (another
    // host), so a refusal there may still ask for a new address once.
    void renewAddress(const QString &key, const QString &address, bool renewal = true);
    void addressNotRenewed(const QString &key);
    // While held (the network is down), a transfer whose connection fails waits without
    // spending a retry, and a retry that comes due waits too; released, they all go again.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }
    // Temporary files of runs that are no longer alive: left by a crash, say.
    static void removeLeftovers(const QString &folder) { PartialFolder::removeLeftovers(folder); }
    // For the program's end: the bytes of each transfer that can be continued (its answer
    // named its file's length and an ETag or Last-Modified) are kept for a later run, where
    // a transfer into the same file asks for the rest; then every transfer ends, without a
    // report. A crash keeps them too: the next run finds them in the dead run's folder.
    // Returns how many were kept.
    int keepUnfinished();

signals:
    // The end of the transfer into `end.key`: its file saved, or why not. The design's
    // DownloadComplete or DownloadError follows it.
    void TransferEnded(const lyrobin::TransferEnd &end);
    // The transfer failed for a network reason and is tried again (`attempt` of MaxRetries)
    // after a pause.
    void DownloadRetrying(const QString &key, int attempt, int of);
    // The transfer's connection failed before any answer (refused, reset, no such host,
    // timed out): a sign that the network may be down.
    void ConnectionLost(const QString &key);
    // The server refused the transfer's address as expired: a new one is wanted.
    void AddressExpired(const QString &key, int httpStatus);
    // The transfer into `key` goes on from `address`, another host of its file.
    void AddressChanged(const QString &key, const QString &address);
    void DownloadProgress(qint64 bytesRead, qint64 bytesTotal, const QString &key);
    void DownloadError(const QString &key);
    void DownloadComplete(qint64 bytesTotal, const QString &key);
    // Keys that failed, from index 1 (index 0 is an empty slot).
    void DownloadAllComplete(const QStringList &notDownloaded);

private:
    struct Fetch;
    using FetchPtr = std::unique_ptr<Fetch>;
    Fetch *find(const QString &key) const;
    FetchPtr take(const QString &key);
    QNetworkAccessManager *managerWithRoom();
    std::shared_ptr<PartialFolder> partialFolderFor(const QString &targetPath, QString *error, int *errorNumber);
    void finishBody(Fetch *t);
    void settle(const QString &key, const SongFileOutcome &outcome, qint64 total);
    void retryAfter(Fetch *t, int pauseMs);
    void startAgain(Fetch *t);
    void startOver(Fetch *t);
    void endReply(Fetch *t);
    // Ends the transfer into `key` with `failure` (its detail, when empty, is `logEntry`,
    // which goes to the error log).
    void fail(const QString &key, Failure failure, const QString &logEntry = {});
    void end(const TransferEnd &end);
    void startReply(Fetch *t);
    void continueKept(Fetch *t, const KeptTransfer &kept);
    void describe(Fetch *t, bool now = false);
    void undescribe(Fetch *t);
    bool readHead(Fetch *t, QNetworkReply *reply, int status);
    void handleReadyRead(Fetch *t);
    bool writeBody(Fetch *t, const char *data, qint64 size);
    void takeFront(Fetch *t, const char *data, qint64 size, bool ended);
    void frontTagged(Fetch *t, const HeadRewrite &head);
    void handleFinished(Fetch *t);
    void checkSpeed(Fetch *t);
    void reportProgress(Fetch *t, bool now);
    void recordStatus(const QString &key, quint8 status);
    void CheckAllComplete();
    void logBeginFailure(int number, const QString &description);

    TextSink m_notices;
    TextSink m_errorLog;
    QStringList m_taskFiles;
    QList<quint8> m_taskStatus;
    // Every transfer from its start to its end, by key: receiving, waiting (to retry, for
    // a new address or for the network) or finishing.
    std::map<QString, FetchPtr> m_transfers;
    quint64 m_serials = 0;
    // Qt opens at most six connections per host and manager: transfers beyond that get
    // a manager of their own rather than a place in a queue.
    QList<QNetworkAccessManager *> m_managers;
    // This run's temporary folder in each download folder, while a transfer uses it.
    QHash<QString, std::weak_ptr<PartialFolder>> m_partialFolders;
    QList<int> m_retryPausesMs{std::begin(DefaultRetryPausesMs), std::end(DefaultRetryPausesMs)};
    bool m_addressRenewal = false;
    bool m_held = false;
    QByteArray m_block;
    QTimer *m_progressFlush = nullptr;
    int m_stallTimeoutMs = DefaultStallTimeoutMs;
    int m_frontTagBudgetMs = DefaultFrontTagBudgetMs;
    // Declared last, so it is destroyed (and waited for) first.
    QThreadPool m_finishers;
};

} // namespace lyrobin

Q_DECLARE_METATYPE(lyrobin::TransferEnd)
