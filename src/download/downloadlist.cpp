#include "download/downloadlist.h"

#include "download/songjob.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace lyrobin {

DownloadList::DownloadList(QString downloadFolder, Downloader::TextSink errorLog, QObject *parent)
    : QObject(parent), m_folder(std::move(downloadFolder)), m_model(new DownloadListModel(this)),
      m_downloader(new Downloader([this](const QString &text) { emit notice(text); }, errorLog, this)),
      m_errorLog(std::move(errorLog))
{
    connect(m_downloader, &Downloader::DownloadSaved, this, [this](const QString &key, const QString &path) {
        if (path != key)
            m_savedPaths.insert(key, path);
        writeLyricsBeside(key, path);
    });
    connect(m_downloader, &Downloader::DownloadFailed, this,
            [this](const QString &key, const QString &reason, const QString &detail) {
                m_failureReasons.insert(key, reason);
                m_failureDetails.insert(key, detail);
            });
    connect(m_downloader, &Downloader::DownloadRetrying, this,
            [this](const QString &key, int attempt, int of) { m_model->setRetrying(key, attempt, of); });
    connect(m_downloader, &Downloader::AddressExpired, this, &DownloadList::handleAddressExpired);
    m_downloader->setAddressRenewal(true);
    // Temporary files of an earlier run that ended without cleaning up (a crash, say).
    Downloader::removeLeftovers(m_folder);
    connect(m_downloader, &Downloader::DownloadProgress, this, &DownloadList::handleProgress);
    connect(m_downloader, &Downloader::DownloadError, this, &DownloadList::handleError);
    connect(m_downloader, &Downloader::DownloadComplete, this, &DownloadList::handleComplete);
    connect(m_downloader, &Downloader::DownloadAllComplete, this, &DownloadList::handleAllComplete);
    m_colours.InitProgressColors();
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
    const Source source = m_sources.value(key);
    if (!source.job || !m_lyrics.file())
        return;
    const QString lyrics = lyricsOf(*source.job, m_lyrics);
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
    // The site's API names files that come and go: a 404 asks it again.
    if (job.source.fromApi)
        m_downloader->setStaleOn404(job.targetPath);
    return addTask(job.address(), job.targetPath, u' ' + job.title, std::move(finish), std::move(rewriteHead), job);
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
    const int existing = m_model->rowOf(targetPath);
    if (existing >= 0 && !m_model->isFailed(existing)) {
        emit notice(u"[系统提示] 下载任务重复，无法继续下载..."_s);
        return false;
    }
    m_sources.insert(targetPath, Source{address, std::move(finish), std::move(rewriteHead), std::move(job)});
    if (existing >= 0) {
        // A failed row is tried again rather than refused.
        queueTransfer(targetPath);
        return true;
    }
    // Bar 0 took its colour at start-up; every later bar takes the next one.
    Rgb colour = 0;
    if (m_model->rowCount() == 0 && m_firstBarColour) {
        colour = *m_firstBarColour;
    } else {
        colour = m_colours.current();
        m_colours.NextProgressColor();
    }
    const bool wait = m_running >= m_maxTransfers;
    m_model->addRow(targetPath, rowText, colour, wait);
    if (wait)
        m_waiting.append(targetPath);
    else
        startTransfer(targetPath);
    return true;
}

// Starts the row's transfer now, or makes it wait for room.
void DownloadList::queueTransfer(const QString &key)
{
    m_failureReasons.remove(key);
    m_failureDetails.remove(key);
    const bool wait = m_running >= m_maxTransfers;
    m_model->restart(key, wait);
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
    const Source source = m_sources.value(key);
    ++m_running;
    m_model->setConnecting(key);
    if (!m_downloader->BeginDownload(source.address, key, source.finish, source.rewriteHead)) {
        // An address that cannot be fetched fails at once; the downloader never saw it. A
        // song the site gives no address for says why in the site's words.
        const QString siteReason = source.job && source.address.isEmpty() ? source.job->source.reason : QString();
        m_failureReasons.insert(key, siteReason.isEmpty() ? u"地址无效"_s : siteReason);
        m_failureDetails.insert(key, siteReason.isEmpty() ? QString(u"无法下载的地址: "_s + source.address)
                                                          : QString(siteReason + u": "_s + source.job->songId));
        if (m_songsToCome > 0 || m_endHeld)
            m_notDownloaded.append(key);
        handleError(key);
    }
}

bool DownloadList::retry(const QString &key)
{
    const int row = m_model->rowOf(key);
    if (row < 0 || !m_model->isFailed(row) || m_renewing.contains(key))
        return false;
    const Source source = m_sources.value(key);
    if (source.job && m_renew) {
        // The old address may have expired: the song asks for a fresh one first.
        m_renewing.insert(key);
        m_model->restart(key, false);
        m_renew(*source.job);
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
        // Rows wait only while others run: the batch's end, when they are done, lists it.
        m_notDownloaded.append(key);
        m_model->setStopped(key);
        emit rowFailed(key);
        return true;
    }
    if (m_renewing.remove(key)) {
        m_model->setStopped(key);
        emit rowFailed(key);
        return true;
    }
    m_expired.remove(key);
    m_stopping.insert(key);
    if (!m_downloader->stop(key)) {
        m_stopping.remove(key);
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

void DownloadList::handleAddressExpired(const QString &key, int httpStatus)
{
    Source &source = m_sources[key];
    if (source.job && httpStatus == 403 && qualityByCode(source.job->quality)) {
        // One stream host refused the file: the same file on the next host first.
        QStringList &mirrors = source.job->source.mirrors[size_t(source.job->quality - 1)];
        if (!mirrors.isEmpty()) {
            if (m_errorLog)
                m_errorLog(u"服务器拒绝 (403)，换一个服务器: "_s + source.address);
            source.address = mirrors.takeFirst();
            m_downloader->renewAddress(key, source.address, false);
            return;
        }
    }
    if (source.job && httpStatus == 404 && source.job->source.fromApi && m_qualityFallback &&
        qualityByCode(source.job->quality)) {
        // The file is not there in this quality: the best lower one the site gave (saved
        // under its own extension).
        SongJob &job = *source.job;
        if (const int q = lowerQualityWithAddress(job)) {
            job.quality = q;
            source.address = job.links[size_t(q - 1)];
            emit notice(lowerQualityNotice(q, job.title));
            m_downloader->renewAddress(key, source.address, false);
            return;
        }
    }
    if (!source.job || !m_renew) {
        m_downloader->addressNotRenewed(key);
        return;
    }
    m_expired.insert(key);
    emit notice(u"[系统提示] 下载地址已失效，重新解析: "_s + QFileInfo(key).fileName());
    m_renew(*source.job);
}

void DownloadList::renewAddress(const QString &key, const QString &address)
{
    Source &source = m_sources[key];
    source.address = address;
    if (m_expired.remove(key)) {
        m_downloader->renewAddress(key, address);
    } else if (m_renewing.remove(key)) {
        queueTransfer(key);
    }
}

void DownloadList::renewFailed(const QString &key)
{
    if (m_expired.remove(key)) {
        m_downloader->addressNotRenewed(key);
    } else if (m_renewing.remove(key)) {
        m_failureReasons.insert(key, u"单曲解析失败"_s);
        m_model->setFailed(key, u"单曲解析失败"_s);
        emit rowFailed(key);
    }
}

void DownloadList::setSongsToCome(int count)
{
    m_songsToCome = std::max(0, count);
    if (m_songsToCome == 0 && (m_endHeld || !m_notDownloaded.isEmpty()) && isIdle())
        endBatch();
}

void DownloadList::startWaiting()
{
    while (m_running < m_maxTransfers && !m_waiting.isEmpty())
        startTransfer(m_waiting.takeFirst());
}

// Runs inside the downloader's report, before it looks whether its batch has ended: a
// row started here joins the running batch, so the end-of-batch notices come once, when
// nothing runs and nothing waits.
void DownloadList::transferEnded()
{
    --m_running;
    startWaiting();
}

void DownloadList::handleProgress(qint64 read, qint64 total, const QString &key)
{
    m_model->setProgress(key, read, total);
}

void DownloadList::handleError(const QString &key)
{
    if (m_stopping.remove(key)) {
        m_model->setStopped(key);
        emit rowFailed(key);
        transferEnded();
        return;
    }
    emit notice(u"[系统提示：下载文件] "_s + key + u"错误"_s);
    const QString reason = m_failureReasons.value(key);
    const QString detail = m_failureDetails.value(key);
    m_model->setFailed(key, detail.isEmpty() || detail == reason ? reason : reason + u'\n' + detail);
    emit rowFailed(key);
    transferEnded();
}

void DownloadList::handleComplete(qint64 total, const QString &key)
{
    emit notice(u"[系统提示] 下载完成 "_s + savedPath(key) + u", 字节 = "_s + QString::number(total));
    m_model->setFinishedWithoutSize(key);
    emit rowFinished(key, total);
    transferEnded();
}

void DownloadList::handleAllComplete(const QStringList &notDownloaded)
{
    m_notDownloaded += notDownloaded.mid(1);
    if (m_songsToCome > 0) {
        m_endHeld = true;
        return;
    }
    endBatch();
}

void DownloadList::endBatch()
{
    m_endHeld = false;
    const QStringList notDownloaded = std::exchange(m_notDownloaded, {});
    emit notice(u"[系统提示] 所有文件下载完成"_s);
    for (const QString &key : notDownloaded)
        emit notice(u"[系统提示] 文件未下载: "_s + key);
    emit batchEnded();
}

} // namespace lyrobin
