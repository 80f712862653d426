#include "parse/pagebrowser.h"

#include <QHash>
#include <QPointer>
#include <QVariant>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

using namespace Qt::StringLiterals;

namespace lyrobin {

QString loadFailureText(int errorCode, const QString &engineText)
{
    // The engine's network error numbers that a user meets most.
    static const QHash<int, QString> words = {
        {-7, u"连接超时"_s},       {-21, u"网络已改变"_s},        {-100, u"连接被关闭"_s},
        {-101, u"连接被重置"_s},   {-102, u"连接被拒绝"_s},       {-105, u"找不到服务器"_s},
        {-106, u"网络未连接"_s},   {-109, u"无法访问该地址"_s},   {-118, u"连接超时"_s},
        {-137, u"找不到服务器"_s}, {-200, u"证书无效"_s},         {-201, u"证书已过期"_s},
        {-202, u"证书不受信任"_s}, {-312, u"不允许访问的端口"_s}, {-324, u"服务器没有应答"_s},
    };
    const QString word = words.value(errorCode);
    if (word.isEmpty())
        return engineText.isEmpty() ? u"错误 %1"_s.arg(errorCode) : engineText;
    return engineText.isEmpty() ? word : word + u" ("_s + engineText + u')';
}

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
        connect(m_page, &QWebEnginePage::loadingChanged, self, [self](const QWebEngineLoadingInfo &info) {
            // A navigation cut short by the next one is no failure.
            constexpr int Aborted = -3;
            if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                info.errorCode() != Aborted)
                emit self->loadFailed(loadFailureText(info.errorCode(), info.errorString()));
        });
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
