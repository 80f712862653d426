#include "download/songjobqueue.h"

#include "download/downloadlist.h"
#include "download/resolverpage.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace lyrobin {

SongJobQueue::SongJobQueue(DownloadList *downloads, QObject *parent)
    : QObject(parent), m_downloads(downloads), m_resolver(new ResolverPage(this)),
      m_readTimer(new QTimer(this)), m_deadline(new QTimer(this))
{
    // The waits are minimums: a coarse timer may fire up to 5 % early.
    m_readTimer->setTimerType(Qt::PreciseTimer);
    m_readTimer->setSingleShot(true);
    m_readTimer->setInterval(ReadResultMs);
    m_deadline->setTimerType(Qt::PreciseTimer);
    m_deadline->setSingleShot(true);
    m_deadline->setInterval(AnswerTimeoutMs);
    connect(m_readTimer, &QTimer::timeout, this, &SongJobQueue::handleReadTimer);
    connect(m_deadline, &QTimer::timeout, this, &SongJobQueue::handleDeadline);
    connect(m_resolver, &ResolverPage::documentCompleted, this, &SongJobQueue::handleDocumentCompleted);
}

SongJobQueue::~SongJobQueue() = default;

void SongJobQueue::openResolverPage(const QUrl &address)
{
    m_resolver->navigate(address);
}

void SongJobQueue::warmUp(const QString &songId)
{
    if (m_onItsWay == 0 && m_waiting.isEmpty())
        m_resolver->submit(songId);
}

void SongJobQueue::setAnswerTimeout(int ms)
{
    m_deadline->setInterval(ms);
}

const SongJob *SongJobQueue::job(SongJobId id) const
{
    const auto it = m_jobs.constFind(id);
    return it == m_jobs.cend() ? nullptr : &it->job;
}

SongJobId SongJobQueue::submit(SongJob song)
{
    song.id = ++m_lastId;
    song.answer = SongJob::Answer::Waiting;
    song.links = {};
    m_jobs.insert(song.id, Entry{std::move(song)});
    m_waiting.append(m_lastId);
    sendNext();
    return m_lastId;
}

void SongJobQueue::sendNext()
{
    if (m_onItsWay != 0 || m_waiting.isEmpty())
        return;
    const SongJobId id = m_waiting.takeFirst();
    m_onItsWay = id;
    m_earliestReadPassed = false;
    m_reading = false;
    const SongJob &job = m_jobs[id].job;
    m_resolver->submit(job.songId);
    m_readTimer->start();
    m_deadline->start();
    emit submitted(job);
}

void SongJobQueue::handleReadTimer()
{
    m_earliestReadPassed = true;
    readAnswer();
}

void SongJobQueue::handleDocumentCompleted()
{
    readAnswer();
}

void SongJobQueue::readAnswer()
{
    // Not before the earliest reading, and only from a document that came after the song.
    if (m_onItsWay == 0 || !m_earliestReadPassed || m_reading || !m_resolver->answerReady())
        return;
    m_reading = true;
    const SongJobId id = m_onItsWay;
    m_resolver->readMarkup([this, id](const QString &markup) {
        if (m_onItsWay != id)
            return; // given up meanwhile
        emit notice(u"[系统提示] 单曲解析完成"_s);
        finishAnswer(id, SongJob::Answer::Read, readResolverResult(markup));
    });
}

void SongJobQueue::handleDeadline()
{
    if (m_onItsWay == 0)
        return;
    // A page still loading would hold back the next song's submission.
    m_resolver->stop();
    emit notice(u"[系统提示] 单曲解析失败"_s);
    finishAnswer(m_onItsWay, SongJob::Answer::NotAnswered, {});
}

void SongJobQueue::finishAnswer(SongJobId id, SongJob::Answer answer, const ResolvedLinks &links)
{
    m_readTimer->stop();
    m_deadline->stop();
    m_onItsWay = 0;
    m_reading = false;
    const auto it = m_jobs.find(id);
    if (it != m_jobs.end()) {
        it->job.answer = answer;
        it->job.links = links;
        const SongJob job = it->job;
        if (it->released)
            m_jobs.erase(it);
        emit answered(job);
        handOverWhenReady(id);
    }
    sendNext();
}

void SongJobQueue::download(SongJobId id, int quality, int delayMs)
{
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end() || it->downloadChosen || !qualityByCode(quality))
        return;
    it->downloadChosen = true;
    it->released = false;
    it->job.quality = quality;
    it->job.targetPath = songTargetPath(m_downloads->folder(), it->job.title, quality);
    QTimer::singleShot(delayMs, Qt::PreciseTimer, this, [this, id] {
        const auto entry = m_jobs.find(id);
        if (entry == m_jobs.end())
            return;
        entry->handOverDue = true;
        handOverWhenReady(id);
    });
}

void SongJobQueue::handOverWhenReady(SongJobId id)
{
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end() || !it->handOverDue || it->job.answer == SongJob::Answer::Waiting)
        return;
    const SongJob job = it->job;
    m_jobs.erase(it);
    // An unanswered song has no address: its row fails at once, and no file is made.
    const bool accepted = m_downloads->StartSongDownload(job);
    emit handedOver(job, accepted);
}

void SongJobQueue::release(SongJobId id)
{
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end() || it->downloadChosen)
        return;
    if (m_waiting.removeOne(id) || it->job.answer != SongJob::Answer::Waiting)
        m_jobs.erase(it);
    else
        it->released = true; // on its way: forgotten once read
}

} // namespace lyrobin
