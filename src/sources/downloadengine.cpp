// The engine: the download list, the song-job queue and what feeds them, made once.

#include "sources/downloadengine.h"

#include "common/addresses.h"
#include "parse/linkclass.h"

#include <algorithm>
#include <QFileInfo>

namespace lyrobin {

EngineOrigins builtInOrigins()
{
    return {apiOrigin(), streamOrigin(), {}, coverOrigin(), defaultSiteOrigin()};
}

DownloadEngine::DownloadEngine(const QString &folder, const EngineOrigins &origins, TextSink errorLog,
                               QObject *parent)
    : QObject(parent), m_origins(origins), m_errorLog(errorLog), m_list(folder, errorLog), m_jobs(&m_list),
      m_site(origins.api), m_lyrics(&m_site, errorLog), m_lists({origins.api, origins.site, origins.cover}, errorLog, &m_site)
{
    m_settings.downloadFolder = folder;
    // What is saved goes into the archive, when there is one.
    connect(&m_list, &DownloadList::rowFinished, this, &DownloadEngine::recordSaved);
    // What was measured of a saved file follows it into the archive.
    connect(&m_list, &DownloadList::fileChecked, this,
            [this](const QString &, const QString &path, const SavedFileCheck &check) {
                if (m_archive)
                    m_archive->recordFileCheck(QFileInfo(path).absoluteFilePath(), check.audioDigest, check.lossless);
            });
    // A batch's song whose file is there already (a run ended before it was recorded, say)
    // is recorded as it is found; a file the archive knows keeps what it says of it (the
    // lower quality a song fell back to has the same name as the one asked for, say).
    connect(&m_jobs, &SongJobQueue::skipped, this, [this](const SongJob &job) {
        if (!m_archive)
            return;
        const auto [mid, id] = songKeyOfLink(job.songId);
        const QString path = QFileInfo(job.targetPath).absoluteFilePath();
        const QList<SavedSong> rows = m_archive->saved(mid, id);
        if (std::none_of(rows.begin(), rows.end(), [&](const SavedSong &row) { return row.path == path; }))
            record(job, job.targetPath, job.quality, 0);
    });
    // Songs whose source brings no lyrics get them from the site's API on their own.
    m_jobs.setLyricsLookup([this](const QString &songId, QObject *context, LyricsFetcher::Done done) {
        m_lyrics.fetch(songId, context, std::move(done));
    });
}

DownloadEngine::~DownloadEngine()
{
    m_jobs.setSource(nullptr);
}

void DownloadEngine::apply(const Settings &settings)
{
    const bool newLogin = settings.loginCookie != m_settings.loginCookie;
    m_settings = settings;
    m_list.setFolder(settings.downloadFolder);
    m_list.setMaxTransfers(settings.maxTransfers);
    m_list.setWriteTags(settings.writeTags);
    m_list.setLyricsOptions(settings.lyrics);
    m_jobs.setSubmissionGap(settings.submissionGapMs);
    m_jobs.setQualityFallback(settings.qualityFallback);
    m_jobs.setSkipSaved(settings.skipSaved);
    m_list.setCheckLossless(settings.checkLossless);
    m_lyrics.setGap(settings.submissionGapMs);
    m_site.setLoginCookie(settings.loginCookie);
    // Songs held for an expired login go on with the new one.
    if (newLogin && m_jobs.heldForLogin())
        m_jobs.resumeAfterLogin();
}

void DownloadEngine::goOnWithoutLogin()
{
    m_site.setLoginCookie({});
    m_jobs.resumeAfterLogin();
}

void DownloadEngine::setArchive(SongArchive *archive)
{
    m_archive = archive;
    m_jobs.setArchive(archive);
}

void DownloadEngine::recordSaved(const QString &key, qint64 bytes)
{
    const Transfer *t = m_list.records()->find(key);
    if (!m_archive || !t || !t->job || t->present)
        return;
    record(*t->job, m_list.savedPath(key), t->savedQuality, bytes);
}

void DownloadEngine::record(const SongJob &job, const QString &path, int quality, qint64 bytes)
{
    if (!m_archive)
        return;
    SavedSong saved;
    std::tie(saved.mid, saved.id) = songKeyOfLink(job.songId);
    if (saved.mid.isEmpty() && saved.id == 0)
        return; // not a song of the site
    saved.title = job.source.title.isEmpty() ? job.pageTitle : job.source.title;
    saved.singers = job.source.singers.isEmpty() ? job.singer : job.source.singers;
    saved.album = job.source.album.isEmpty() ? job.album : job.source.album;
    saved.quality = quality > 0 ? quality : job.quality;
    saved.path = QFileInfo(path).absoluteFilePath();
    saved.size = bytes > 0 ? bytes : QFileInfo(saved.path).size();
    saved.list = job.list;
    m_archive->add(saved);
}

void DownloadEngine::useSource(std::unique_ptr<SongSource> source)
{
    m_jobs.setSource(source.get());
    // The old source may be the one whose answer is being handed on right now.
    if (m_source)
        m_source.release()->deleteLater();
    m_source = std::move(source);
}

} // namespace lyrobin
