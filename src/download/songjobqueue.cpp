// The queue of songs between the Song table and the download list: one song at a time to
// the source of addresses, then each to its row, and a batch's playlist at its end.

#include "download/songjobqueue.h"

#include "download/downloadlist.h"
#include "download/playlistfile.h"
#include "download/songsource.h"
#include "library/songarchive.h"
#include "parse/linkclass.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QRandomGenerator>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// The notice of a song's answer: a source may say that the song has nothing to give.
QString answerNotice(const SongJob &answered)
{
    const bool none = std::all_of(answered.addresses.begin(), answered.addresses.end(),
                                  [](const QString &a) { return a.isEmpty(); });
    if (!none || answered.source.reason.isEmpty())
        return u"[系统提示] 单曲解析完成"_s;
    if (answered.source.reason == u"解析失败")
        return u"[系统提示] 单曲解析失败"_s;
    return u"[系统提示] 单曲无法下载: "_s + answered.source.reason;
}

} // namespace

SongJobQueue::SongJobQueue(DownloadList *downloads, SongSource *source, QObject *parent)
    : QObject(parent), m_downloads(downloads), m_source(source), m_deadline(new QTimer(this)),
      m_gapTimer(new QTimer(this)), m_pauseTimer(new QTimer(this))
{
    m_pauseTimer->setSingleShot(true);
    connect(m_pauseTimer, &QTimer::timeout, this, &SongJobQueue::sendNext);
    // The waits are minimums: a coarse timer may fire up to 5 % early.
    m_deadline->setTimerType(Qt::PreciseTimer);
    m_deadline->setSingleShot(true);
    m_deadline->setInterval(AnswerTimeoutMs);
    m_gapTimer->setTimerType(Qt::PreciseTimer);
    m_gapTimer->setSingleShot(true);
    connect(m_gapTimer, &QTimer::timeout, this, &SongJobQueue::sendNext);
    connect(m_deadline, &QTimer::timeout, this, &SongJobQueue::handleDeadline);
    connect(m_downloads, &DownloadList::batchesFinished, this, &SongJobQueue::writePlaylists);
    m_downloads->setRenewal([this](const SongJob &song) { renew(song); });
}

// A row's address expired, or the row is tried again by hand: the song goes to the
// source once more, in its turn, and its fresh address goes back to the row.
void SongJobQueue::renew(const SongJob &song)
{
    const SongJobId id = submit(song, 0);
    if (song.answer != SongJob::Answer::Read) {
        // Never resolved (stopped before it came, or the source did not answer): the song
        // goes the whole way again, with its details and lyrics, into the row that waits.
        Entry &entry = m_jobs[id];
        entry.takesRow = true;
        entry.downloadChosen = true;
        entry.handOverDue = true;
        return;
    }
    m_jobs[id].renewal = true;
    // Ahead of the songs still to be resolved (behind earlier renewals): its row holds a
    // transfer slot while it waits.
    if (m_waiting.removeOne(id)) {
        qsizetype at = 0;
        while (at < m_waiting.size() && m_jobs.value(m_waiting.at(at)).renewal)
            ++at;
        m_waiting.insert(at, id);
    }
}

SongJobQueue::~SongJobQueue()
{
    m_downloads->setRenewal({});
}

void SongJobQueue::setSource(SongSource *source)
{
    if (source == m_source)
        return;
    if (m_onItsWay != 0) {
        if (m_source)
            m_source->cancel();
        // The song on its way goes again to the new source.
        m_waiting.prepend(m_onItsWay);
        m_onItsWay = 0;
        m_deadline->stop();
    }
    m_source = source;
    sendNext();
}

void SongJobQueue::setAnswerTimeout(int ms)
{
    m_deadline->setInterval(ms);
}

void SongJobQueue::setSubmissionGap(int ms)
{
    m_submissionGapMs = std::max(0, ms);
}

const SongJob *SongJobQueue::job(SongJobId id) const
{
    const auto it = m_jobs.constFind(id);
    return it == m_jobs.cend() ? nullptr : &it->job;
}

SongJobId SongJobQueue::submit(SongJob song, int earliestReadMs)
{
    song.id = ++m_lastId;
    song.answer = SongJob::Answer::Waiting;
    song.addresses = {};
    m_jobs.insert(song.id, Entry{std::move(song), std::max(0, earliestReadMs)});
    m_waiting.append(m_lastId);
    sendNext();
    return m_lastId;
}

QList<SongJobId> SongJobQueue::downloadAll(const QList<SongJob> &songs, int quality,
                                           const QString &playlistTitle, const QList<SongJob> &wholeList)
{
    QList<SongJobId> ids;
    if (!qualityByCode(quality))
        return ids;
    SongBatch batch{playlistTitle, {}, wholeList, 0};
    QList<SongJob> toCome;
    for (SongJob song : songs) {
        song.quality = quality;
        song.targetPath = songTargetPath(songFolderOf(m_downloads->folder(), song), song.stem, quality);
        song.list = playlistTitle;
        batch.songs.append(song);
        // Saved before, in this quality or better: no request at all.
        if (takePresent(song))
            continue;
        // An empty or broken file under the song's name is not the song.
        const QFileInfo there(song.targetPath);
        if (there.isFile() && !there.isSymLink() && !isKeptSong(song.targetPath) && moveAside(song.targetPath))
            emit notice(u"[系统提示] 文件已损坏，重新下载: "_s + there.fileName());
        if (targetExists(song.targetPath)) {
            emit notice(u"[系统提示] 文件已存在，跳过: "_s + QFileInfo(song.targetPath).fileName());
            emit skipped(song);
            continue;
        }
        toCome.append(song);
    }
    batch.toCome = int(toCome.size());
    // A batch with nothing to download finishes here, once the list is idle.
    const int batchId = m_downloads->openBatch(std::move(batch));
    ids.reserve(toCome.size());
    for (const SongJob &song : std::as_const(toCome)) {
        const SongJobId id = submit(song, 0);
        m_jobs[id].batch = batchId;
        download(id, quality, 0);
        ids.append(id);
    }
    return ids;
}

QList<SongJobQueue::UnfinishedSong> SongJobQueue::unfinishedSongs() const
{
    const DownloadListModel *model = m_downloads->model();
    QSet<QString> held; // target paths of the songs not handed over yet
    for (const Entry &entry : std::as_const(m_jobs)) {
        if (entry.downloadChosen && !entry.released && !entry.renewal)
            held.insert(entry.job.targetPath);
    }
    const auto rowState = [model](const QString &key) -> std::optional<TransferState> {
        const int row = model->rowOf(key);
        return row < 0 ? std::nullopt : std::optional(model->state(row));
    };
    QList<UnfinishedSong> songs;
    QSet<QString> listed;
    for (const SongBatch &batch : m_downloads->batches().batches()) {
        QList<UnfinishedSong> members;
        bool anyUnfinished = false;
        for (const SongJob &song : batch.songs) {
            const std::optional<TransferState> state = rowState(song.targetPath);
            const bool unfinished = held.contains(song.targetPath) ||
                                    (state && !model->transfer(model->rowOf(song.targetPath)).ended());
            if (unfinished || state == TransferState::Done)
                members.append({song, batch.playlistTitle, !unfinished});
            anyUnfinished = anyUnfinished || unfinished;
        }
        if (!anyUnfinished)
            continue;
        for (const UnfinishedSong &member : members)
            listed.insert(member.job.targetPath);
        songs += members;
    }
    for (int row = 0; row < model->rowCount(); ++row) {
        const Transfer &t = model->transfer(row);
        if (t.ended() || !t.job || listed.contains(t.key))
            continue;
        songs.append({*t.job, {}});
        listed.insert(t.key);
    }
    QList<SongJobId> ids = m_jobs.keys();
    std::sort(ids.begin(), ids.end());
    for (const SongJobId id : ids) {
        const Entry &entry = m_jobs.value(id);
        if (!held.contains(entry.job.targetPath) || entry.renewal || listed.contains(entry.job.targetPath))
            continue;
        songs.append({entry.job, {}});
        listed.insert(entry.job.targetPath);
    }
    return songs;
}

void SongJobQueue::writePlaylists(const QList<SongBatch> &batches)
{
    // Reported after the loop: a receiver may start the next batch.
    QStringList playlists;
    for (const SongBatch &batch : batches) {
        const QString base = m_downloads->folder();
        // The playlist lies beside the list's songs: in the folder they all share, if any.
        const QList<SongJob> &listed = batch.wholeList.isEmpty() ? batch.songs : batch.wholeList;
        QStringList shared = listed.isEmpty() ? QStringList() : listed.first().subfolder.split(u'/', Qt::SkipEmptyParts);
        for (const SongJob &song : listed) {
            const QStringList parts = song.subfolder.split(u'/', Qt::SkipEmptyParts);
            qsizetype same = 0;
            while (same < shared.size() && same < parts.size() && shared.at(same) == parts.at(same))
                ++same;
            shared = shared.first(same);
        }
        const QString folder = shared.isEmpty() ? base : QDir(base).filePath(shared.join(u'/'));
        const auto keyOf = [](const SongJob &song) -> QString { return song.subfolder + u'/' + song.stem; };
        // The names this batch saved its songs by (a song may have its real extension).
        QHash<QString, QString> saved;
        for (const SongJob &song : batch.songs) {
            const QString file = m_downloads->savedPath(song.targetPath);
            if (isKeptSong(file))
                saved.insert(keyOf(song), QDir(folder).relativeFilePath(file));
        }
        QList<PlaylistEntry> entries;
        for (const SongJob &song : listed) {
            QString file = saved.value(keyOf(song));
            if (file.isEmpty()) {
                const QString songFolder = songFolderOf(base, song);
                const QString name = existingSongFile(songFolder, song.stem);
                if (!name.isEmpty())
                    file = QDir(folder).relativeFilePath(QDir(songFolder).filePath(name));
            }
            if (!file.isEmpty())
                entries.append({file, song.singer, song.stem, durationSeconds(song.duration)});
        }
        const QString path = QDir(folder).filePath(playlistFileName(batch.playlistTitle));
        // What an earlier playlist of the list held beyond this list, while its files exist.
        QFile earlier(path);
        if (m_keepEarlierSongs && !entries.isEmpty() && earlier.open(QIODevice::ReadOnly)) {
            // Each song once: a song of this list is this batch's copy, even where another
            // quality of it lies in the folder too.
            QSet<QString> listed;
            for (const PlaylistEntry &entry : std::as_const(entries))
                listed.insert(QFileInfo(entry.fileName).completeBaseName());
            for (const PlaylistEntry &entry : readM3u8Text(earlier.read(4 << 20))) {
                const QString song = QFileInfo(entry.fileName).completeBaseName();
                if (!entry.fileName.contains(u'/') && !listed.contains(song) &&
                    isKeptSong(QDir(folder).filePath(entry.fileName))) {
                    listed.insert(song);
                    entries.append(entry);
                }
            }
        }
        QString written;
        if (!entries.isEmpty()) {
            if (writePlaylistFile(path, entries)) {
                written = path;
                emit notice(u"[系统提示] 播放列表: "_s + QFileInfo(path).fileName());
            } else {
                emit notice(u"[系统提示] 播放列表无法保存: "_s + QFileInfo(path).fileName());
            }
        }
        playlists.append(written);
    }
    for (const QString &path : std::as_const(playlists))
        emit batchFinished(path);
}

bool SongJobQueue::takePresent(const SongJob &job)
{
    if (!m_archive || !m_skipSaved)
        return false;
    const auto [mid, id] = songKeyOfLink(job.songId);
    const std::optional<SavedSong> saved = m_archive->present(mid, id, job.quality);
    if (!saved || !m_downloads->addPresentSong(job, saved->path, saved->quality))
        return false;
    emit present(job, saved->path);
    return true;
}

void SongJobQueue::sendNext()
{
    if (!m_source || m_onItsWay != 0 || m_waiting.isEmpty() || m_gapTimer->isActive() ||
        m_pauseTimer->isActive() || m_heldForLogin)
        return;
    if (m_sinceSubmission.isValid() && m_sinceSubmission.elapsed() < m_submissionGapMs) {
        m_gapTimer->start(int(m_submissionGapMs - m_sinceSubmission.elapsed()));
        return;
    }
    const SongJobId id = m_waiting.takeFirst();
    m_onItsWay = id;
    const Entry entry = m_jobs.value(id);
    m_sinceSubmission.start();
    m_deadline->start();
    const SourceCapabilities capabilities = m_source->capabilities();
    if (m_lyrics && !capabilities.testFlag(SourceCapability::GivesLyrics) &&
        m_downloads->lyricsOptions().mode != LyricsMode::None && !entry.renewal) {
        m_lyrics(entry.job.songId, this, [this, id](const QString &lyric, const QString &translation) {
            const auto it = m_jobs.find(id);
            if (it == m_jobs.end())
                return; // handed over already: saved without them
            it->job.source.lyric = lyric;
            it->job.source.translation = translation;
        });
    }
    emit submitted(entry.job);
    if (m_onItsWay != id)
        return; // stopped from within
    // The answer may come at once, and the next song go out from within it.
    m_source->resolve(entry.job, entry.earliestReadMs, [this, id, capabilities](SongJob answered) {
        if (m_onItsWay != id)
            return; // given up meanwhile
        if (answered.source.refusal != SourceRefusal::None) {
            handleRefusal(id, answered.source);
            return;
        }
        m_limitsInRow = 0;
        answered.source.capabilities = capabilities;
        emit notice(answerNotice(answered));
        finishAnswer(id, SongJob::Answer::Read, answered);
    });
}

qint64 SongJobQueue::rateLimitWait(int inRow, int retryAfterS, int firstWaitMs)
{
    if (retryAfterS > 0)
        return qint64(retryAfterS) * 1000; // the site's own word
    const qint64 wait = qint64(firstWaitMs) << std::clamp(inRow - 1, 0, 20);
    return std::min<qint64>(wait, std::max(MaxRateLimitWaitMs, firstWaitMs));
}

void SongJobQueue::handleRefusal(SongJobId id, const SourceAnswer &answer)
{
    m_deadline->stop();
    m_onItsWay = 0;
    // Not the song's fault: it is asked again first.
    m_waiting.prepend(id);
    if (answer.refusal == SourceRefusal::LoginExpired) {
        if (!std::exchange(m_heldForLogin, true))
            emit loginExpired();
        return;
    }
    if (++m_limitsInRow >= MaxRateLimitsInRow) {
        m_limitsInRow = 0;
        emit notice(u"[系统提示] 站点持续限流，已停止，稍后可继续"_s);
        stopPending();
        emit rateLimitGaveUp();
        return;
    }
    qint64 wait = rateLimitWait(m_limitsInRow, answer.retryAfterS, m_rateLimitWaitMs);
    wait += QRandomGenerator::global()->bounded(qint64(wait / 10) + 1); // many clients never come back at once
    const int seconds = int((wait + 999) / 1000);
    m_pauseTimer->start(int(wait)); // under way when the pause is heard of
    emit notice(u"[系统提示] 站点限流，%1 秒后继续"_s.arg(seconds));
    emit paused(seconds);
}

int SongJobQueue::pauseSecondsLeft() const
{
    return m_pauseTimer->isActive() ? (std::max(0, m_pauseTimer->remainingTime()) + 999) / 1000 : 0;
}

void SongJobQueue::resumeAfterLogin()
{
    if (!std::exchange(m_heldForLogin, false))
        return;
    sendNext();
}

void SongJobQueue::handleDeadline()
{
    if (m_onItsWay == 0)
        return;
    // A page still loading would hold back the next song's submission.
    m_source->cancel();
    emit notice(u"[系统提示] 单曲解析失败"_s);
    finishAnswer(m_onItsWay, SongJob::Answer::NotAnswered, SongJob());
}

void SongJobQueue::finishAnswer(SongJobId id, SongJob::Answer answer, const SongJob &read)
{
    m_deadline->stop();
    m_onItsWay = 0;
    const auto it = m_jobs.find(id);
    if (it != m_jobs.end()) {
        it->job.answer = answer;
        // What the source read; the rest (the quality chosen meanwhile, say) stays.
        it->job.addresses = read.addresses;
        // Lyrics that came on their own stay with the song.
        const QString lyric = it->job.source.lyric, translation = it->job.source.translation;
        it->job.source = read.source;
        if (it->job.source.lyric.isEmpty()) {
            it->job.source.lyric = lyric;
            it->job.source.translation = translation;
        }
        if (it->job.cover.isEmpty())
            it->job.cover = read.cover; // the album's cover, where the page had none
        const SongJob job = it->job;
        const bool renewal = it->renewal;
        if (it->released || renewal)
            m_jobs.erase(it);
        emit answered(job);
        if (renewal) {
            if (job.address().isEmpty())
                m_downloads->renewFailed(job.targetPath);
            else
                m_downloads->renewAddress(job.targetPath, job.address());
        } else {
            handOverWhenReady(id);
        }
    }
    sendNext();
}

// A song whose source offers lower qualities and whose chosen one has no address takes the
// best lower one that has (FLAC, APE, high MP3, MP3, M4A), named by what is saved.
void SongJobQueue::takeLowerQualityWhenNeeded(SongJob &job)
{
    if (!m_qualityFallback || !job.source.capabilities.testFlag(SourceCapability::LowerQualities) ||
        job.answer != SongJob::Answer::Read ||
        !job.address().isEmpty())
        return;
    const int q = lowerQualityWithAddress(job);
    if (q == 0)
        return;
    job.quality = q;
    job.targetPath = songTargetPath(QFileInfo(job.targetPath).path(), job.stem, q);
    emit notice(lowerQualityNotice(q, job.stem));
    emit qualityChanged(job);
}

// A song the page named no singer or album for (a single song's page) takes its source's in
// its file name, where the name's pattern asks for them. A batch's names stay as they were
// checked against the folder.
void SongJobQueue::nameBySite(SongJob &job, bool inBatch)
{
    if (inBatch || !job.source.capabilities.testFlag(SourceCapability::NamesSongs) ||
        !(job.namePattern.contains(u"{歌手}"_s) || job.namePattern.contains(u"{专辑}"_s)))
        return;
    const SongPlace place = songPlaceFromPattern(
        job.namePattern, job.pageTitle, job.singer.isEmpty() ? job.source.singers : job.singer,
        job.album.isEmpty() ? job.source.album : job.album, job.number, job.list);
    if (place.stem == job.stem && place.subfolder == job.subfolder)
        return;
    job.stem = place.stem;
    job.subfolder = place.subfolder;
    job.targetPath = songTargetPath(songFolderOf(m_downloads->folder(), job), job.stem, job.quality);
}

void SongJobQueue::setQualityFallback(bool on)
{
    m_qualityFallback = on;
    m_downloads->setQualityFallback(on);
}

void SongJobQueue::download(SongJobId id, int quality, int delayMs)
{
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end() || it->downloadChosen || !qualityByCode(quality))
        return;
    it->downloadChosen = true;
    it->released = false;
    it->job.quality = quality;
    it->job.targetPath = songTargetPath(songFolderOf(m_downloads->folder(), it->job), it->job.stem, quality);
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
    SongJob job = it->job;
    const int batch = it->batch;
    const bool takesRow = it->takesRow;
    m_jobs.erase(it);
    if (takesRow && job.answer != SongJob::Answer::Read) {
        m_downloads->renewFailed(job.targetPath);
        return;
    }
    bool accepted = false;
    if (takesRow) {
        // The row is keyed by its file: a lower quality is saved under its own extension.
        if (m_qualityFallback && job.source.capabilities.testFlag(SourceCapability::LowerQualities) &&
            job.address().isEmpty()) {
            if (const int q = lowerQualityWithAddress(job)) {
                job.quality = q;
                emit notice(lowerQualityNotice(q, job.stem));
            }
        }
        accepted = m_downloads->StartSongDownload(job);
        emit handedOver(job, accepted);
        return;
    }
    nameBySite(job, batch >= 0);
    if (batch < 0 && takePresent(job)) {
        emit handedOver(job, true);
        return;
    }
    const int chosen = job.quality;
    takeLowerQualityWhenNeeded(job);
    if (job.quality != chosen && isKeptSong(job.targetPath)) {
        // The lower quality is there already: the song is saved.
        accepted = m_downloads->addExistingSong(job);
    } else {
        // An unanswered song has no address: its row fails at once, and no file is made.
        accepted = m_downloads->StartSongDownload(job);
    }
    // The batch's last song may end it here (one refused as a duplicate, say).
    if (batch >= 0)
        m_downloads->batchSongArrived(batch);
    emit handedOver(job, accepted);
}

int SongJobQueue::stopAll()
{
    const int count = stopPending();
    const int rows = m_downloads->stopAll();
    sendNext();
    return count + rows;
}

int SongJobQueue::stopPending()
{
    int count = 0;
    if (m_onItsWay != 0 && m_jobs.value(m_onItsWay).downloadChosen) {
        m_source->cancel();
        m_deadline->stop();
        m_onItsWay = 0;
    }
    QList<SongJobId> ids = m_jobs.keys();
    std::sort(ids.begin(), ids.end());
    for (const SongJobId id : std::as_const(ids)) {
        const Entry entry = m_jobs.value(id);
        if (!entry.downloadChosen && !entry.renewal)
            continue; // an open dialog's song
        m_jobs.remove(id);
        m_waiting.removeOne(id);
        if (entry.renewal)
            continue; // its row stops with the list's
        SongJob job = entry.job;
        job.answer = SongJob::Answer::Waiting; // asked for afresh when it is tried again
        m_downloads->addStoppedSong(job);
        if (entry.batch >= 0)
            m_downloads->batchSongArrived(entry.batch);
        ++count;
    }
    m_pauseTimer->stop();
    m_limitsInRow = 0;
    m_heldForLogin = false;
    return count;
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
