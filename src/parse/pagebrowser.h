#pragma once

#include <functional>
#include <QObject>
#include <QString>
#include <QUrl>

class QWebEngineProfile;
class QWebEnginePage;

namespace lyrobin {

// Why a page could not be loaded, from the engine's error number and text: a few words for
// the errors users meet most ("连接被拒绝", "找不到服务器"...), with the engine's text after them.
QString loadFailureText(int errorCode, const QString &engineText);

// A browser component that is never shown: it loads an address with the real browser
// engine and hands out the current document's markup. It keeps nothing between runs.
class PageBrowser final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageBrowser)

public:
    explicit PageBrowser(QObject *parent = nullptr);
    ~PageBrowser() override;

    void navigate(const QUrl &address);

    // Calls `done` with the outer markup of the document element as the engine serialises
    // it now, loaded or not; with the empty text when there is no document.
    void readMarkup(std::function<void(const QString &)> done);

    // The page, made (and with it the browser engine started) on first need.
    QWebEnginePage *page() const;

signals:
    // The address navigated to could not be loaded at all (no server, no such host, a
    // connection refused...), in the engine's words. A page the server answered, even
    // with an error status, was loaded.
    void loadFailed(const QString &reason);

private:
    mutable QWebEngineProfile *m_profile = nullptr;
    mutable QWebEnginePage *m_page = nullptr;
};

} // namespace lyrobin
