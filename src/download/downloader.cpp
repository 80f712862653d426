#include "download/downloader.h"

#include "common/commonservices.h"

#include <memory>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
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
    std::unique_ptr<QSaveFile> file;
    qint64 received = 0;
    qint64 total = 0;     // 0 while the server has given no length
    qint64 reported = -1; // the byte count of the last progress report
    QUrl url;
    bool dataSeen = false;
    bool retried = false;
    QElapsedTimer sinceReport;
    QString failure; // why the transfer failed, when it did
};

Downloader::Downloader(TextSink notices, TextSink errorLog, QObject *parent)
    : QObject(parent), m_notices(std::move(notices)),
      m_errorLog(std::move(errorLog)), m_taskFiles{QString()}, m_taskStatus{0},
      m_progressFlush(new QTimer(this))
{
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
    if (m_taskFiles.size() > 1 || !m_transfers.isEmpty())
        CancelAllDownload();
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

bool Downloader::BeginDownload(const QString &address, const QString &targetPath)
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
    transfer->file = std::make_unique<QSaveFile>(targetPath);
    const bool fileOpen = transfer->file->open(QIODevice::WriteOnly);
    m_taskFiles.append(targetPath);
    m_taskStatus.append(Running);
    if (!fileOpen) {
        // The target cannot be written at all: a failed transfer, reported like any other
        // once the caller has seen the key registered.
        QMetaObject::invokeMethod(
            this, [this, targetPath] { finishTransfer(targetPath, Failed, 0); }, Qt::QueuedConnection);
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
        if (length.isValid() && reply->rawHeader("Content-Encoding").isEmpty())
            t->total = std::max<qint64>(length.toLongLong(), 0);
        if (m_notices)
            m_notices(u"[系统提示] 开始下载"_s + fileNameOfPath(t->address));
    }
    // Straight from the reply's buffer into the file, through one reused block.
    m_block.resize(ReadBufferBytes);
    for (;;) {
        const qint64 got = reply->read(m_block.data(), m_block.size());
        if (got <= 0)
            break;
        t->received += got;
        if (t->failure.isEmpty() && t->file->write(m_block.constData(), got) != got) {
            t->failure = t->file->errorString();
            // Aborting finishes the transfer at once, and that ends `t`.
            reply->abort();
            return;
        }
    }
    reportProgress(t, false);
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
    if (reply->error() == QNetworkReply::NoError)
        handleReadyRead(reply); // anything still buffered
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
    bool ok = reply->error() == QNetworkReply::NoError && httpStatus < 400 && t->failure.isEmpty();
    // A body shorter than its announced length is a dropped transfer.
    if (ok && t->total > 0 && t->received != t->total)
        ok = false;
    if (ok && !t->file->commit())
        ok = false;
    if (!ok)
        t->file->cancelWriting();
    t->file.reset(); // removes the temporary file of a failed transfer
    finishTransfer(t->key, ok ? Done : Failed, ok ? t->received : 0);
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
        it.value()->file->cancelWriting();
        delete it.value();
    }
    m_taskFiles = QStringList{QString()};
    m_taskStatus = QList<quint8>{0};
    return true;
}

} // namespace lyrobin
