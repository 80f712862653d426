#include "parse/pagebrowser.h"

#include <QPointer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

using namespace Qt::StringLiterals;

namespace lyrobin {

PageBrowser::PageBrowser(QObject *parent) : QObject(parent)
{
    // A profile without a storage name is off the record: no cookies or cache on disk.
    m_profile = new QWebEngineProfile(this);
    m_page = new QWebEnginePage(m_profile, this);
    m_page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    m_page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    m_page->setAudioMuted(true);
}

PageBrowser::~PageBrowser()
{
    // The page must go before its profile.
    delete m_page;
    m_page = nullptr;
}

void PageBrowser::navigate(const QUrl &address)
{
    m_page->load(address);
}

void PageBrowser::readMarkup(std::function<void(const QString &)> done)
{
    QPointer<PageBrowser> self(this);
    m_page->runJavaScript(u"document.documentElement ? document.documentElement.outerHTML : ''"_s,
                          [self, done = std::move(done)](const QVariant &result) {
                              if (self)
                                  done(result.toString());
                          });
}

} // namespace lyrobin
