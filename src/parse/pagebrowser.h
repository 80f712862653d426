#pragma once

#include <functional>
#include <QObject>
#include <QString>
#include <QUrl>

class QWebEngineProfile;
class QWebEnginePage;

namespace lyrobin {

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

private:
    mutable QWebEngineProfile *m_profile = nullptr;
    mutable QWebEnginePage *m_page = nullptr;
};

} // namespace lyrobin
