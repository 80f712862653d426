/*
 * Builds the download machinery once and wires it together: the download list, the site-API
 * resolver, the job queue feeding the list through the current resolver, the lyrics fetcher and
 * the list reader. apply() pushes settings into each part. useResolverPage() and setSiteApi()
 * choose which resolver the queue uses.
 */
#include "download/downloadengine.h"

#include "common/addresses.h"

namespace lyrobin {

EngineOrigins builtInOrigins()
{
    // The order follows EngineOrigins: api, stream, an empty streamOverride, cover, then site.
    return {apiOrigin(), streamOrigin(), {}, coverOrigin(), defaultSiteOrigin()};
}

DownloadEngine::DownloadEngine(const QString &folder, const EngineOrigins &origins, TextSink errorLog,
                               QObject *parent)
    : QObject(parent), m_list(folder, errorLog),
      m_api({origins.api, origins.stream, origins.streamOverride, origins.cover}, errorLog),
      m_jobs(&m_list, &m_api), m_lyrics(origins.api, errorLog),
      m_lists({origins.api, origins.site, origins.cover}, errorLog), m_siteApi(&m_api)
{
    // Before the first apply(), only the folder differs from the Settings defaults.
    m_settings.downloadFolder = folder;
    // Songs whose resolver brings no lyrics get them from the site's API on their own.
    m_jobs.setLyricsFetcher(&m_lyrics);
}

DownloadEngine::~DownloadEngine() = default;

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
    m_api.setLoginCookie(settings.loginCookie);
}

void DownloadEngine::useResolverPage(const QUrl &address)
{
    // Set even for an empty address, since choosing the site's API also counts as a choice.
    m_resolverChosen = true;
    if (address.isEmpty()) {
        m_jobs.setResolver(m_siteApi);
        return;
    }
    m_jobs.setResolver(&m_resolverPage);
    m_jobs.openResolverPage(address);
}

void DownloadEngine::setSiteApi(SongResolver *resolver)
{
    SongResolver *const previous = m_siteApi;
    // nullptr falls back to the engine's own ApiResolver.
    m_siteApi = resolver ? resolver : &m_api;
    // The queue is switched only when it uses the replaced site resolver, so a resolver page in
    // use is kept.
    if (m_jobs.resolver() == previous)
        m_jobs.setResolver(m_siteApi);
}

} // namespace lyrobin
