// The engine: the download list, the song-job queue and what feeds them, made once.

#include "sources/downloadengine.h"

#include "common/addresses.h"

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
    m_settings = settings;
    m_list.setFolder(settings.downloadFolder);
    m_list.setMaxTransfers(settings.maxTransfers);
    m_list.setWriteTags(settings.writeTags);
    m_list.setLyricsOptions(settings.lyrics);
    m_jobs.setSubmissionGap(settings.submissionGapMs);
    m_jobs.setQualityFallback(settings.qualityFallback);
    m_lyrics.setGap(settings.submissionGapMs);
    m_site.setLoginCookie(settings.loginCookie);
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
