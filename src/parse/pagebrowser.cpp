#include "parse/pagebrowser.h"

#include <QPointer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

using namespace Qt::StringLiterals;

namespace lyrobin {

PageBrowser::PageBrowser(QObject *parent) : QObject(parent) {}

QWebEnginePage *PageBrowser::page() const
{
    // Made on first need: the browser engine starts only when a page is loaded.
    if (!m_page) {
        auto *self = const_cast<PageBrowser *>(this);
        // A profile without a storage name is off the record: no cookies or cache on disk.
        m_profile = new QWebEngineProfile(self);
        m_page = new QWebEnginePage(m_profile, self);
        m_page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        m_page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
        m_page->setAudioMuted(true);
    }
    return m_page;
}

PageBrowser::~PageBrowser()
{
    // The page must go before its profile.
    delete m_page;
    m_page = nullptr;
}

void PageBrowser::navigate(const QUrl &address)
{
    page()->load(address);
}

void PageBrowser::readMarkup(std::function<void(const QString &)> done)
{
    QPointer<PageBrowser> self(this);
    page()->runJavaScript(u"document.documentElement ? document.documentElement.outerHTML : ''"_s,
                          [self, done = std::move(done)](const QVariant &result) {
                              if (self)
                                  done(result.toString());
                          });
}

} // namespace lyrobin
