#pragma once

#include <functional>
#include <optional>
#include <QObject>
#include <QString>
#include <QUrl>

class QWebEnginePage;
class QWebEngineProfile;

namespace lyrobin {

// The link-resolver page `Web`: a real browser page, never shown, that keeps the resolver
// site open. An identifier is submitted through the page's own form ("mid", "sub"); each
// document that completes is counted, so a reader can tell an answer that loaded after a
// submission from an older one. The page is silent: no script dialogs, no file choosers,
// no downloads, no context menu.
class ResolverPage final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResolverPage)

public:
    explicit ResolverPage(QObject *parent = nullptr);
    ~ResolverPage() override;

    void navigate(const QUrl &address);
    // Sets the value of "mid" to `identifier` and clicks "sub" on the current document;
    // while a document is still loading, on that document once it has loaded (only the
    // latest identifier waits).
    void submit(const QString &identifier);
    // Documents completed so far.
    int documentsCompleted() const { return m_documents; }
    // A document has completed since the latest identifier went out.
    bool answerReady() const { return !m_pending && m_documents > m_documentsAtSubmit; }
    // The outer markup of the current document; the empty text when there is none.
    void readMarkup(std::function<void(const QString &)> done);

    QWebEnginePage *page() const;

signals:
    void documentCompleted(int count);

private:
    void onLoadFinished(bool ok);
    void runSubmit(const QString &identifier);

    QWebEngineProfile *m_profile = nullptr;
    QWebEnginePage *m_page = nullptr;
    int m_documents = 0;
    int m_documentsAtSubmit = 0;
    bool m_loading = false;
    std::optional<QString> m_pending;
};

} // namespace lyrobin
