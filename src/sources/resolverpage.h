#pragma once

#include "download/songsource.h"

#include <functional>
#include <optional>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QTimer;
class QWebEnginePage;
class QWebEngineProfile;

namespace lyrobin {

// The link-resolver page `Web`: a real browser page, never shown, that keeps the resolver
// site open. A song is submitted through the page's own form ("mid", "sub"). Its answer is
// a document that completed after the submission, or the five address blocks written into
// the current document by the page's own script: the blocks are emptied just before the
// submission and watched until they hold an answer that is not the previous song's. The
// answer is read no earlier than asked (`Timer3`). The page is silent: no script dialogs,
// no file choosers, no downloads, no context menu.
class ResolverPage final : public SongSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResolverPage)

public:
    // The browser engine lets a page navigate by script at most 200 times in 10 s and then
    // ignores further navigations for a while, which would leave songs unanswered.
    static constexpr int LeastGapMs = 60;
    // `Timer2`: the warm-up query goes out this long after the page was opened.
    static constexpr int WarmUpMs = 1000;
    static inline const QString WarmUpSong = QStringLiteral("安河桥");
    explicit ResolverPage(QObject *parent = nullptr);
    ~ResolverPage() override;

    // Loads `address`, which is also where the page goes back to when a submission finds
    // no form.
    void navigate(const QUrl &address);
    // Navigates to `address` and, WarmUpMs later, sends the warm-up query that makes the
    // resolver site ready (only while no song is on its way, so it is never read as one's).
    void open(const QUrl &address);
    QUrl home() const { return m_home; }
    // Stops a load in progress; the page keeps what it shows.
    void stop();
    // Sets the value of "mid" to `songId` and clicks "sub" on the current document;
    // while a document is still loading, on that document once it has loaded (only the
    // latest song waits). A document without the form is replaced by the page navigated
    // to, once per song, and the song goes out from there.
    void submit(const QString &songId);
    // Documents completed so far.
    int documentsCompleted() const { return m_documents; }
    // A document has completed since the latest song went out, or the blocks of the current
    // one hold its answer (see inPlaceAnswer).
    bool answerReady() const
    {
        return !m_pending && (m_documents > m_documentsAtSubmit || m_inPlaceReady);
    }
    // How often the blocks are looked at while an answer is awaited, and how long (and in
    // how many looks) blocks that are not all filled must stay as they are before they count
    // as the whole answer.
    static constexpr int WatchMs = 150;
    static constexpr int SettledMs = 1000;
    static constexpr int SettledLooks = 4;
    // The outer markup of the current document; the empty text when there is none.
    void readMarkup(std::function<void(const QString &)> done);

    QWebEnginePage *page() const;

    // As a source: the song's page link goes into the form, and the answer is the five
    // address blocks of the document that loaded after it, or of the blocks written in place.
    void resolve(const SongJob &job, int earliestReadMs, Done done) override;
    // Gives up the song and stops a load in progress.
    void cancel() override;
    SourceCapabilities capabilities() const override { return {}; }

signals:
    void documentCompleted(int count);

private:
    void handleLoadFinished(bool ok);
    void runSubmit(const QString &songId);
    void watchBlocks();
    void readWhenReady();

    // The song being resolved, and when its answer may be read.
    SongJob m_job;
    Done m_done;
    QTimer *m_readTimer = nullptr;
    QTimer *m_floorTimer = nullptr;
    QTimer *m_warmUpTimer = nullptr;
    QElapsedTimer m_sinceLastSubmit;
    bool m_earliestPassed = false;
    bool m_reading = false;
    quint64 m_resolution = 0;

    mutable QWebEngineProfile *m_profile = nullptr;
    mutable QWebEnginePage *m_page = nullptr;
    int m_documents = 0;
    int m_documentsAtSubmit = 0;
    int m_submissions = 0;
    bool m_loading = false;
    bool m_reloadedForForm = false;
    QUrl m_home;
    std::optional<QString> m_pending;
    // The blocks written in place: what they held before the latest submission, whose
    // answer that was, what they hold now and since when.
    QTimer *m_watch = nullptr;
    QStringList m_before;
    QString m_songBefore;
    QString m_song;
    QStringList m_seen;
    QElapsedTimer m_seenSince;
    int m_seenLooks = 0; // how often the blocks were seen as they are now
    QElapsedTimer m_sinceSubmit;
    bool m_inPlaceReady = false;
};

// Whether the five blocks `now`, written into the page after a submission, are its answer:
// some address, and not what the blocks held before (the previous song's answer) unless
// the same song was asked for again.
bool inPlaceAnswer(const QStringList &now, const QStringList &before, bool sameSong);

} // namespace lyrobin
