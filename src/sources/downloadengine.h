#pragma once

#include "common/settings.h"
#include "download/downloadlist.h"
#include "download/songjobqueue.h"
#include "download/songsource.h"
#include "library/songarchive.h"
#include "sources/siteapisource.h"
#include "sources/sitelists.h"

#include <functional>
#include <memory>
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
// song-job queue and the source it sends songs to, the lyrics fetcher for songs whose source
// brings none, and the reader of today's lists. Settings go into effect through apply(), at
// start and at each 保存; the source is chosen apart from them (useSource()).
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
    // between songs, the lower-quality switch, the file-name pattern and the login.
    void apply(const Settings &settings);
    // After an expired login: the songs held go on without any login for this run (the
    // saved cookie stays as it is).
    void goOnWithoutLogin();
    // What was applied last (the defaults of Settings before the first apply).
    const Settings &settings() const { return m_settings; }

    // Songs go to `source` from now on; a song on its way goes again to it. Before the first
    // source, songs have nowhere to go.
    void useSource(std::unique_ptr<SongSource> source);
    SongSource *source() const { return m_source.get(); }
    // The archive of saved songs (the caller keeps it): each song saved from now on is
    // recorded in it, and a song it holds is not fetched again (unless switched off in the
    // settings). None: nothing is recorded or skipped.
    void setArchive(SongArchive *archive);
    SongArchive *archive() const { return m_archive; }
    const EngineOrigins &origins() const { return m_origins; }
    const TextSink &errorLog() const { return m_errorLog; }

    DownloadList *list() { return &m_list; }
    SongJobQueue *jobs() { return &m_jobs; }
    // The one client of the site's API, for the lists, the lyrics and the API's source.
    SiteClient *siteClient() { return &m_site; }
    LyricsFetcher *lyricsFetcher() { return &m_lyrics; }
    SiteListReader *lists() { return &m_lists; }

private:
    void recordSaved(const QString &key, qint64 bytes);
    void record(const SongJob &job, const QString &path, int quality, qint64 bytes);

    Settings m_settings;
    EngineOrigins m_origins;
    TextSink m_errorLog;
    DownloadList m_list;
    SongJobQueue m_jobs;
    SiteClient m_site;
    LyricsFetcher m_lyrics;
    SiteListReader m_lists;
    std::unique_ptr<SongSource> m_source;
    SongArchive *m_archive = nullptr;
};

} // namespace lyrobin
