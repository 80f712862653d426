#pragma once

#include "download/songresolver.h"

#include <functional>
#include <optional>
#include <QObject>
#include <QString>
#include <QUrl>

class QWebEnginePage;
class QWebEngineProfile;

namespace lyrobin {

// The link-resolver page `Web`: a real browser page, never shown, that keeps the resolver
// site open. A song is submitted through the page's own form ("mid", "sub"); each
// document that completes is counted, so a reader can tell an answer that loaded after a
// submission from an older one. The page is silent: no script dialogs, no file choosers,
// no downloads, no context menu.
class ResolverPage final : public SongResolver
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResolverPage)

public:
    // The browser engine lets a page navigate by script at most 200 times in 10 s and then
    // ignores further navigations for a while, which would leave songs unanswered.
    static constexpr int LeastGapMs = 60;
    int leastGapMs() const override { return LeastGapMs; }
    explicit ResolverPage(QObject *parent = nullptr);
    ~ResolverPage() override;

    // Loads `address`, which is also where the page goes back to when a submission finds
    // no form.
    void navigate(const QUrl &address);
    // Stops a load in progress; the page keeps what it shows.
    void stop() override;
    // Sets the value of "mid" to `songId` and clicks "sub" on the current document;
    // while a document is still loading, on that document once it has loaded (only the
    // latest song waits). A document without the form is replaced by the page navigated
    // to, once per song, and the song goes out from there.
    void submit(const QString &songId);
    // Documents completed so far.
    int documentsCompleted() const { return m_documents; }
    // A document has completed since the latest song went out.
    bool answerReady() const override { return !m_pending && m_documents > m_documentsAtSubmit; }
    // The outer markup of the current document; the empty text when there is none.
    void readMarkup(std::function<void(const QString &)> done);

    QWebEnginePage *page() const;

    // As a song resolver: the song's page link goes into the form, and the answer is the
    // five address blocks of the document that loaded after it.
    void submit(const SongJob &job) override { submit(job.songId); }
    void readAnswer(const SongJob &job, std::function<void(const SongJob &)> done) override;
    void open(const QUrl &address) override { navigate(address); }
    void warmUp(const QString &songId) override { submit(songId); }

signals:
    void documentCompleted(int count);

private:
    void handleLoadFinished(bool ok);
    void runSubmit(const QString &songId);

    mutable QWebEngineProfile *m_profile = nullptr;
    mutable QWebEnginePage *m_page = nullptr;
    int m_documents = 0;
    int m_documentsAtSubmit = 0;
    int m_submissions = 0;
    bool m_loading = false;
    bool m_reloadedForForm = false;
    QUrl m_home;
    std::optional<QString> m_pending;
};

} // namespace lyrobin
