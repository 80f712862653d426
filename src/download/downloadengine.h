#pragma once

#include "common/settings.h"
#include "download/apiresolver.h"
#include "download/downloadlist.h"
#include "download/resolverpage.h"
#include "download/sitelists.h"
#include "download/songjobqueue.h"

#include <functional>
#include <QObject>
#include <QString>
#include <QUrl>

namespace lyrobin {

// Where the engine's requests go.
struct EngineOrigins
{
    QString api;            // the site's API
    QString stream;         // tried after the stream hosts an answer names
    QString streamOverride; // when set, the only stream host
    QString cover;          // album covers; empty: none
    QString site;           // the site's pages
};
// This build's origins, each replaceable through its environment variable.
EngineOrigins builtInOrigins();

// What the window and the command line download with, made once: the download list, the
// song-job queue and what it sends songs to (the site's API, or a resolver page once one
// is set), the lyrics fetcher for a resolver page's songs and the reader of today's lists.
// Settings go into effect through apply(), at start and at each 保存.
class DownloadEngine final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadEngine)

public:
    using TextSink = std::function<void(const QString &)>;

    DownloadEngine(const QString &folder, const EngineOrigins &origins, TextSink errorLog = {},
                   QObject *parent = nullptr);
    ~DownloadEngine() override;

    // Puts `settings` into effect: the folder, transfers at once, tags, lyrics, the gap
    // between songs, the lower-quality switch, the login and the file-name pattern. Where
    // addresses come from changes only through useResolverPage().
    void apply(const Settings &settings);
    // What was applied last (the defaults of Settings before the first apply).
    const Settings &settings() const { return m_settings; }

    // Songs go to the resolver page at `address` from now on (the page is opened); with an
    // empty address, to the site's API.
    void useResolverPage(const QUrl &address);
    // Whether useResolverPage() was called: before that, songs have nowhere to go.
    bool hasResolver() const { return m_resolverChosen; }
    bool usesResolverPage() const { return m_jobs.resolver() == &m_resolverPage; }
    // A resolver in place of the site's API (the caller keeps it); nullptr: the site's API.
    void setSiteApi(SongResolver *resolver);

    DownloadList *list() { return &m_list; }
    SongJobQueue *jobs() { return &m_jobs; }
    ApiResolver *siteApi() { return &m_api; }
    ResolverPage *resolverPage() { return &m_resolverPage; }
    LyricsFetcher *lyricsFetcher() { return &m_lyrics; }
    SiteListReader *lists() { return &m_lists; }

private:
    Settings m_settings;
    DownloadList m_list;
    ApiResolver m_api;
    ResolverPage m_resolverPage;
    SongJobQueue m_jobs;
    LyricsFetcher m_lyrics;
    SiteListReader m_lists;
    SongResolver *m_siteApi = nullptr;
    bool m_resolverChosen = false;
};

} // namespace lyrobin
