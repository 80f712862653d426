#include "download/downloader.h"

#include "common/commonservices.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

constexpr int ConnectionsPerManager = 6;

// Fronts are tagged here. The pool is never waited for: a front that takes too long is
// given up, and its work must not hold up the end of the program.
QThreadPool &frontTaggers()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(2000);
        return p;
    }();
    return *pool;
}

// Why writing into `file` failed.
FailureKind writeFailure(const QFileDevice &file)
{
    const QString folder = QFileInfo(file.fileName()).path();
    struct statvfs fs{};
    if (file.error() == QFileDevice::ResourceError ||
        (statvfs(QFile::encodeName(folder).constData(), &fs) == 0 &&
         quint64(fs.f_bavail) * fs.f_frsize < 64 * 1024))
        return FailureKind::DiskFull;
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0 && (errno == EACCES || errno == EROFS))
        return FailureKind::NoPermission;
    return FailureKind::WriteFailed;
}

QString writeFailureLog(const QFileDevice &file, FailureKind kind)
{
    const QString why = file.errorString();
    return u"无法写入临时文件 "_s + file.fileName() + u": "_s +
           (why.isEmpty() || why == u"Unknown error" ? failureReason({kind}) : why);
}

// Renames `from` to `to` unless something stands at `to`.
Placement renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return Placement::Moved;
    if (errno == EEXIST)
        return Placement::NameTaken;
    if (errno != EINVAL && errno != ENOSYS)
        return Placement::Failed;
    // A file system without RENAME_NOREPLACE: a hard link cannot replace anything either.
    if (::link(a.constData(), b.constData()) == 0) {
        ::unlink(a.constData());
        return Placement::Moved;
    }
    if (errno == EEXIST || targetExists(to))
        return Placement::NameTaken;
    return QFile::rename(from, to) ? Placement::Moved : Placement::Failed;
}

} // namespace

// One transfer as the downloader carries it: its reply, its file and its timers. (The
// download list keeps its own record of the same transfer, `Transfer`.)
struct Downloader::Fetch
{
    // Where a transfer is between its start and its end.
    enum class Phase
    {
        Receiving, // its request is out, or its body streams in
        Waiting,   // to retry, for a new address, or for the network
        Finishing  // its complete body is checked and moved into place
    };

    QString key;
    quint64 serial = 0; // tells a finishing step's answer from one of an earlier transfer of the key
    Phase phase = Phase::Receiving;
    QString address;
    QNetworkAccessManager *manager = nullptr;
    QPointer<QNetworkReply> reply;
    std::shared_ptr<PartialFolder> folder;
    std::unique_ptr<QFile> file; // the temporary file
    Finisher finish;
    HeadRewriter rewriteHead;
    QByteArray front; // the body's first bytes while the rewriter wants more
    HeadRewrite head;
    qint64 received = 0;
    qint64 total = 0;     // 0 while the server has given no length
    qint64 reported = -1; // the byte count of the last progress report
    QUrl url;
    bool dataSeen = false;
    bool retried = false;
    QElapsedTimer sinceReport;
    std::optional<FailureKind> failure; // why writing failed, when it did
    QString failureLog;
    int retries = 0;        // automatic retries made
    bool renewed = false;   // a new address was asked for after a refusal
    bool staleOn404 = false;
    qint64 writtenBackTo = 0; // the disk was asked to write the file up to here
    bool announced = false; // the start notice was written
    FileIdentity identity;  // what the first answer said of the file
    qint64 resumeFrom = 0;  // the range asked for by a retry
    std::unique_ptr<QTimer> retryTimer;
    bool held = false;    // waits, without spending a retry, until the network is back
    int refusedWith = 0;  // the status that refused an expired address
    bool refused = false; // the answer was not what was asked: its bytes are dropped, the file starts over
    // The minimum speed: bytes received when the last period began.
    std::unique_ptr<QTimer> speedCheck;
    qint64 receivedAtCheck = 0;
    // The front being tagged on a worker; reading waits meanwhile.
    std::unique_ptr<QFutureWatcher<HeadRewrite>> tagging;
    std::unique_ptr<QTimer> tagBudget;
    bool endedWhileTagging = false;
    // Set while finishing: the finishing step keeps nothing once it is.
    std::shared_ptr<std::atomic_bool> dropped;
    bool described = false; // its bytes can be continued, and their description is beside them
    qint64 describedBytes = 0;           // the file's bytes the description claims
    quint64 digest = KeptDigestStart;    // of the file's first `digestedBytes` bytes
    qint64 digestedBytes = 0;
    QStringList otherHosts; // the same file on other hosts, tried in turn when one cannot be had

    // Waiting for a new address: neither a retry's pause nor the network.
    bool awaitsAddress() const { return phase == Phase::Waiting && !retryTimer && !held; }

    ~Fetch()
    {
        // A watcher may be inside its own signal here: it goes once that has returned.
        if (tagging) {
            tagging->disconnect();
            tagging.release()->deleteLater();
        }
        if (reply) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
        if (described)
            QFile::remove(folder->keepPath(serial));
        if (dropped)
            dropped->store(true); // the finishing step removes its own file
        else if (file)
            file->remove();
    }
};

Downloader::Downloader(TextSink notices, TextSink errorLog, QObject *parent)
    : QObject(parent), m_notices(std::move(notices)),
      m_errorLog(std::move(errorLog)), m_taskFiles{QString()}, m_taskStatus{0},
      m_progressFlush(new QTimer(this))
{
    // Finishing steps read and rewrite whole files: two at a time keep the disk busy
    // without starving the transfers.
    m_finishers.setMaxThreadCount(2);
    m_progressFlush->setSingleShot(true);
    m_progressFlush->setInterval(ProgressIntervalMs);
    connect(m_progressFlush, &QTimer::timeout, this, [this] {
        // A report's handler may start or end transfers: look each one up afresh.
        QStringList keys;
        for (const auto &[key, t] : m_transfers) {
            if (t->phase == Fetch::Phase::Receiving)
                keys.append(key);
        }
        for (const QString &key : std::as_const(keys)) {
            if (Fetch *t = find(key); t && t->phase == Fetch::Phase::Receiving)
                reportProgress(t, true);
        }
    });
}

Downloader::~Downloader()
{
    CancelAllDownload();
    m_finishers.waitForDone();
}

QString Downloader::partialPath(const QString &targetPath) const
{
    const Fetch *t = find(targetPath);
    return t && t->file ? t->file->fileName() : QString();
}

Downloader::Fetch *Downloader::find(const QString &key) const
{
    const auto it = m_transfers.find(key);
    return it == m_transfers.end() ? nullptr : it->second.get();
}

Downloader::FetchPtr Downloader::take(const QString &key)
{
    const auto it = m_transfers.find(key);
    if (it == m_transfers.end())
        return {};
    FetchPtr t = std::move(it->second);
    m_transfers.erase(it);
    return t;
}

std::shared_ptr<PartialFolder> Downloader::partialFolderFor(const QString &targetPath, QString *error,
                                                            int *errorNumber)
{
    const QString folder = QFileInfo(targetPath).absolutePath();
    if (std::shared_ptr<PartialFolder> existing = m_partialFolders.value(folder).lock())
        return existing;
    // A new run folder here: temporary files of dead runs go first.
    PartialFolder::removeLeftovers(folder);
    std::shared_ptr<PartialFolder> made = PartialFolder::create(folder, error, errorNumber);
    if (made)
        m_partialFolders.insert(folder, made);
    return made;
}

QNetworkAccessManager *Downloader::managerWithRoom()
{
    QHash<QNetworkAccessManager *, int> busy;
    for (const auto &[key, t] : m_transfers) {
        if (t->phase == Fetch::Phase::Receiving)
            ++busy[t->manager];
    }
    for (QNetworkAccessManager *manager : std::as_const(m_managers)) {
        if (busy.value(manager) < ConnectionsPerManager)
            return manager;
    }
    auto *manager = new QNetworkAccessManager(this);
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_managers.append(manager);
    return manager;
}

void Downloader::logBeginFailure(int number, const QString &description)
{
    if (m_errorLog)
        m_errorLog(QString::number(number) + u":错误在调用 BeginDownload().\r\n\r\n错误描述: "_s +
                   description + u"/16"_s);
}

bool Downloader::BeginDownload(const QString &givenAddress, const QString &targetPath, Options options)
{
    const QString address = givenAddress.trimmed(); // a resolver's block may keep its line breaks
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (address.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (scheme != u"http" && scheme != u"https")) {
        logBeginFailure(QNetworkReply::ProtocolUnknownError, u"无法下载的地址: "_s + address);
        return false;
    }
    // One transfer per file: a key asked for again while on its way starts afresh, and
    // the earlier transfer ends without a report.
    take(targetPath);

    auto transfer = std::make_unique<Fetch>();
    Fetch *t = transfer.get();
    t->key = targetPath;
    t->serial = ++m_serials;
    t->address = address;
    t->finish = std::move(options.finish);
    t->rewriteHead = std::move(options.rewriteHead);
    t->staleOn404 = options.staleOn404;
    t->head.ready = !t->rewriteHead;
    // A key tried again in the running batch (a failed row retried) takes its old slot.
    if (const qsizetype at = m_taskFiles.indexOf(targetPath, 1); at > 0) {
        m_taskStatus[at] = Running;
    } else {
        m_taskFiles.append(targetPath);
        m_taskStatus.append(Running);
    }
    QString log;
    int folderError = 0;
    t->folder = partialFolderFor(targetPath, &log, &folderError);
    if (t->folder) {
        t->file = std::make_unique<QFile>(t->folder->transferPath(t->serial));
        // Bytes an earlier run kept for this file are continued where the server allows.
        const std::optional<KeptTransfer> kept = PartialFolder::takeKept(targetPath, t->file->fileName());
        if (!t->file->open(kept ? QIODevice::ReadWrite : (QIODevice::ReadWrite | QIODevice::Truncate)))
            log = u"无法写入临时文件 "_s + t->file->fileName() + u": "_s + t->file->errorString();
        else if (kept)
            continueKept(t, *kept);
    }
    if (!log.isEmpty()) {
        // The file cannot be written at all: a failed transfer, reported like any other
        // once the caller has seen the key registered.
        const FailureKind kind = t->file ? writeFailure(*t->file) : writeFailureKind(folderError);
        QMetaObject::invokeMethod(
            this, [this, targetPath, log, kind] { fail(targetPath, {kind}, log); }, Qt::QueuedConnection);
        return true;
    }

    t->url = url;
    t->otherHosts = std::move(options.otherHosts);
    m_transfers[targetPath] = std::move(transfer);
    startReply(t);
    return true;
}

namespace {

// Carries `digest` on over the bytes of `fd` from `from` to `to`; false when they cannot be read.
bool digestFile(int fd, qint64 from, qint64 to, quint64 &digest)
{
    QByteArray block(256 * 1024, Qt::Uninitialized);
    while (from < to) {
        const ssize_t got = ::pread(fd, block.data(), size_t(std::min<qint64>(block.size(), to - from)), off_t(from));
        if (got <= 0)
            return false;
        digest = keptDigest(digest, block.constData(), got);
        from += got;
    }
    return true;
}

// The file at `path` is on the disk, not only in the system's cache.
void syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::close(fd);
}

} // namespace

// Takes up the bytes an earlier run kept: the request asks for the rest, and judgeAnswer
// decides whether the answer continues them or starts the file over. Only the bytes the
// description claims are taken, and only while their digest is still the one it gives:
// bytes changed, added or of another file start the song over.
void Downloader::continueKept(Fetch *t, const KeptTransfer &kept)
{
    quint64 digest = KeptDigestStart;
    if (t->file->size() < kept.bytes || !digestFile(t->file->handle(), 0, kept.bytes, digest) ||
        digest != kept.digest || !t->file->resize(kept.bytes)) {
        t->file->resize(0);
        return;
    }
    const qint64 size = kept.bytes;
    const qint64 received = size - kept.headSize + kept.replaced;
    // A rewritten front (with tags) is not the front of a transfer that writes its body as
    // it came.
    const bool otherFront = !t->rewriteHead && (kept.headSize != 0 || kept.replaced != 0);
    if (otherFront || size <= kept.headSize || received <= 0 || received >= kept.identity.total) {
        t->file->resize(0);
        return;
    }
    t->file->seek(0);
    t->head.ready = true;
    t->head.replaced = kept.replaced;
    t->head.head = t->file->read(kept.headSize);
    t->head.taggedKind = kept.taggedKind;
    t->head.error = kept.tagError;
    t->file->seek(size);
    t->received = received;
    t->total = kept.identity.total;
    t->identity = kept.identity;
    t->resumeFrom = received;
    t->digest = digest;
    t->digestedBytes = size;
}

// Writes the description of `t`'s bytes beside them once they can be continued (the head
// is written, and the file has an identity a later request can be checked against), and
// again as the file grows by DescribeEveryBytes, or `now`. The bytes it claims, and then
// the description, are on the disk before it counts.
void Downloader::describe(Fetch *t, bool now)
{
    if (!t->folder || !t->file || !t->head.ready || t->refused || t->failure || t->received <= 0 ||
        t->identity.total <= 0 || t->identity.validator().isEmpty())
        return;
    if (t->described && !now && t->received - t->describedBytes < DescribeEveryBytes)
        return;
    if (!t->file->flush())
        return;
    const qint64 size = t->file->size();
    if (t->described && size == t->describedBytes)
        return;
    if (!digestFile(t->file->handle(), t->digestedBytes, size, t->digest))
        return;
    t->digestedBytes = size;
    if (::fdatasync(t->file->handle()) != 0)
        return;
    KeptTransfer kept;
    kept.key = t->key;
    kept.identity = t->identity;
    kept.headSize = t->head.head.size();
    kept.replaced = t->head.replaced;
    kept.taggedKind = t->head.taggedKind;
    kept.tagError = t->head.error;
    kept.bytes = size;
    kept.digest = t->digest;
    QFile description(t->folder->keepPath(t->serial));
    t->described = description.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   description.write(writeKeptTransfer(kept)) >= 0 && description.flush() &&
                   ::fdatasync(description.handle()) == 0;
    t->describedBytes = t->described ? size : 0;
}

// Drops the description: the bytes are no longer to be continued.
void Downloader::undescribe(Fetch *t)
{
    if (std::exchange(t->described, false))
        QFile::remove(t->folder->keepPath(t->serial));
}

int Downloader::keepUnfinished()
{
    int kept = 0;
    for (const auto &[key, t] : m_transfers) {
        if (!t->file || t->phase == Fetch::Phase::Finishing || t->tagging)
            continue;
        describe(t.get(), true); // every byte that arrived
        if (!t->described)
            continue;
        if (t->reply)
            t->reply->disconnect(this); // nothing more is read into the file
        if (!t->file->flush())
            continue;
        t->file->close();
        if (t->folder->keep(t->serial)) {
            t->file.reset();
            t->described = false;
            ++kept;
        }
    }
    CancelAllDownload();
    return kept;
}

void Downloader::startReply(Fetch *t)
{
    t->manager = managerWithRoom();
    t->phase = Fetch::Phase::Receiving;
    QNetworkRequest request(t->url);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    request.setTransferTimeout(m_stallTimeoutMs);
    if (t->resumeFrom > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(t->resumeFrom) + '-');
        request.setRawHeader("If-Range", t->identity.validator());
    }
    QNetworkReply *reply = t->manager->get(request);
    reply->setReadBufferSize(ReadBufferBytes);
    t->reply = reply;
    // The reply is cut off from `this` before its transfer ends (endReply, ~Transfer), so
    // its handlers never see a transfer that is gone.
    connect(reply, &QNetworkReply::readyRead, this, [this, t] { handleReadyRead(t); });
    connect(reply, &QNetworkReply::finished, this, [this, t] { handleFinished(t); });
    // A trickle keeps Qt's own timeout from firing; the minimum speed catches it.
    t->speedCheck = std::make_unique<QTimer>();
    t->receivedAtCheck = t->received;
    connect(t->speedCheck.get(), &QTimer::timeout, this, [this, t] { checkSpeed(t); });
    t->speedCheck->start(m_stallTimeoutMs);
}

void Downloader::checkSpeed(Fetch *t)
{
    if (t->tagging || t->received - t->receivedAtCheck >= MinBytesPerStallTimeout) {
        t->receivedAtCheck = t->received;
        return;
    }
    if (t->reply)
        t->reply->abort(); // ends as a timed-out transfer, and is tried again as one
}

// Reads what the answer's head says of its body; false when the body is not what was
// asked for.
bool Downloader::readHead(Fetch *t, QNetworkReply *reply, int status)
{
    AnswerHead answer;
    answer.status = status;
    answer.contentRange = reply->rawHeader("Content-Range");
    answer.etag = reply->rawHeader("ETag");
    answer.lastModified = reply->rawHeader("Last-Modified");
    // Only a length the server gave counts; a compressed body has none to compare.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && reply->rawHeader("Content-Encoding").isEmpty())
        answer.length = std::max<qint64>(length.toLongLong(), 0);
    const BodyVerdict verdict = judgeAnswer(t->resumeFrom, answer, t->identity);
    if (verdict.plan == BodyPlan::Refuse)
        return false;
    if (verdict.plan == BodyPlan::Append) {
        t->total = verdict.total > 0 ? verdict.total : (answer.length > 0 ? t->resumeFrom + answer.length : 0);
    } else {
        if (t->resumeFrom > 0 || t->received > 0)
            startOver(t);
        t->total = verdict.total;
        t->identity = FileIdentity{verdict.total, answer.etag, answer.lastModified};
    }
    t->resumeFrom = 0;
    return true;
}

void Downloader::handleReadyRead(Fetch *t)
{
    QNetworkReply *reply = t->reply;
    if (!reply || t->tagging)
        return; // reading waits while the front is tagged
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400 || t->refused) {
        // An error page is never saved as the song, nor an answer that is not what was asked.
        reply->readAll();
        return;
    }
    if (!t->dataSeen) {
        t->dataSeen = true;
        if (!readHead(t, reply, status)) {
            t->refused = true;
            reply->readAll();
            // Aborting finishes the transfer at once: it is tried again from its first byte.
            reply->abort();
            return;
        }
        // Named by the file it makes: the address would show the stream's key.
        if (!t->announced && m_notices)
            m_notices(u"[系统提示] 开始下载"_s + fileNameOfPath(t->key));
        t->announced = true;
    }
    // Straight from the reply's buffer into the file, through one reused block.
    m_block.resize(ReadBufferBytes);
    while (!t->tagging) {
        const qint64 got = reply->read(m_block.data(), m_block.size());
        if (got <= 0)
            break;
        t->received += got;
        if (!t->head.ready) {
            takeFront(t, m_block.constData(), got, false);
        } else if (!writeBody(t, m_block.constData(), got)) {
            // Aborting finishes the transfer at once, and that ends `t`.
            reply->abort();
            return;
        }
    }
    describe(t);
    reportProgress(t, false);
}

bool Downloader::writeBody(Fetch *t, const char *data, qint64 size)
{
    if (t->failure)
        return true; // already failed: the rest is read and dropped
    if (t->file->write(data, size) == size) {
        // The disk starts writing what arrived as it goes, so the sync before the file takes
        // its name finds little left to do; this does not wait.
        const qint64 at = t->file->pos();
        if (at - t->writtenBackTo >= WriteBackEveryBytes && t->file->flush()) {
            ::sync_file_range(t->file->handle(), t->writtenBackTo, at - t->writtenBackTo, SYNC_FILE_RANGE_WRITE);
            t->writtenBackTo = at;
        }
        return true;
    }
    t->failure = writeFailure(*t->file);
    t->failureLog = writeFailureLog(*t->file, *t->failure);
    return false;
}

// Holds the body's first bytes until the rewriter has its front, then writes the new
// front and what came after the old one. The rewriter (TagLib, for the tags) runs on a
// worker while the reply waits, and is given up after the front's time budget.
void Downloader::takeFront(Fetch *t, const char *data, qint64 size, bool ended)
{
    t->front.append(data, size);
    auto promise = std::make_shared<QPromise<HeadRewrite>>();
    t->tagging = std::make_unique<QFutureWatcher<HeadRewrite>>();
    connect(t->tagging.get(), &QFutureWatcher<HeadRewrite>::finished, this, [this, t] {
        if (t->tagging)
            frontTagged(t, t->tagging->result());
    });
    t->tagging->setFuture(promise->future());
    t->tagBudget = std::make_unique<QTimer>();
    t->tagBudget->setSingleShot(true);
    connect(t->tagBudget.get(), &QTimer::timeout, this, [this, t] {
        if (!t->tagging)
            return;
        HeadRewrite asItCame;
        asItCame.ready = true;
        asItCame.error = u"写入标签超时"_s;
        // A song's finishing step names the untagged file with this reason; without one,
        // the error log hears it here.
        if (m_errorLog && !t->finish)
            m_errorLog(u"写入标签超时，文件未加标签: "_s + QFileInfo(t->key).fileName());
        frontTagged(t, asItCame);
    });
    t->tagBudget->start(m_frontTagBudgetMs);
    frontTaggers().start([promise, rewrite = t->rewriteHead, front = t->front, ended] {
        promise->start();
        promise->addResult(rewrite(front, ended));
        promise->finish();
    });
}

void Downloader::frontTagged(Fetch *t, const HeadRewrite &head)
{
    // The worker may still run (a front past its budget): its answer is no longer awaited.
    if (t->tagging) {
        t->tagging->disconnect(this);
        t->tagging.release()->deleteLater();
    }
    t->tagBudget.reset();
    t->head = head;
    if (t->head.ready) {
        const QByteArray front = std::exchange(t->front, {});
        const qint64 kept = std::min<qint64>(t->head.replaced, front.size());
        if (!writeBody(t, t->head.head.constData(), t->head.head.size()) ||
            !writeBody(t, front.constData() + kept, front.size() - kept)) {
            if (!t->endedWhileTagging && t->reply) {
                t->reply->abort(); // finishes the transfer, which ends `t`
                return;
            }
        }
    }
    if (t->endedWhileTagging) {
        t->endedWhileTagging = false;
        handleFinished(t);
        return;
    }
    handleReadyRead(t);
}

void Downloader::reportProgress(Fetch *t, bool now)
{
    if (t->total == 0 || t->received == t->reported)
        return;
    // At most one report per interval and transfer; what arrives in between is reported
    // by the flush timer, so a transfer that stalls still shows what it has.
    if (!now && t->sinceReport.isValid() && t->sinceReport.elapsed() < ProgressIntervalMs) {
        if (!m_progressFlush->isActive())
            m_progressFlush->start();
        return;
    }
    t->reported = t->received;
    t->sinceReport.start();
    emit DownloadProgress(t->received, t->total, t->key);
}

// The reply of `t` ends here: it is no longer read or waited for.
void Downloader::endReply(Fetch *t)
{
    t->speedCheck.reset();
    t->tagBudget.reset();
    if (t->tagging) {
        t->tagging->disconnect(this);
        t->tagging.release()->deleteLater();
    }
    if (QNetworkReply *reply = t->reply) {
        reply->disconnect(this);
        reply->deleteLater();
    }
    t->reply = nullptr;
}

void Downloader::handleFinished(Fetch *t)
{
    QNetworkReply *reply = t->reply;
    if (!reply)
        return;
    const QString key = t->key;
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Anything still buffered, of a failed transfer too: what arrived is kept for a resume.
    if (!t->tagging && (reply->error() == QNetworkReply::NoError || reply->bytesAvailable() > 0))
        handleReadyRead(t);
    if (find(key) != t || t->reply != reply)
        return; // a failed write aborted the reply and finished the transfer meanwhile
    // A body shorter than its front: what there is, as it is or rewritten.
    if (!t->tagging && reply->error() == QNetworkReply::NoError && httpStatus < 400 && !t->head.ready &&
        !t->refused && !t->failure)
        takeFront(t, nullptr, 0, true);
    if (t->tagging) {
        // Ends once the front is written.
        t->endedWhileTagging = true;
        return;
    }
    // The reply is read to its end; it goes once this handler has returned.
    ReplyEnd ended;
    ended.httpStatus = httpStatus;
    ended.error = reply->error();
    ended.retryAfter = reply->rawHeader("Retry-After");
    ended.dataSeen = t->dataSeen;
    ended.sentAgain = t->retried;
    ended.resumed = t->resumeFrom > 0;
    ended.refused = t->refused;
    ended.ownFailure = t->failure;
    ended.received = t->received;
    ended.total = t->total;
    const QString errorText = reply->errorString();
    endReply(t);
    reportProgress(t, true);
    const bool flushed = ended.ownFailure || t->file->flush();
    if (!flushed)
        ended.writeFailed = writeFailure(*t->file);
    EndingRoom room;
    room.renewal = m_addressRenewal && !t->renewed;
    room.staleOn404 = t->staleOn404;
    room.otherHostLeft = !t->otherHosts.isEmpty();
    room.held = m_held;
    room.retries = t->retries;
    room.maxRetries = MaxRetries;
    room.pausesMs = m_retryPausesMs;
    room.maxRetryAfterMs = MaxRetryAfterMs;
    room.now = QDateTime::currentDateTimeUtc();
    const Ending ending = judgeEnding(ended, room);
    using Step = Ending::Step;
    switch (ending.step) {
    case Step::Finish:
        t->file->close();
        finishBody(t);
        return;
    case Step::SendAgain:
        t->retried = true;
        startReply(t);
        return;
    case Step::StartOver:
        startOver(t);
        startAgain(t);
        return;
    default:
        break;
    }
    describe(t, true); // every byte that arrived may wait for a later run
    if (ending.connectionLost) {
        QMetaObject::invokeMethod(
            this, [this, key = t->key] { emit ConnectionLost(key); }, Qt::QueuedConnection);
    }
    switch (ending.step) {
    case Step::Renew:
        t->renewed = true;
        t->refusedWith = httpStatus;
        t->phase = Fetch::Phase::Waiting;
        // Asked once the reply's report has ended: the answer may come at once.
        QMetaObject::invokeMethod(
            this, [this, key = t->key, httpStatus] { emit AddressExpired(key, httpStatus); }, Qt::QueuedConnection);
        return;
    case Step::NextHost: {
        if (m_errorLog)
            m_errorLog(u"无法连接 %1，换一个服务器: "_s.arg(t->url.host()) + QFileInfo(t->key).fileName());
        const QString next = t->otherHosts.takeFirst();
        t->address = next;
        t->url = QUrl(next, QUrl::StrictMode);
        t->phase = Fetch::Phase::Waiting;
        QMetaObject::invokeMethod(
            this,
            [this, key = t->key, serial = t->serial] {
                Fetch *again = find(key);
                if (again && again->serial == serial && again->phase == Fetch::Phase::Waiting)
                    startAgain(again);
            },
            Qt::QueuedConnection);
        emit AddressChanged(t->key, next);
        return;
    }
    case Step::Hold:
        t->held = true;
        t->phase = Fetch::Phase::Waiting;
        return;
    case Step::RetryAfter:
        retryAfter(t, ending.pauseMs);
        return;
    default:
        break;
    }
    Failure failure = *ending.failure;
    QString log = t->failureLog;
    if (!flushed && !t->failure && failure.kind == *ended.writeFailed)
        log = writeFailureLog(*t->file, failure.kind);
    QString detail = log;
    if (detail.isEmpty() && t->refused)
        detail = u"应答与所请求的范围或文件不符: "_s + t->address;
    else if (detail.isEmpty())
        detail = httpStatus >= 400 ? u"HTTP %1: %2"_s.arg(httpStatus).arg(t->address) : errorText;
    take(key); // its temporary file goes with it
    failure.detail = detail;
    fail(key, failure, log);
}

// Keeps `t` waiting for another try, `pauseMs` from now (or once the network is back).
void Downloader::retryAfter(Fetch *t, int pauseMs)
{
    ++t->retries;
    t->phase = Fetch::Phase::Waiting;
    t->retryTimer = std::make_unique<QTimer>();
    t->retryTimer->setSingleShot(true);
    t->retryTimer->setTimerType(Qt::PreciseTimer); // a server's Retry-After is a minimum
    connect(t->retryTimer.get(), &QTimer::timeout, this, [this, t] {
        if (!m_held) {
            startAgain(t);
            return;
        }
        t->retryTimer.release()->deleteLater(); // inside its own signal
        t->held = true;                         // it goes once the network is back
    });
    t->retryTimer->start(pauseMs);
    emit DownloadRetrying(t->key, t->retries, MaxRetries);
}

// Sends a waiting transfer's request again: for the rest of the body when what arrived is
// kept and the server can be asked whether it still has the same file, else for all of it.
void Downloader::startAgain(Fetch *t)
{
    t->held = false;
    if (t->retryTimer)
        t->retryTimer.release()->deleteLater(); // this may run inside its signal
    t->dataSeen = false;
    t->retried = false; // this attempt may be sent again once on a closed kept-alive connection
    if (!t->refused && t->head.ready && t->received > 0 && !t->identity.validator().isEmpty() &&
        t->file->flush())
        t->resumeFrom = t->received;
    else
        startOver(t);
    t->refused = false;
    startReply(t);
}

// Empties the temporary file: the body comes again from its first byte.
void Downloader::startOver(Fetch *t)
{
    undescribe(t);
    t->digest = KeptDigestStart;
    t->digestedBytes = 0;
    t->writtenBackTo = 0;
    t->file->resize(0);
    t->file->seek(0);
    t->received = 0;
    t->total = 0;
    t->reported = -1;
    t->front.clear();
    t->head = HeadRewrite();
    t->head.ready = !t->rewriteHead;
    t->resumeFrom = 0;
    t->identity = FileIdentity();
}

void Downloader::renewAddress(const QString &key, const QString &givenAddress, bool renewal)
{
    const QString address = givenAddress.trimmed();
    Fetch *t = find(key);
    if (!t || !t->awaitsAddress())
        return;
    // A renewed address meets the same rules as a first one.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (address.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (scheme != u"http" && scheme != u"https")) {
        logBeginFailure(QNetworkReply::ProtocolUnknownError, u"无法下载的地址: "_s + address);
        addressNotRenewed(key);
        return;
    }
    t->url = url;
    t->address = address;
    t->renewed = renewal;
    startAgain(t);
}

void Downloader::addressNotRenewed(const QString &keyOfTransfer)
{
    const QString key = keyOfTransfer; // the transfer, and with it its key, ends here
    Fetch *t = find(key);
    if (!t || !t->awaitsAddress())
        return;
    const Failure failure{
        FailureKind::Refused, t->refusedWith, {}, u"HTTP %1: %2"_s.arg(t->refusedWith).arg(t->address)};
    take(key);
    fail(key, failure);
}

void Downloader::setHeld(bool held)
{
    if (m_held == held)
        return;
    m_held = held;
    if (held)
        return;
    QList<Fetch *> waiting;
    for (const auto &[key, t] : m_transfers) {
        if (t->phase == Fetch::Phase::Waiting && t->held)
            waiting.append(t.get());
    }
    for (Fetch *t : std::as_const(waiting))
        startAgain(t);
}

QString Downloader::takeOtherHost(const QString &key)
{
    Fetch *t = find(key);
    if (!t || t->otherHosts.isEmpty())
        return {};
    return t->otherHosts.takeFirst();
}

bool Downloader::stop(const QString &keyOfTransfer)
{
    const QString key = keyOfTransfer; // may be the transfer's own
    if (!take(key))
        return false;
    fail(key, {FailureKind::Stopped});
    return true;
}

void Downloader::finishBody(Fetch *t)
{
    t->phase = Fetch::Phase::Finishing;
    undescribe(t); // complete: nothing to continue
    const QString key = t->key;
    const QString temp = t->file->fileName();
    const qint64 total = t->received;
    // The run's temporary folder stays while the file is in it.
    const auto moveIntoPlace = [temp, folder = t->folder](const SongFileOutcome &outcome) {
        if (outcome.savePath.isEmpty()) {
            QFile::remove(temp);
            return outcome;
        }
        // Never over a file that is there already, even one that appeared a moment ago.
        const Placement placed = renameNoReplace(temp, outcome.savePath);
        if (placed != Placement::Moved)
            QFile::remove(temp);
        return placedOutcome(outcome, placed);
    };
    if (!t->finish) {
        SongFileOutcome plain;
        plain.savePath = key;
        syncFile(temp); // on the disk before it has its name
        const SongFileOutcome placed = moveIntoPlace(plain);
        t->file.reset(); // moved, or removed with its reason
        take(key);
        settle(key, placed, total);
        return;
    }
    // The finishing step reads and may rewrite the whole file: off the event loop.
    t->dropped = std::make_shared<std::atomic_bool>(false);
    m_finishers.start([this, finish = t->finish, head = t->head, moveIntoPlace, key, serial = t->serial, temp,
                       total, dropped = t->dropped] {
        SongFileOutcome outcome = finish(temp, head);
        if (dropped->load()) {
            QFile::remove(temp);
            return;
        }
        // On the disk before it has its name, here rather than on the window's thread.
        if (!outcome.savePath.isEmpty())
            syncFile(temp);
        // Moved into place on the downloader's thread, so the file appears together with
        // its reports.
        QMetaObject::invokeMethod(
            this,
            [this, key, serial, outcome, total, dropped, moveIntoPlace, temp] {
                const Fetch *t = find(key);
                if (dropped->load() || !t || t->serial != serial) {
                    QFile::remove(temp);
                    return;
                }
                take(key);
                settle(key, moveIntoPlace(outcome), total);
            },
            Qt::QueuedConnection);
    });
}

void Downloader::settle(const QString &key, const SongFileOutcome &outcome, qint64 total)
{
    for (const QString &line : outcome.notices) {
        if (m_notices)
            m_notices(line);
    }
    if (outcome.savePath.isEmpty()) {
        fail(key, {outcome.failure}, outcome.errorLog.join(u'\n'));
        return;
    }
    for (const QString &entry : outcome.errorLog) {
        if (m_errorLog)
            m_errorLog(entry);
    }
    end(TransferEnd{key, outcome.savePath, std::nullopt, total});
}

void Downloader::fail(const QString &key, Failure failure, const QString &logEntry)
{
    if (!logEntry.isEmpty() && m_errorLog)
        m_errorLog(logEntry);
    if (failure.detail.isEmpty())
        failure.detail = logEntry;
    end(TransferEnd{key, {}, failure, 0});
}

void Downloader::end(const TransferEnd &ended)
{
    emit TransferEnded(ended);
    if (ended.failure)
        emit DownloadError(ended.key);
    else
        emit DownloadComplete(ended.bytes, ended.key);
    recordStatus(ended.key, ended.failure ? Failed : Done);
    CheckAllComplete();
}

void Downloader::recordStatus(const QString &key, quint8 status)
{
    const qsizetype at = m_taskFiles.indexOf(key, 1);
    if (at > 0)
        m_taskStatus[at] = status;
}

void Downloader::CheckAllComplete()
{
    QStringList notDownloaded{QString()};
    for (qsizetype i = 1; i < m_taskStatus.size(); ++i) {
        const quint8 status = m_taskStatus.at(i);
        if (status != Failed && status != Done)
            return;
        if (status == Failed)
            notDownloaded.append(m_taskFiles.at(i));
    }
    if (m_taskStatus.size() <= 1)
        return;
    CancelAllDownload();
    emit DownloadAllComplete(notDownloaded);
}

bool Downloader::CancelAllDownload()
{
    // Each transfer takes its reply, timers and temporary file with it; finishing steps
    // still running remove their files when they end (or, when the downloader goes first,
    // the run's folder goes with its last user).
    m_transfers.clear();
    m_taskFiles = QStringList{QString()};
    m_taskStatus = QList<quint8>{0};
    return true;
}

} // namespace lyrobin
