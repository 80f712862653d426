#include "download/downloadlist.h"

#include "download/songjob.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>

using namespace Qt::StringLiterals;

namespace lyrobin {

DownloadList::DownloadList(QString downloadFolder, Downloader::TextSink errorLog, QObject *parent)
    : QObject(parent), m_folder(std::move(downloadFolder)), m_model(new DownloadListModel(&m_records, this)),
      m_downloader(new Downloader([this](const QString &text) { emit notice(text); }, errorLog, this)),
      m_errorLog(std::move(errorLog))
{
    // The record learns where the file went, or why not, before the design's events.
    connect(m_downloader, &Downloader::TransferEnded, this, [this](const TransferEnd &end) {
        Transfer *t = m_records.find(end.key);
        if (end.failure) {
            if (t)
                t->failure = end.failure;
            return;
        }
        if (t) {
            t->savedPath = end.savedPath == end.key ? QString() : end.savedPath;
            t->savedQuality = t->job ? t->job->quality : 0;
        }
        writeLyricsBeside(end.key, end.savedPath);
    });
    connect(m_downloader, &Downloader::DownloadRetrying, this,
            [this](const QString &key, int attempt, int of) { m_records.setRetrying(key, attempt, of); });
    connect(m_downloader, &Downloader::AddressExpired, this, &DownloadList::handleAddressExpired);
    connect(m_downloader, &Downloader::AddressChanged, this, [this](const QString &key, const QString &address) {
        if (Transfer *t = m_records.find(key))
            t->address = address;
    });
    m_downloader->setAddressRenewal(true);
    // Temporary files of an earlier run that ended without cleaning up (a crash, say).
    Downloader::removeLeftovers(m_folder);
    connect(m_downloader, &Downloader::DownloadProgress, this, &DownloadList::handleProgress);
    connect(m_downloader, &Downloader::DownloadError, this, &DownloadList::handleError);
    connect(m_downloader, &Downloader::DownloadComplete, this, &DownloadList::handleComplete);
    connect(m_downloader, &Downloader::DownloadAllComplete, this, &DownloadList::handleAllComplete);
    m_colours.InitProgressColors();
    m_records.setWaitingQueue(&m_waiting);
    m_clock.start();
    m_probeTimer = new QTimer(this);
    m_probeTimer->setInterval(DefaultNetworkProbeMs);
    connect(m_probeTimer, &QTimer::timeout, this, &DownloadList::probeNetwork);
    connect(m_downloader, &Downloader::ConnectionLost, this, &DownloadList::handleConnectionLost);
    connect(&m_checker, &SavedFileChecker::checked, this, &DownloadList::handleChecked);
}

void DownloadList::setNetworkProbeInterval(int ms)
{
    m_probeTimer->setInterval(std::max(10, ms));
}

namespace {

QString originOf(const QString &address)
{
    return QUrl(address).adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

} // namespace

void DownloadList::handleConnectionLost(const QString &key)
{
    const qint64 now = m_clock.elapsed();
    const Transfer *t = m_records.find(key);
    const QString origin = t ? originOf(t->address) : QString();
    // A host the network was found to be there for, while it failed: its failures are its own.
    if (m_held || m_failingHosts.contains(origin))
        return;
    m_connectionLosses.removeIf([now](const auto &loss) { return now - loss.at > NetworkLossWindowMs; });
    m_connectionLosses.append({now, key, origin});
    QSet<QString> keys, failedOrigins;
    for (const ConnectionLoss &loss : std::as_const(m_connectionLosses)) {
        keys.insert(loss.key);
        failedOrigins.insert(loss.origin);
    }
    if (keys.size() < NetworkLossKeys)
        return;
    // The network, or only the hosts that failed? A host that answered before and has not
    // just failed tells: asked at once, while everything is held.
    m_probeAddress.clear();
    for (auto it = m_goodOrigins.crbegin(); it != m_goodOrigins.crend(); ++it) {
        if (!failedOrigins.contains(*it)) {
            m_probeAddress = *it;
            break;
        }
    }
    if (m_probeAddress.isEmpty() && !m_goodOrigins.isEmpty())
        m_probeAddress = m_goodOrigins.last(); // every good host failed: it tells when it is back
    if (m_probeAddress.isEmpty())
        return; // no host known to answer: the rows go on and end as they would
    m_held = true;
    m_probedFor = failedOrigins;
    m_connectionLosses.clear();
    m_probes = 0;
    m_downloader->setHeld(true);
    probeNetwork();
}

void DownloadList::probeNetwork()
{
    if (!m_held)
        return;
    if (m_networkDown && ++m_probes > MaxNetworkProbes) {
        networkBack(); // long enough: the rows go on and end as they would have
        return;
    }
    if (!m_probeNetwork)
        m_probeNetwork = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(m_probeAddress)};
    request.setTransferTimeout(std::max(1000, m_probeTimer->interval() / 2));
    QNetworkReply *reply = m_probeNetwork->head(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (!m_held)
            return;
        // Any answer of a server (an error status too) means the network is there.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() > 0) {
            if (m_networkDown)
                emit notice(u"[系统提示] 网络已恢复，继续下载"_s);
            else
                m_failingHosts.unite(m_probedFor); // the network is there: those hosts failed
            networkBack();
            return;
        }
        if (!m_networkDown) {
            m_networkDown = true;
            m_records.setNetworkDown(true);
            emit notice(u"[系统提示] 网络中断，恢复后继续"_s);
            m_probeTimer->start();
        }
    });
}

void DownloadList::networkBack()
{
    m_networkDown = false;
    m_records.setNetworkDown(false);
    m_held = false;
    m_probeTimer->stop();
    m_downloader->setHeld(false);
    startWaiting();
}

void DownloadList::initColours()
{
    m_colours.InitProgressColors();
    m_firstBarColour = m_colours.current();
    m_colours.NextProgressColor();
}

namespace {

// The lyrics of `job` as they are saved: with their translation when that is wanted.
QString lyricsOf(const SongJob &job, const LyricsOptions &options)
{
    if (options.mode == LyricsMode::None || job.source.lyric.trimmed().isEmpty())
        return {};
    return options.translation ? withTranslation(job.source.lyric, job.source.translation) : job.source.lyric;
}

} // namespace

// A song saved at `path` gets its lyrics file beside it, under the name it was saved by.
void DownloadList::writeLyricsBeside(const QString &key, const QString &path)
{
    const Transfer *t = m_records.find(key);
    if (!t || !t->job || !m_lyrics.file())
        return;
    const QString lyrics = lyricsOf(*t->job, m_lyrics);
    if (lyrics.isEmpty())
        return;
    bool lossy = false;
    const QString error = writeLyricsFile(path, lyrics, m_lyrics.encoding, &lossy);
    if (!m_errorLog)
        return;
    if (!error.isEmpty())
        m_errorLog(u"歌词文件无法写入: "_s + lyricsFilePath(path, lyrics) + u": "_s + error);
    else if (lossy)
        m_errorLog(u"歌词中有 GBK 无法表示的字，已写作 ?: "_s + lyricsFilePath(path, lyrics));
}

bool DownloadList::StartSongDownload(const SongJob &job)
{
    // The folder the name's pattern asks for ("歌手/专辑") is made under the download folder;
    // a download folder that is gone fails the song instead of being made again.
    if (!job.subfolder.isEmpty() && QFileInfo(m_folder).isDir())
        QDir(m_folder).mkpath(job.subfolder);
    SongTags songTags = job.tags();
    if (m_lyrics.embed())
        songTags.lyrics = lyricsOf(job, m_lyrics);
    auto finish = [address = job.address(), target = job.targetPath, tags = songTags,
                   writeTags = m_writeTags](const QString &tempPath, const HeadRewrite &head) {
        return finishSongFile(tempPath, target, address, tags, writeTags, head);
    };
    Downloader::HeadRewriter rewriteHead;
    if (m_writeTags) {
        rewriteHead = [tags = songTags](QByteArrayView start, bool ended) {
            return rewriteSongHead(start, ended, tags);
        };
    }
    return addTask(job.address(), job.targetPath, u' ' + job.stem, std::move(finish), std::move(rewriteHead),
                   job);
}

bool DownloadList::AddDownloadTask(const QString &address, const QString &targetPath, const QString &rowText,
                                   Downloader::Finisher finish, Downloader::HeadRewriter rewriteHead)
{
    return addTask(address, targetPath, rowText, std::move(finish), std::move(rewriteHead), std::nullopt);
}

bool DownloadList::addTask(const QString &address, const QString &targetPath, const QString &rowText,
                           Downloader::Finisher finish, Downloader::HeadRewriter rewriteHead,
                           std::optional<SongJob> job)
{
    if (Transfer *existing = m_records.find(targetPath)) {
        if (!existing->earlier && !existing->present && !m_model->isFailed(m_model->rowOf(targetPath)) &&
            existing->state != TransferState::Renewing) {
            emit notice(u"[系统提示] 下载任务重复，无法继续下载..."_s);
            return false;
        }
        // A failed row, a row of an earlier run, or one the archive answered ("已有"), is
        // tried again rather than refused.
        existing->earlier = false;
        existing->address = address;
        existing->finish = std::move(finish);
        existing->rewriteHead = std::move(rewriteHead);
        existing->job = std::move(job);
        queueTransfer(targetPath);
        return true;
    }
    Transfer t;
    t.key = targetPath;
    t.rowText = rowText;
    t.address = address;
    t.finish = std::move(finish);
    t.rewriteHead = std::move(rewriteHead);
    t.job = std::move(job);
    // Bar 0 took its colour at start-up; every later bar takes the next one.
    if (m_model->rowCount() == 0 && m_firstBarColour) {
        t.barColour = *m_firstBarColour;
    } else {
        t.barColour = m_colours.current();
        m_colours.NextProgressColor();
    }
    const bool wait = m_held || m_running >= m_maxTransfers;
    t.state = wait ? TransferState::Waiting : TransferState::Connecting;
    m_records.addRow(std::move(t));
    if (wait)
        m_waiting.append(targetPath);
    else
        startTransfer(targetPath);
    return true;
}

// Starts the row's transfer now, or makes it wait for room.
void DownloadList::queueTransfer(const QString &key)
{
    const bool wait = m_held || m_running >= m_maxTransfers;
    m_records.restart(key, wait ? TransferState::Waiting : TransferState::Connecting);
    if (wait)
        m_waiting.append(key);
    else
        startTransfer(key);
}

void DownloadList::setMaxTransfers(int count)
{
    m_maxTransfers = std::max(1, count);
    startWaiting();
}

void DownloadList::startTransfer(const QString &key)
{
    Transfer *t = m_records.find(key);
    if (!t)
        return;
    ++m_running;
    m_records.setConnecting(key);
    Downloader::Options options{t->finish, t->rewriteHead, false, {}};
    if (t->job) {
        // A source whose files come and go is asked again after a 404.
        options.staleOn404 = t->job->source.capabilities.testFlag(SourceCapability::StaleOn404);
        if (qualityByCode(t->job->quality))
            options.otherHosts = t->job->source.mirrors[size_t(t->job->quality - 1)];
    }
    if (!m_downloader->BeginDownload(t->address, key, std::move(options))) {
        // An address that cannot be fetched fails at once; the downloader never saw it. A
        // song the site gives no address for says why in the site's words.
        t = m_records.find(key);
        const QString siteReason = t->job && t->address.isEmpty() ? t->job->source.reason : QString();
        if (siteReason.isEmpty())
            t->failure = Failure{FailureKind::BadAddress, 0, {}, u"无法下载的地址: "_s + t->address};
        else
            t->failure =
                Failure{FailureKind::SiteRefused, 0, siteReason, siteReason + u": "_s + t->job->songId};
        if (m_batches.collecting())
            m_batches.missing(key);
        handleError(key);
    }
}

bool DownloadList::retry(const QString &key)
{
    const int row = m_model->rowOf(key);
    if (row < 0 || !(m_model->isFailed(row) || m_model->transfer(row).present) || m_model->transfer(row).earlier)
        return false; // a row of an earlier run has nothing left to try again with
    const Transfer &t = m_model->transfer(row);
    if (t.job && m_renew) {
        // The old address may have expired: the song asks for a fresh one first.
        m_records.restart(key, TransferState::Renewing);
        m_renew(*t.job);
        return true;
    }
    queueTransfer(key);
    return true;
}

int DownloadList::retryAllFailed()
{
    int count = 0;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->isFailed(row) &&
            retry(m_model->data(m_model->index(row, 0), DownloadListModel::KeyRole).toString()))
            ++count;
    }
    return count;
}

bool DownloadList::stop(const QString &key)
{
    const int row = m_model->rowOf(key);
    if (row < 0 || !m_model->isRunningOrWaiting(row))
        return false;
    if (m_waiting.removeOne(key)) {
        m_records.waitingQueueChanged();
        // Rows wait while others run (or the network is down): the batch's end, when they
        // are done, lists it; the last one of them stopped may end it here.
        m_batches.missing(key);
        m_records.setStopped(key);
        emit rowFailed(key);
        settleBatches();
        return true;
    }
    Transfer *t = m_records.find(key);
    if (t->state == TransferState::Renewing) {
        m_records.setStopped(key);
        emit rowFailed(key);
        return true;
    }
    t->awaitingAddress = false;
    t->stopping = true;
    if (!m_downloader->stop(key)) {
        t->stopping = false;
        return false;
    }
    return true;
}

int DownloadList::stopAll()
{
    int count = 0;
    for (const QString &key : QList<QString>(m_waiting))
        count += stop(key) ? 1 : 0;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->isRunningOrWaiting(row) &&
            stop(m_model->data(m_model->index(row, 0), DownloadListModel::KeyRole).toString()))
            ++count;
    }
    return count;
}

void DownloadList::addStoppedSong(const SongJob &job)
{
    const QString key = job.targetPath;
    if (Transfer *existing = m_records.find(key)) {
        if (!existing->ended())
            return;
        existing->earlier = false;
        existing->address.clear();
        existing->job = job;
        existing->finish = {};
        existing->rewriteHead = {};
    } else {
        Transfer t;
        t.key = key;
        t.rowText = u' ' + job.stem;
        t.job = job;
        t.barColour = m_colours.current();
        m_colours.NextProgressColor();
        m_records.addRow(std::move(t));
    }
    m_records.setStopped(key);
    if (m_batches.collecting())
        m_batches.missing(key);
    emit rowFailed(key);
}

// The row of `job`'s file, made when there is none, back to its first state with the song
// and nothing to fetch: for a song that ends at once, without a transfer.
Transfer *DownloadList::rowWithoutTransfer(const SongJob &job)
{
    const QString key = job.targetPath;
    if (!m_records.hasKey(key)) {
        Transfer row;
        row.key = key;
        row.rowText = u' ' + job.stem;
        row.barColour = m_colours.current();
        m_colours.NextProgressColor();
        m_records.addRow(std::move(row));
    }
    m_records.restart(key, TransferState::Connecting); // empties savedPath too
    Transfer *t = m_records.find(key);
    t->earlier = false;
    t->job = job;
    t->finish = {};
    t->rewriteHead = {};
    return t;
}

bool DownloadList::addExistingSong(const SongJob &job)
{
    const QString key = job.targetPath;
    Transfer *t = m_records.find(key);
    if (t && !t->ended())
        return StartSongDownload(job); // the same file on its way: a duplicate
    const qint64 size = QFileInfo(key).size();
    emit notice(u"[系统提示] 文件已存在，跳过: "_s + QFileInfo(key).fileName());
    if (t && t->state == TransferState::Done && !t->earlier) {
        emit rowFinished(key, size); // saved in this run already
        return true;
    }
    t = rowWithoutTransfer(job);
    t->address = job.address();
    t->existed = true;
    t->savedQuality = job.quality;
    m_records.setFinishedWithoutSize(key, size);
    emit rowFinished(key, size);
    return true;
}

bool DownloadList::addPresentSong(const SongJob &job, const QString &path, int quality)
{
    const QString key = job.targetPath;
    Transfer *t = m_records.find(key);
    if (t && !t->ended())
        return false; // the same song on its way: its own row goes on
    emit notice(u"[系统提示] 已下载过，跳过: "_s + QFileInfo(path).fileName());
    t = rowWithoutTransfer(job);
    t->job->answer = SongJob::Answer::Waiting; // asked for afresh when it is fetched anyway
    t->address.clear();
    t->savedPath = path;
    t->present = true;
    t->savedQuality = quality;
    m_records.setFinishedWithoutSize(key, QFileInfo(path).size());
    return true;
}

void DownloadList::handleAddressExpired(const QString &key, int httpStatus)
{
    Transfer *t = m_records.find(key);
    if (!t || !t->job) {
        m_downloader->addressNotRenewed(key);
        return;
    }
    SongJob &job = *t->job;
    if (httpStatus == 403) {
        // One stream host refused the file: the same file on the next host first.
        const QString next = m_downloader->takeOtherHost(key);
        if (!next.isEmpty()) {
            if (m_errorLog)
                m_errorLog(u"服务器拒绝 (403)，换一个服务器: "_s + t->address);
            t->address = next;
            m_downloader->renewAddress(key, t->address, false);
            return;
        }
    }
    if (httpStatus == 404 && job.source.capabilities.testFlag(SourceCapability::LowerQualities) &&
        m_qualityFallback && qualityByCode(job.quality)) {
        // The file is not there in this quality: the best lower one the source gave (saved
        // under its own extension).
        if (const int q = lowerQualityWithAddress(job)) {
            job.quality = q;
            t->address = job.addresses[size_t(q - 1)];
            emit notice(lowerQualityNotice(q, job.stem));
            m_downloader->renewAddress(key, t->address, false);
            return;
        }
    }
    if (!m_renew) {
        m_downloader->addressNotRenewed(key);
        return;
    }
    t->awaitingAddress = true;
    emit notice(u"[系统提示] 下载地址已失效，重新解析: "_s + QFileInfo(key).fileName());
    m_renew(job);
}

void DownloadList::renewAddress(const QString &key, const QString &address)
{
    Transfer *t = m_records.find(key);
    if (!t)
        return;
    t->address = address;
    if (t->awaitingAddress) {
        t->awaitingAddress = false;
        m_downloader->renewAddress(key, address);
    } else if (t->state == TransferState::Renewing) {
        queueTransfer(key);
    }
}

void DownloadList::renewFailed(const QString &key)
{
    Transfer *t = m_records.find(key);
    if (!t)
        return;
    if (t->awaitingAddress) {
        t->awaitingAddress = false;
        m_downloader->addressNotRenewed(key);
    } else if (t->state == TransferState::Renewing) {
        m_records.setFailed(key, {FailureKind::NotResolved});
        emit rowFailed(key);
    }
}

QString DownloadList::savedPath(const QString &key) const
{
    const int row = m_model->rowOf(key);
    return row < 0 || m_model->transfer(row).savedPath.isEmpty() ? key : m_model->transfer(row).savedPath;
}

std::optional<Failure> DownloadList::failure(const QString &key) const
{
    const int row = m_model->rowOf(key);
    if (row < 0 || !m_model->isFailed(row))
        return std::nullopt;
    return m_model->failure(row);
}

QString DownloadList::failureReason(const QString &key) const
{
    const std::optional<Failure> f = failure(key);
    return f ? lyrobin::failureReason(*f) : QString();
}

int DownloadList::openBatch(SongBatch batch)
{
    const int id = m_batches.open(std::move(batch));
    settleBatches();
    return id;
}

void DownloadList::batchSongArrived(int id)
{
    m_batches.arrived(id);
    settleBatches();
}

void DownloadList::startWaiting()
{
    if (m_held || m_running >= m_maxTransfers || m_waiting.isEmpty())
        return;
    while (m_running < m_maxTransfers && !m_waiting.isEmpty())
        startTransfer(m_waiting.takeFirst());
    m_records.waitingQueueChanged();
}

// Runs inside the downloader's report, before it looks whether its batch has ended: a
// row started here joins the running batch, so the end-of-batch notices come once, when
// nothing runs and nothing waits.
void DownloadList::transferEnded()
{
    --m_running;
    startWaiting();
}

// A host that sends bytes is one the network reaches: the one to ask when in doubt.
void DownloadList::hostAnswered(const QString &address)
{
    const QString origin = originOf(address);
    m_failingHosts.remove(origin);
    m_goodOrigins.removeOne(origin);
    m_goodOrigins.append(origin);
    if (m_goodOrigins.size() > 8)
        m_goodOrigins.removeFirst();
}

void DownloadList::handleProgress(qint64 read, qint64 total, const QString &key)
{
    if (const Transfer *t = m_records.find(key); t && t->received == 0 && read > 0)
        hostAnswered(t->address);
    m_records.setProgress(key, read, total, m_clock.elapsed());
}

void DownloadList::handleError(const QString &key)
{
    Transfer *t = m_records.find(key);
    if (t && std::exchange(t->stopping, false)) {
        m_records.setStopped(key);
        emit rowFailed(key);
        transferEnded();
        return;
    }
    emit notice(u"[系统提示：下载文件] "_s + key + u"错误"_s);
    m_records.setFailed(key, t && t->failure ? *t->failure : Failure{});
    emit rowFailed(key);
    transferEnded();
}

void DownloadList::handleComplete(qint64 total, const QString &key)
{
    if (const Transfer *t = m_records.find(key))
        hostAnswered(t->address);
    emit notice(u"[系统提示] 下载完成 "_s + savedPath(key) + u", 字节 = "_s + QString::number(total));
    m_records.setFinishedWithoutSize(key, total);
    // Under way before anyone hears of the row's end, so a caller waiting for the checks
    // to end sees it pending.
    const QString path = savedPath(key);
    m_checker.check(key, path, m_checkLossless && claimsLossless(path));
    emit rowFinished(key, total);
    transferEnded();
}

void DownloadList::handleChecked(const QString &key, const QString &path, const SavedFileCheck &saved)
{
    if (!saved.lossless) {
        emit fileChecked(key, path, saved);
        return;
    }
    const LosslessCheck &check = *saved.lossless;
    const QString note = losslessNote(check);
    // The row may have been tried again meanwhile, or removed.
    if (Transfer *t = m_records.find(key); t && t->state == TransferState::Done && savedPath(key) == path) {
        t->checkNote = note;
        m_records.changed(key);
    }
    const QString name = QFileInfo(path).fileName();
    if (check.verdict == LosslessCheck::Verdict::Suspect)
        emit notice(u"[系统提示] "_s + note + u": "_s + name);
    else if (!check.detail.isEmpty() && m_errorLog)
        m_errorLog(u"无法检查无损文件 "_s + name + u": "_s + check.detail);
    emit fileChecked(key, path, saved);
}

void DownloadList::handleAllComplete(const QStringList &notDownloaded)
{
    m_batches.transfersEnded(notDownloaded.mid(1));
    settleBatches();
}

// The one place a batch ends: its notices once nothing runs, waits or is still to come,
// then the batches whose songs have all come.
void DownloadList::settleBatches()
{
    // What failed while the end waited may have come back since (全部重试): the end names
    // each file that is still missing.
    const BatchBook::End end = m_batches.takeEnd(isIdle(), [this](const QString &key) {
        const Transfer *t = m_records.find(key);
        return !t || t->state == TransferState::Failed || t->state == TransferState::Stopped;
    });
    if (end.announced) {
        emit notice(u"[系统提示] 所有文件下载完成"_s);
        for (const QString &key : end.missing)
            emit notice(u"[系统提示] 文件未下载: "_s + key);
        emit batchEnded();
    }
    if (!end.finished.isEmpty())
        emit batchesFinished(end.finished);
}

} // namespace lyrobin
