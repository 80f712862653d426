#include "download/downloader.h"

#include "common/commonservices.h"

#include <memory>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

constexpr int ConnectionsPerManager = 6;

} // namespace

struct Downloader::Transfer
{
    QString key;
    QString address;
    QNetworkAccessManager *manager = nullptr;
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
    QString failure; // why writing failed, when it did
    QString failureLog;
    int retries = 0;        // automatic retries made
    bool renewed = false;   // a new address was asked for after a refusal
    bool announced = false; // the start notice was written
    QByteArray validator;   // the first answer's ETag or Last-Modified, for If-Range
    qint64 resumeFrom = 0;  // the range asked for by a retry
    QTimer *retryTimer = nullptr;
    int refusedWith = 0; // the status that refused an expired address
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
        // A report's handler may start or drop transfers: look each one up afresh.
        for (QNetworkReply *reply : m_transfers.keys()) {
            if (Transfer *t = m_transfers.value(reply))
                reportProgress(t, true);
        }
    });
}

Downloader::~Downloader()
{
    if (m_taskFiles.size() > 1 || !m_transfers.isEmpty() || !m_finishing.isEmpty() || !m_parked.isEmpty())
        CancelAllDownload();
    m_finishers.waitForDone();
    for (const QString &temp : std::as_const(m_abandoned)) {
        QFile::remove(temp);
        QDir().rmdir(QFileInfo(temp).path());
    }
}

QString Downloader::partialPath(const QString &targetPath)
{
    const QFileInfo target(targetPath);
    return target.dir().filePath(PartialFolderName.toString() + u'/' + target.fileName() + u".part"_s);
}

void Downloader::removePartialFolder(const QString &key)
{
    // Only once it is empty: other transfers may still have their files in it.
    QDir().rmdir(QFileInfo(partialPath(key)).path());
}

QNetworkAccessManager *Downloader::managerWithRoom()
{
    QHash<QNetworkAccessManager *, int> busy;
    for (const Transfer *t : std::as_const(m_transfers))
        ++busy[t->manager];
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

bool Downloader::BeginDownload(const QString &address, const QString &targetPath, Finisher finish,
                               HeadRewriter rewriteHead)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (address.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (scheme != u"http" && scheme != u"https")) {
        logBeginFailure(QNetworkReply::ProtocolUnknownError, u"无法下载的地址: "_s + address);
        return false;
    }

    auto transfer = std::make_unique<Transfer>();
    transfer->key = targetPath;
    transfer->address = address;
    transfer->manager = managerWithRoom();
    transfer->finish = std::move(finish);
    transfer->rewriteHead = std::move(rewriteHead);
    transfer->head.ready = !transfer->rewriteHead;
    const QString partial = partialPath(targetPath);
    QDir(QFileInfo(targetPath).path()).mkdir(PartialFolderName.toString());
    transfer->file = std::make_unique<QFile>(partial);
    const bool fileOpen = transfer->file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    // A key tried again in the running batch (a failed row retried) takes its old slot.
    if (const qsizetype at = m_taskFiles.indexOf(targetPath, 1); at > 0) {
        m_taskStatus[at] = Running;
    } else {
        m_taskFiles.append(targetPath);
        m_taskStatus.append(Running);
    }
    if (!fileOpen) {
        // The file cannot be written at all: a failed transfer, reported like any other
        // once the caller has seen the key registered.
        const QString log = u"无法写入临时文件 "_s + partial + u": "_s + transfer->file->errorString();
        removePartialFolder(targetPath);
        QMetaObject::invokeMethod(
            this, [this, targetPath, log] { fail(targetPath, u"无法写入文件"_s, log); },
            Qt::QueuedConnection);
        return true;
    }

    transfer->url = url;
    startReply(transfer.release());
    return true;
}

void Downloader::startReply(Transfer *transfer)
{
    QNetworkRequest request(transfer->url);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    request.setTransferTimeout(m_stallTimeoutMs);
    if (transfer->resumeFrom > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(transfer->resumeFrom) + '-');
        request.setRawHeader("If-Range", transfer->validator);
    }
    QNetworkReply *reply = transfer->manager->get(request);
    reply->setReadBufferSize(ReadBufferBytes);
    m_transfers.insert(reply, transfer);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { handleReadyRead(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { handleFinished(reply); });
}

void Downloader::handleReadyRead(QNetworkReply *reply)
{
    Transfer *t = m_transfers.value(reply);
    if (!t)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        // An error page is never saved as the song.
        reply->readAll();
        return;
    }
    if (!t->dataSeen) {
        t->dataSeen = true;
        // Only a length the server gave counts; a compressed body has none to compare.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const qint64 given = length.isValid() && reply->rawHeader("Content-Encoding").isEmpty()
                                 ? std::max<qint64>(length.toLongLong(), 0)
                                 : 0;
        bool resumed = false;
        if (t->resumeFrom > 0) {
            // Appended only when the server sends exactly the rest; anything else starts over.
            static const QRegularExpression range(u"^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"_s);
            const QRegularExpressionMatch m =
                range.match(QString::fromLatin1(reply->rawHeader("Content-Range")));
            resumed = status == 206 && m.hasMatch() && m.captured(1).toLongLong() == t->resumeFrom;
            if (resumed)
                t->total =
                    m.captured(3) == u"*" ? (given ? t->resumeFrom + given : 0) : m.captured(3).toLongLong();
            else
                startOver(t);
            t->resumeFrom = 0;
        }
        if (!resumed) {
            t->total = given;
            t->validator = reply->rawHeader("ETag");
            if (t->validator.isEmpty())
                t->validator = reply->rawHeader("Last-Modified");
        }
        if (!t->announced && m_notices)
            m_notices(u"[系统提示] 开始下载"_s + fileNameOfPath(t->address));
        t->announced = true;
    }
    // Straight from the reply's buffer into the file, through one reused block.
    m_block.resize(ReadBufferBytes);
    for (;;) {
        const qint64 got = reply->read(m_block.data(), m_block.size());
        if (got <= 0)
            break;
        t->received += got;
        const bool written = t->head.ready ? writeBody(t, m_block.constData(), got)
                                           : takeFront(t, m_block.constData(), got, false);
        if (!written) {
            // Aborting finishes the transfer at once, and that ends `t`.
            reply->abort();
            return;
        }
    }
    reportProgress(t, false);
}

bool Downloader::writeBody(Transfer *t, const char *data, qint64 size)
{
    if (!t->failure.isEmpty())
        return true; // already failed: the rest is read and dropped
    if (t->file->write(data, size) == size)
        return true;
    t->failure = t->file->error() == QFileDevice::ResourceError ? u"磁盘已满"_s : u"无法写入文件"_s;
    t->failureLog = u"无法写入临时文件 "_s + t->file->fileName() + u": "_s + t->file->errorString();
    return false;
}

// Holds the body's first bytes until the rewriter has its front, then writes the new
// front and what came after the old one.
bool Downloader::takeFront(Transfer *t, const char *data, qint64 size, bool ended)
{
    t->front.append(data, size);
    t->head = t->rewriteHead(t->front, ended);
    if (!t->head.ready)
        return true;
    const QByteArray front = std::exchange(t->front, {});
    const qint64 kept = std::min<qint64>(t->head.replaced, front.size());
    return writeBody(t, t->head.head.constData(), t->head.head.size()) &&
           writeBody(t, front.constData() + kept, front.size() - kept);
}

void Downloader::reportProgress(Transfer *t, bool now)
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

void Downloader::handleFinished(QNetworkReply *reply)
{
    if (!m_transfers.contains(reply))
        return;
    // Anything still buffered, of a failed transfer too: what arrived is kept for a resume.
    if (reply->error() == QNetworkReply::NoError || reply->bytesAvailable() > 0)
        handleReadyRead(reply);
    std::unique_ptr<Transfer> t(m_transfers.take(reply));
    if (!t)
        return; // a failed write aborted the reply and finished the transfer meanwhile
    reply->deleteLater();
    reportProgress(t.get(), true);
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A kept-alive connection that the server closed before any answer came: nothing was
    // received or written, so the request goes out once more on a fresh connection.
    if (reply->error() == QNetworkReply::RemoteHostClosedError && httpStatus == 0 && !t->dataSeen &&
        !t->retried) {
        t->retried = true;
        startReply(t.release());
        return;
    }
    // A body shorter than its front: what there is, as it is or rewritten.
    if (reply->error() == QNetworkReply::NoError && httpStatus < 400 && !t->head.ready)
        takeFront(t.get(), nullptr, 0, true);
    QString reason = t->failure;
    QString log = t->failureLog;
    if (reason.isEmpty() && httpStatus >= 400)
        reason = u"服务器拒绝 (%1)"_s.arg(httpStatus);
    else if (reason.isEmpty() && reply->error() != QNetworkReply::NoError)
        reason = reply->error() == QNetworkReply::OperationCanceledError ? u"网络超时"_s : u"网络中断"_s;
    // A body shorter than its announced length is a dropped transfer.
    else if (reason.isEmpty() && t->total > 0 && t->received != t->total)
        reason = u"网络中断"_s;
    // Everything written must reach the disk before the file counts as received.
    else if (reason.isEmpty() && !t->file->flush()) {
        reason = t->file->error() == QFileDevice::ResourceError ? u"磁盘已满"_s : u"无法写入文件"_s;
        log = u"无法写入临时文件 "_s + t->file->fileName() + u": "_s + t->file->errorString();
    }
    if (!reason.isEmpty()) {
        if (t->failure.isEmpty() && retryLater(t.get(), reply, httpStatus)) {
            t.release(); // parked
            return;
        }
        t->file->remove();
        removePartialFolder(t->key);
        QString detail = log;
        if (detail.isEmpty())
            detail =
                httpStatus >= 400 ? u"HTTP %1: %2"_s.arg(httpStatus).arg(t->address) : reply->errorString();
        fail(t->key, reason, log, detail);
        return;
    }
    t->file->close();
    finishBody(std::move(t));
}

// Parks `t` for another try when its failure allows one: a network reason, a 5xx, 408 or
// 429 answer, or (once, with renewal on) a refusal of an expired address.
bool Downloader::retryLater(Transfer *t, QNetworkReply *reply, int httpStatus)
{
    const QNetworkReply::NetworkError error = reply->error();
    if (m_addressRenewal && !t->renewed && (httpStatus == 401 || httpStatus == 403 || httpStatus == 410)) {
        t->renewed = true;
        t->refusedWith = httpStatus;
        m_parked.insert(t->key, t);
        // Asked once the reply's report has ended: the answer may come at once.
        QMetaObject::invokeMethod(
            this, [this, key = t->key] { emit AddressExpired(key); }, Qt::QueuedConnection);
        return true;
    }
    const bool transient =
        httpStatus >= 500 || httpStatus == 408 || httpStatus == 429 ||
        (httpStatus < 400 && error != QNetworkReply::TooManyRedirectsError &&
         error != QNetworkReply::InsecureRedirectError && error != QNetworkReply::ProtocolUnknownError &&
         error != QNetworkReply::SslHandshakeFailedError);
    if (!transient || t->retries >= MaxRetries || m_retryPausesMs.isEmpty())
        return false;
    int pause = m_retryPausesMs.at(std::min<qsizetype>(t->retries, m_retryPausesMs.size() - 1));
    if (httpStatus == 429) {
        // Retry-After in seconds or as a date.
        const QByteArray after = reply->rawHeader("Retry-After").trimmed();
        bool isNumber = false;
        const qint64 seconds = after.toLongLong(&isNumber);
        if (isNumber)
            pause = int(std::clamp<qint64>(seconds * 1000, 0, MaxRetryAfterMs));
        else if (const QDateTime when = QDateTime::fromString(QString::fromLatin1(after), Qt::RFC2822Date);
                 when.isValid())
            pause =
                int(std::clamp<qint64>(QDateTime::currentDateTimeUtc().msecsTo(when), 0, MaxRetryAfterMs));
    }
    ++t->retries;
    m_parked.insert(t->key, t);
    t->retryTimer = new QTimer(this);
    t->retryTimer->setSingleShot(true);
    t->retryTimer->setTimerType(Qt::PreciseTimer); // a server's Retry-After is a minimum
    connect(t->retryTimer, &QTimer::timeout, this, [this, t] { startAgain(t); });
    t->retryTimer->start(pause);
    emit DownloadRetrying(t->key, t->retries, MaxRetries);
    return true;
}

// Sends a parked transfer's request again: for the rest of the body when what arrived is
// kept and the server can be asked whether it still has the same file, else for all of it.
void Downloader::startAgain(Transfer *t)
{
    m_parked.remove(t->key);
    if (t->retryTimer) {
        t->retryTimer->deleteLater();
        t->retryTimer = nullptr;
    }
    t->dataSeen = false;
    t->retried = false; // this attempt may be sent again once on a closed kept-alive connection
    if (t->head.ready && t->received > 0 && !t->validator.isEmpty() && t->file->flush())
        t->resumeFrom = t->received;
    else
        startOver(t);
    t->manager = managerWithRoom();
    startReply(t);
}

// Empties the temporary file: the body comes again from its first byte.
void Downloader::startOver(Transfer *t)
{
    t->file->resize(0);
    t->file->seek(0);
    t->received = 0;
    t->total = 0;
    t->reported = -1;
    t->front.clear();
    t->head = HeadRewrite();
    t->head.ready = !t->rewriteHead;
    t->resumeFrom = 0;
}

void Downloader::renewAddress(const QString &keyOfTransfer, const QString &address)
{
    const QString key = keyOfTransfer;
    Transfer *t = m_parked.value(key);
    if (!t || t->retryTimer)
        return;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        addressNotRenewed(key);
        return;
    }
    t->url = url;
    t->address = address;
    startAgain(t);
}

void Downloader::addressNotRenewed(const QString &keyOfTransfer)
{
    const QString key = keyOfTransfer; // the transfer, and with it its key, ends here
    Transfer *t = m_parked.value(key);
    if (!t || t->retryTimer)
        return;
    m_parked.remove(key);
    const QString detail = u"HTTP %1: %2"_s.arg(t->refusedWith).arg(t->address);
    const QString reason = u"服务器拒绝 (%1)"_s.arg(t->refusedWith);
    dropTransfer(t);
    fail(key, reason, {}, detail);
}

// Ends a transfer that is not running: its temporary file goes.
void Downloader::dropTransfer(Transfer *t)
{
    if (t->retryTimer) {
        // Stopped first: a pending timeout must not reach the transfer once it is gone.
        t->retryTimer->stop();
        t->retryTimer->disconnect(this);
        t->retryTimer->deleteLater();
    }
    t->file->remove();
    removePartialFolder(t->key);
    delete t;
}

void Downloader::removeLeftovers(const QString &folder)
{
    QDir partial(QDir(folder).filePath(PartialFolderName.toString()));
    if (!partial.exists())
        return;
    for (const QString &name : partial.entryList(QDir::Files | QDir::Hidden | QDir::System))
        partial.remove(name);
    QDir(folder).rmdir(PartialFolderName.toString());
}

void Downloader::finishBody(std::unique_ptr<Transfer> t)
{
    const QString key = t->key;
    const QString temp = t->file->fileName();
    const qint64 total = t->received;
    const auto moveIntoPlace = [temp](SongFileOutcome outcome) {
        if (outcome.savePath.isEmpty()) {
            QFile::remove(temp);
        } else if (QFileInfo(outcome.savePath).exists() || QFileInfo(outcome.savePath).isSymLink()) {
            // Never over a file that is there already.
            QFile::remove(temp);
            outcome.notices.append(u"[系统提示] 文件已存在，跳过: "_s +
                                   QFileInfo(outcome.savePath).fileName());
            outcome.reason = u"文件已存在"_s;
            outcome.savePath.clear();
        } else if (!QFile::rename(temp, outcome.savePath)) {
            QFile::remove(temp);
            outcome.reason = u"无法保存文件"_s;
            outcome.errorLog.append(u"无法把临时文件移到 "_s + outcome.savePath);
            outcome.savePath.clear();
        }
        return outcome;
    };
    if (!t->finish) {
        SongFileOutcome plain;
        plain.savePath = key;
        settle(key, moveIntoPlace(std::move(plain)), total);
        return;
    }
    // The finishing step reads and may rewrite the whole file: off the event loop.
    auto dropped = std::make_shared<std::atomic_bool>(false);
    m_finishing.insert(key, dropped);
    m_finishers.start(
        [this, finish = std::move(t->finish), head = t->head, moveIntoPlace, key, temp, total, dropped] {
            SongFileOutcome outcome = finish(temp, head);
            if (dropped->load()) {
                QFile::remove(temp);
                return;
            }
            // Moved into place on the downloader's thread, so the file appears together with
            // its reports.
            QMetaObject::invokeMethod(
                this,
                [this, key, outcome, total, dropped, moveIntoPlace, temp] {
                    if (dropped->load() || m_finishing.value(key) != dropped) {
                        QFile::remove(temp);
                        return;
                    }
                    m_finishing.remove(key);
                    settle(key, moveIntoPlace(outcome), total);
                },
                Qt::QueuedConnection);
        });
}

void Downloader::settle(const QString &key, const SongFileOutcome &outcome, qint64 total)
{
    removePartialFolder(key);
    for (const QString &line : outcome.notices) {
        if (m_notices)
            m_notices(line);
    }
    if (outcome.savePath.isEmpty()) {
        fail(key, outcome.reason, outcome.errorLog.join(u'\n'));
        return;
    }
    for (const QString &entry : outcome.errorLog) {
        if (m_errorLog)
            m_errorLog(entry);
    }
    emit DownloadSaved(key, outcome.savePath);
    finishTransfer(key, Done, total);
}

void Downloader::fail(const QString &key, const QString &reason, const QString &logEntry,
                      const QString &detail)
{
    if (!logEntry.isEmpty() && m_errorLog)
        m_errorLog(logEntry);
    emit DownloadFailed(key, reason, detail.isEmpty() ? logEntry : detail);
    finishTransfer(key, Failed, 0);
}

void Downloader::finishTransfer(const QString &key, quint8 status, qint64 total)
{
    if (status == Failed)
        emit DownloadError(key);
    else if (status == Done)
        emit DownloadComplete(total, key);
    recordStatus(key, status);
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
    const auto transfers = m_transfers;
    m_transfers.clear();
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        QNetworkReply *reply = it.key();
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        it.value()->file->remove();
        removePartialFolder(it.value()->key);
        delete it.value();
    }
    for (Transfer *t : std::as_const(m_parked))
        dropTransfer(t);
    m_parked.clear();
    // Finishing steps still running remove their files when they end (or, when the
    // downloader goes first, it removes them after waiting for the steps).
    for (auto it = m_finishing.cbegin(); it != m_finishing.cend(); ++it) {
        it.value()->store(true);
        m_abandoned.append(partialPath(it.key()));
    }
    m_finishing.clear();
    m_taskFiles = QStringList{QString()};
    m_taskStatus = QList<quint8>{0};
    return true;
}

} // namespace lyrobin
