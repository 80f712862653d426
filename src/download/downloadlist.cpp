#include "download/downloadlist.h"

#include "download/songjob.h"

using namespace Qt::StringLiterals;

namespace lyrobin {

DownloadList::DownloadList(QString downloadFolder, Downloader::TextSink errorLog, QObject *parent)
    : QObject(parent), m_folder(std::move(downloadFolder)), m_model(new DownloadListModel(this)),
      m_downloader(
          new Downloader([this](const QString &text) { emit notice(text); }, std::move(errorLog), this))
{
    connect(m_downloader, &Downloader::DownloadSaved, this, [this](const QString &key, const QString &path) {
        if (path != key)
            m_savedPaths.insert(key, path);
    });
    connect(m_downloader, &Downloader::DownloadFailed, this,
            [this](const QString &key, const QString &reason) { m_failureReasons.insert(key, reason); });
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

bool DownloadList::StartSongDownload(const SongJob &job)
{
    auto finish = [address = job.address(), target = job.targetPath, tags = job.tags(),
                   writeTags = m_writeTags](const QString &tempPath, const HeadRewrite &head) {
        return finishSongFile(tempPath, target, address, tags, writeTags, head);
    };
    Downloader::HeadRewriter rewriteHead;
    if (m_writeTags) {
        rewriteHead = [tags = job.tags()](QByteArrayView start, bool ended) {
            return rewriteSongHead(start, ended, tags);
        };
    }
    return AddDownloadTask(job.address(), job.targetPath, u' ' + job.title, std::move(finish),
                           std::move(rewriteHead));
}

bool DownloadList::AddDownloadTask(const QString &address, const QString &targetPath, const QString &rowText,
                                   Downloader::Finisher finish, Downloader::HeadRewriter rewriteHead)
{
    if (m_model->hasKey(targetPath)) {
        emit notice(u"[系统提示] 下载任务重复，无法继续下载..."_s);
        return false;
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
        m_waiting.append({address, targetPath, std::move(finish), std::move(rewriteHead)});
    else
        startTransfer(address, targetPath, std::move(finish), std::move(rewriteHead));
    return true;
}

void DownloadList::setMaxTransfers(int count)
{
    m_maxTransfers = std::max(1, count);
    startWaiting();
}

void DownloadList::startTransfer(const QString &address, const QString &key, Downloader::Finisher finish,
                                 Downloader::HeadRewriter rewriteHead)
{
    ++m_running;
    m_model->setConnecting(key);
    if (!m_downloader->BeginDownload(address, key, std::move(finish), std::move(rewriteHead))) {
        // An address that cannot be fetched fails at once; the downloader never saw it.
        m_failureReasons.insert(key, u"地址无效"_s);
        if (m_songsToCome > 0 || m_endHeld)
            m_notDownloaded.append(key);
        handleError(key);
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
    while (m_running < m_maxTransfers && !m_waiting.isEmpty()) {
        Waiting next = m_waiting.takeFirst();
        startTransfer(next.address, next.key, std::move(next.finish), std::move(next.rewriteHead));
    }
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
    emit notice(u"[系统提示：下载文件] "_s + key + u"错误"_s);
    m_model->setFailed(key);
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
