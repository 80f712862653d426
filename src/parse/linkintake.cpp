/*
 * Turns pasted text or an address into a page link on the site origin, and follows short links to
 * where they lead. pastedSiteLink scans the text for address-like runs and hands back a short link
 * as it stands, for ShortLinkFollower. Any other address goes to siteLinkOf, which keeps the
 * site's own "/n/" pages and rewrites mobile share pages through fromSharePage. ShortLinkFollower
 * makes one GET per hop, handles redirects itself, reads only each answer's status and Location,
 * and emits followed to end each chain; m_following and m_reply decide which reply callbacks may
 * still act.
 */
#include "parse/linkintake.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

constexpr QStringView MobileHost = u"i.y.qq.com";
constexpr QStringView ShortLinkPath = u"/base/fcgi-bin/u";

// A page key is one to 32 ASCII letters or digits. The empty value that queryItemValue gives for a
// missing item fails the test, so a share page with an absent or odd key yields no link.
bool isKey(const QString &text)
{
    static const QRegularExpression key(u"^[0-9A-Za-z]{1,32}$"_s);
    return key.match(text).hasMatch();
}

// "host" or "host:port" of `url`, as an origin writes it.
QString hostAndPort(const QUrl &url)
{
    return url.port() < 0 ? url.host() : url.host() + u':' + QString::number(url.port());
}

// The mobile share page `url` as a page link of today's form; empty when it is none.
QString fromSharePage(const QUrl &url, QStringView siteOrigin)
{
    const QUrlQuery query(url);
    // Returns the first of `keys` whose query value passes isKey, in the order given; for an
    // album, "albummid" wins over "id" when both are present.
    const auto first = [&query](std::initializer_list<const char16_t *> keys) {
        for (const char16_t *key : keys) {
            const QString value = query.queryItemValue(QString::fromUtf16(key));
            if (isKey(value))
                return value;
        }
        return QString();
    };
    // The last path segment picks the page form: ".../details/album.html" gives "album.html". Any
    // page name not listed below yields no link.
    const QString page = url.path().section(u'/', -1);
    QString form, key;
    if (page == u"taoge.html" || page == u"playlist.html") {
        form = u"playlist"_s;
        key = first({u"id", u"disstid"});
    } else if (page == u"album.html") {
        form = u"albumDetail"_s;
        key = first({u"albummid", u"albumMid", u"albumId", u"albumid", u"id"});
    } else if (page == u"singer.html") {
        form = u"singer"_s;
        key = first({u"singermid", u"singerMid", u"id"});
    } else if (page == u"toplist.html") {
        form = u"toplist"_s;
        key = first({u"id", u"topId"});
    } else if (page == u"song.html" || page == u"playsong.html") {
        form = u"songDetail"_s;
        key = first({u"songmid", u"songMid", u"songid", u"songId", u"id"});
    }
    if (form.isEmpty() || key.isEmpty())
        return {};
    // For example, "?id=123" on "taoge.html" becomes siteOrigin + "/n/ryqq/playlist/123".
    return siteOrigin + u"/n/ryqq/"_s + form + u'/' + key;
}

} // namespace

QString siteLinkOf(const QUrl &address, QStringView siteOrigin)
{
    // Only http and https are accepted; an invalid URL or any other scheme gives the empty text.
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != u"http" && scheme != u"https"))
        return {};
    const QUrl origin(siteOrigin.toString());
    // On the origin's own host and port, a path under "/n/" keeps its path and query but is
    // re-rooted on siteOrigin as written, so a different scheme or host case is replaced. Any
    // other path there is tried as a share page.
    if (hostAndPort(address).compare(hostAndPort(origin), Qt::CaseInsensitive) == 0) {
        // The site's own page, on the origin as the program writes it.
        QString link = siteOrigin + address.path(QUrl::FullyEncoded);
        if (address.hasQuery())
            link += u'?' + address.query(QUrl::FullyEncoded);
        return address.path().startsWith(u"/n/"_s) ? link : fromSharePage(address, siteOrigin);
    }
    // Share pages on MobileHost are rewritten; every other host is not the site's and gives the
    // empty text.
    if (address.host().compare(MobileHost, Qt::CaseInsensitive) == 0)
        return fromSharePage(address, siteOrigin);
    return {};
}

std::optional<PastedLink> pastedSiteLink(QStringView text, QStringView siteOrigin, QStringView shortLinkHost)
{
    // Addresses in the text, with or without a scheme; the text around them (share words,
    // Chinese quotes and colons) is not part of them.
    static const QRegularExpression address(
        u"(?:(https?)://)?((?:[A-Za-z0-9-]+\\.)+[A-Za-z0-9-]+(?::\\d{1,5})?)(/[!#-;=?-~]*)?"_s,
        QRegularExpression::CaseInsensitiveOption);
    const QUrl origin(siteOrigin.toString());
    // Matches are tried in text order, and the first that yields a short link or a page link wins.
    // Share text holding several addresses therefore gives the earliest usable one.
    QRegularExpressionMatchIterator it = address.globalMatch(text.toString());
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // "ftp://y.qq.com/…" is not a web link without its scheme.
        if (match.captured(1).isEmpty() && text.first(match.capturedStart()).endsWith(u"://"))
            continue;
        const QString scheme = match.captured(1).isEmpty() ? u"https"_s : match.captured(1).toLower();
        const QUrl url(scheme + u"://"_s + match.captured(2) + match.captured(3), QUrl::StrictMode);
        if (!url.isValid())
            continue;
        const bool siteHost = hostAndPort(url).compare(hostAndPort(origin), Qt::CaseInsensitive) == 0;
        // A short link counts only when its path equals ShortLinkPath exactly and its host is the
        // site's own or `shortLinkHost`. It is returned fully encoded, with its query, for
        // ShortLinkFollower to resolve.
        if (url.path() == ShortLinkPath &&
            (siteHost || url.host().compare(shortLinkHost, Qt::CaseInsensitive) == 0))
            return PastedLink{url.toString(QUrl::FullyEncoded), true};
        const QString link = siteLinkOf(url, siteOrigin);
        if (!link.isEmpty())
            return PastedLink{link, false};
    }
    return std::nullopt;
}

ShortLinkFollower::ShortLinkFollower(QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    // With manual redirects, each 3xx answer reaches `decide` in request(), which counts the hops
    // and rejects other schemes itself.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ShortLinkFollower::~ShortLinkFollower() = default;

void ShortLinkFollower::follow(const QUrl &link)
{
    // stop() moves to a new generation first, so callbacks from an earlier follow return without
    // emitting. The redirect count restarts at zero for each new link.
    stop();
    m_redirects = 0;
    request(link);
}

void ShortLinkFollower::stop()
{
    // A `decide` lambda captured under an older generation does nothing. m_reply is cleared before
    // abort() because abort can emit finished at once, and decide must then see that the reply is
    // no longer current.
    ++m_following;
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->abort();
    }
}

void ShortLinkFollower::request(const QUrl &url)
{
    QNetworkRequest request(url);
    // The timeout applies to each hop, so every redirect gets its own m_timeoutMs.
    request.setTransferTimeout(m_timeoutMs);
    QNetworkReply *reply = m_network->get(request);
    // Bounds how much of a body that is never read the reply buffers.
    reply->setReadBufferSize(64 * 1024);
    m_reply = reply;
    const quint64 following = m_following;
    // The answer's head says where to go; its body is never needed.
    const auto decide = [this, reply, following] {
        // A superseded follow or a replaced reply is ignored.
        if (following != m_following || reply != m_reply)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A call from metaDataChanged waits until the status is known; a finished reply is always
        // decided.
        if (!status.isValid() && reply->isRunning())
            return; // no head yet
        // From here the reply is done with: it is detached from this object and deleted later, so
        // `decide` gets past this point at most once per reply although two signals are connected.
        m_reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->deleteLater();
        const int code = status.toInt();
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        // A 3xx with a Location is followed, and a relative target such as "/x?y" is resolved
        // against the reply's own URL.
        if (code >= 300 && code < 400 && location.isValid()) {
            const QUrl next = reply->url().resolved(location);
            const QString scheme = next.scheme().toLower();
            reply->abort();
            if (scheme != u"http" && scheme != u"https") {
                emit followed({}, u"短链接转向了不支持的地址: "_s + next.toString());
                return;
            }
            // With MaxShortLinkRedirects at 5, five redirects are followed; a sixth ends the
            // follow with a message.
            if (++m_redirects > MaxShortLinkRedirects) {
                emit followed({}, u"短链接转向次数太多"_s);
                return;
            }
            this->request(next);
            return;
        }
        // No status: no answer at all (the request's own time ran out, say).
        const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError;
        const QUrl where = reply->url();
        const QString error = timedOut ? u"等待超时"_s : reply->errorString();
        reply->abort();
        // Any answer with a status that is not a followed redirect ends the chain. Its URL, the
        // last hop's, is the result, even for an error status such as 404; only a missing status
        // is a failure.
        if (code <= 0) {
            emit followed({}, u"短链接无法打开: "_s + error);
            return;
        }
        emit followed(where, {});
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, decide);
    connect(reply, &QNetworkReply::finished, this, decide);
}

} // namespace lyrobin
