#pragma once

#include <functional>
#include <optional>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QUrl>

namespace lyrobin {

// What users paste today beside the site's own page links: links without "https://" or with
// "http://", the mobile share pages ("i.y.qq.com/n2/m/share/details/taoge.html?id=…"), short
// links ("c6.y.qq.com/base/fcgi-bin/u?__=…", answered with a redirect) and share text with a
// link inside ("分享…《…》: https://…").
struct PastedLink
{
    QString link;       // a page link on the site origin, or the short link to follow
    bool short_ = false; // `link` is a short link: follow its redirects, then read it again
};

// The page link in `text` on `siteOrigin` ("https://y.qq.com"); nothing when the text holds
// no link of the site. `shortLinkHosts` are the hosts whose "/base/fcgi-bin/u" is a short
// link (the site's own host is one as well).
std::optional<PastedLink> pastedSiteLink(QStringView text, QStringView siteOrigin,
                                         QStringView shortLinkHost = u"c6.y.qq.com");

// The page link on `siteOrigin` that `address` (where a short link led) stands for; empty
// when it is none of the site's pages.
QString siteLinkOf(const QUrl &address, QStringView siteOrigin);

// The most redirects a short link is followed through.
inline constexpr int MaxShortLinkRedirects = 5;

} // namespace lyrobin

class QNetworkAccessManager;
class QNetworkReply;

namespace lyrobin {

// Follows a short link through its redirects (at most MaxShortLinkRedirects, http and https
// only) to the address it stands for; the body of the last answer is never read.
class ShortLinkFollower final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShortLinkFollower)

public:
    explicit ShortLinkFollower(QObject *parent = nullptr);
    ~ShortLinkFollower() override;

    // Follows `link`; an earlier link still being followed is given up.
    void follow(const QUrl &link);
    // How long one request may wait for its answer (15 s unless set).
    void setTimeout(int ms) { m_timeoutMs = ms; }
    void stop();

signals:
    // Where `link` led; empty when it could not be followed (too many redirects, another
    // scheme, no answer), with `why`.
    void followed(const QUrl &address, const QString &why);

private:
    void request(const QUrl &url);

    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    int m_redirects = 0;
    quint64 m_following = 0;
    int m_timeoutMs = 15000;
};

} // namespace lyrobin
