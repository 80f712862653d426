#pragma once

#include "download/batchbook.h"
#include "download/songjob.h"

#include <functional>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUrl>

class QTimer;

namespace lyrobin {

class DownloadList;
class SongArchive;
class SongSource;

// Carries songs from the double-click to the download list. It sends them to its source of
// addresses one song at a time, in order: the next song goes out only when the answer for
// the one before has come or been given up. Each answer is stored in its own job, and a job
// is handed to the download list with its own answer, never another song's.
class SongJobQueue final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SongJobQueue)

public:
    static constexpr int ReadResultMs = 2000;     // Timer3: the earliest reading of a page's answer
    static constexpr int HandOverMs = 1500;       // Timer4: the earliest hand-over after "下载"
    static constexpr int AnswerTimeoutMs = 15000; // from the song's submission
    // The least time between two songs going out, so a batch never floods the resolver.
    static constexpr int DefaultSubmissionGapMs = 1000;

    // Asks for the lyrics of song `songId` (a page link or id); `done` is called, while
    // `context` lives, only when there are some.
    using LyricsLookup = std::function<void(const QString &songId, QObject *context,
                                            std::function<void(const QString &lyric, const QString &translation)> done)>;

    // `source` stays the caller's; songs wait until there is one.
    SongJobQueue(DownloadList *downloads, SongSource *source = nullptr, QObject *parent = nullptr);
    ~SongJobQueue() override;

    SongSource *source() const { return m_source; }
    // Whether no song is on its way or waiting to go.
    bool idle() const { return m_onItsWay == 0 && m_waiting.isEmpty(); }

    // Queues `song` for the source (at once when no other song is on its way and the gap
    // since the last one has passed) and returns its id. A source whose answers load over
    // time reads this one no earlier than `earliestReadMs` after it went out.
    SongJobId submit(SongJob song, int earliestReadMs = ReadResultMs);
    // A batch: each song whose file is not there yet is queued and downloaded in `quality`
    // as soon as its answer has been read; one whose file exists is skipped with a notice.
    // A file that is empty or not audio counts as missing: it is moved aside as
    // "<name>.bad" and the song downloaded again. When the batch has ended, the playlist
    // `playlistTitle`.m3u8 in the download folder lists the songs of `wholeList` (the
    // batch itself when empty) whose files exist, in that order, under the names they were
    // saved by, then what an earlier playlist of the list held beyond them that still
    // exists; each file once. Returns the queued ids.
    QList<SongJobId> downloadAll(const QList<SongJob> &songs, int quality, const QString &playlistTitle = {},
                                 const QList<SongJob> &wholeList = {});
    // "下载" for job `id` in `quality`: its target path is fixed now, and it is handed to
    // the download list `delayMs` from now or when its answer has been read, whichever
    // comes later. An unknown id is ignored.
    void download(SongJobId id, int quality, int delayMs = HandOverMs);
    // No download will be asked for job `id`: a song not yet sent is dropped, one on its
    // way is still read (its notice comes as usual) and then forgotten.
    void release(SongJobId id);
    // "全部停止": every song whose download was asked for and has not reached the list yet
    // (a batch's songs still to come, a song waiting for its hand-over) stops here and gets
    // a stopped row, so "重新下载" and "全部重试" bring it back; fresh addresses asked for
    // rows are no longer waited for; then every running and waiting row stops. Songs of an
    // open dialog stay. Returns how many songs and rows were stopped.
    int stopAll();
    // The songs whose download was asked for and that have not reached the list stop as
    // stopAll() stops them; rows already in the list go on. Returns how many.
    int stopPending();

    // A site that limits requests pauses the queue instead of failing its songs: the song
    // goes back to the front and nothing is sent for a while, longer each time in a row
    // (RateLimitWaitMs, then twice as long each time, up to MaxRateLimitWaitMs, with a
    // tenth of jitter; as long as the site asked where it said); after MaxRateLimitsInRow in a row the
    // songs still to come stop (resumable) and rateLimitGaveUp() is emitted.
    static constexpr int RateLimitWaitMs = 30000;
    static constexpr int MaxRateLimitWaitMs = 600000;
    static constexpr int MaxRateLimitsInRow = 5;
    void setRateLimitWait(int ms) { m_rateLimitWaitMs = ms; }
    // The wait after the `inRow`-th rate limit in a row, before jitter, for a site that asked
    // for `retryAfterS` seconds (0: it did not say).
    static qint64 rateLimitWait(int inRow, int retryAfterS, int firstWaitMs = RateLimitWaitMs);
    // After an expired login the queue holds its songs until this is called (the login
    // updated, or the user goes on without it).
    void resumeAfterLogin();
    bool heldForLogin() const { return m_heldForLogin; }
    // Seconds until a pause for the site's rate limit ends; 0 when there is none.
    int pauseSecondsLeft() const;

    // A song whose download was asked for and has not ended: still to be resolved, or its
    // row waiting or running in the download list; with the playlist of its batch.
    struct UnfinishedSong
    {
        SongJob job;
        QString playlistTitle;
        bool finished = false; // a song of the same batch that was saved: for its playlist
    };
    // Those songs: each batch's in its order (with the ones it saved already), then the
    // download list's other rows, then the other songs still held here.
    QList<UnfinishedSong> unfinishedSongs() const;

    // The job with `id` while it is held, or nullptr.
    const SongJob *job(SongJobId id) const;
    // Jobs held: waiting, on their way, or answered and waiting for their hand-over.
    qsizetype jobCount() const { return m_jobs.size(); }
    void setAnswerTimeout(int ms);
    int submissionGap() const { return m_submissionGapMs; }
    void setSubmissionGap(int ms);
    // Whether a song from the site's API whose chosen quality has no address takes the best
    // lower one that has (on unless switched off; off, it fails with the site's reason).
    void setQualityFallback(bool on);
    // Whether a batch's playlist keeps what the list's earlier playlist held beyond the
    // list (so by default: a batch of some rows adds to it); off, the playlist is the list.
    void setPlaylistKeepsEarlierSongs(bool on) { m_keepEarlierSongs = on; }
    // Where songs go from now on (the caller keeps it); a song on its way goes again to it.
    void setSource(SongSource *source);
    // Asks for the lyrics of songs whose source does not bring them, as each song goes out;
    // they go with the song when they come before its hand-over.
    void setLyricsLookup(LyricsLookup lookup) { m_lyrics = std::move(lookup); }
    // The archive of saved songs (the caller keeps it): a song it holds in the chosen quality
    // or better, its file still there, is not fetched while `skipSaved` holds; its row reads
    // "已有".
    void setArchive(SongArchive *archive) { m_archive = archive; }
    void setSkipSaved(bool on) { m_skipSaved = on; }

signals:
    void notice(const QString &text);
    // The song went out to the source.
    void submitted(const lyrobin::SongJob &job);
    // The song's answer was read, or given up (`job.answer` tells which).
    void answered(const lyrobin::SongJob &job);
    // The job was handed to the download list; `accepted` is false when the list refused
    // it as a duplicate.
    void handedOver(const lyrobin::SongJob &job, bool accepted);
    // A song of a batch was not queued: its file exists.
    void skipped(const lyrobin::SongJob &job);
    // A song was not fetched: the archive holds it at `path`.
    void present(const lyrobin::SongJob &job, const QString &path);
    // The song is saved in a lower quality than chosen: its chosen one has no address.
    void qualityChanged(const lyrobin::SongJob &job);
    // A batch has ended and its playlist was written to `path` (empty when none was).
    void batchFinished(const QString &path);
    // The site limits requests: nothing goes out for `seconds`.
    void paused(int seconds);
    // The site kept limiting: the songs still to come were stopped.
    void rateLimitGaveUp();
    // The site refused the user's login: the queue holds until resumeAfterLogin(). Once
    // until then.
    void loginExpired();

private:
    struct Entry
    {
        SongJob job;
        int earliestReadMs = ReadResultMs;
        int batch = -1; // the id of its batch in the download list, or -1
        bool released = false;
        bool downloadChosen = false;
        bool handOverDue = false;
        bool renewal = false; // asked again for a row of the download list
        bool takesRow = false; // a song stopped before it came, asked for again: its row waits
    };

    void sendNext();
    void handleDeadline();
    void handleRefusal(SongJobId id, const SourceAnswer &answer);
    void finishAnswer(SongJobId id, SongJob::Answer answer, const SongJob &read);
    void handOverWhenReady(SongJobId id);
    void renew(const SongJob &song);
    void takeLowerQualityWhenNeeded(SongJob &job);
    void nameBySite(SongJob &job, bool inBatch);
    void writePlaylists(const QList<SongBatch> &batches);
    // Gives `job` a row "已有" when the archive holds it in its quality or better.
    bool takePresent(const SongJob &job);

    DownloadList *m_downloads;
    SongSource *m_source;
    LyricsLookup m_lyrics;
    SongArchive *m_archive = nullptr;
    bool m_skipSaved = true;
    QTimer *m_deadline;
    QTimer *m_gapTimer;
    QTimer *m_pauseTimer;
    int m_rateLimitWaitMs = RateLimitWaitMs;
    int m_limitsInRow = 0;
    bool m_heldForLogin = false;
    QElapsedTimer m_sinceSubmission;
    int m_submissionGapMs = DefaultSubmissionGapMs;
    bool m_qualityFallback = true;
    bool m_keepEarlierSongs = true;
    QHash<SongJobId, Entry> m_jobs;
    QList<SongJobId> m_waiting; // in the order they came, not sent yet
    SongJobId m_onItsWay = 0;   // 0: none
    SongJobId m_lastId = 0;
};

} // namespace lyrobin
