// The site API's one client: sending, signing, sending again, the login and the size cap.

#include "sources/siteclient.h"

#include <QDateTime>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// Marks a reply that was aborted for its size, so that failureOf can tell it from every other
// abort.
constexpr const char *TooBigProperty = "lyrobinTooBig";

// A login cookie switches the request to user-verified redirects, so each hop has to be approved
// by the redirected handler below.
QNetworkReply *postToSiteApi(QNetworkAccessManager *network, const QUrl &url, const QByteArray &body,
                             const QString &cookie)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("Referer", "https://y.qq.com/");
    if (!cookie.isEmpty()) {
        request.setRawHeader("Cookie", cookie.toUtf8());
        // A redirect would carry the login along: only within the origin it was given for.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    }
    request.setTransferTimeout(15000);
    QNetworkReply *reply = network->post(request, body);
    if (!cookie.isEmpty()) {
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, from = url](const QUrl &to) {
            // The target is resolved against the reply's current URL so that a relative Location
            // compares correctly; from stays the first URL, so every hop in a chain is checked
            // against the original origin.
            if (sameOrigin(from, reply->url().resolved(to)))
                emit reply->redirectAllowed();
            else
                reply->abort();
        });
    }
    // The read buffer holds one byte beyond the cap, matching the MaxApiAnswerBytes + 1 read in
    // handleFinished.
    reply->setReadBufferSize(MaxApiAnswerBytes + 1);
    // With a cap of N, receiving N+1 bytes sets the flag and then aborts; the flag is set first so
    // that failureOf sees it when finished fires.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > MaxApiAnswerBytes) {
            reply->setProperty(TooBigProperty, true);
            reply->abort();
        }
    });
    return reply;
}

QString failureOf(QNetworkReply *reply)
{
    if (reply->property(TooBigProperty).toBool())
        return u"应答太大"_s;
    // The status is 0 when no HTTP answer arrived, and it shows up in the text as 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return u"请求失败 (%1): %2"_s.arg(status).arg(reply->errorString());
}

} // namespace

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

SiteClient::SiteClient(QString apiOrigin, QObject *parent)
    : QObject(parent), m_origin(std::move(apiOrigin)), m_network(new QNetworkAccessManager(this))
{
    // This policy covers requests without a cookie; requests that carry one set their own,
    // stricter policy in postToSiteApi.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

SiteClient::~SiteClient()
{
    // Pending replies are disconnected so that their finished signals cannot reach handleFinished
    // on a client that is being destroyed.
    for (const Request &request : std::as_const(m_requests)) {
        if (request.reply)
            request.reply->disconnect(this);
    }
}

void SiteClient::setLoginCookie(const QString &cookie)
{
    m_cookie = cookie;
    m_login = siteLoginFromCookie(cookie);
}

SiteClient::RequestId SiteClient::post(const QByteArray &body, QObject *context, Done done)
{
    // Ids start at 1, which leaves 0 free for callers to mean "no request".
    const RequestId id = ++m_lastId;
    m_requests.insert(id, Request{body, false, false, context, std::move(done), {}});
    send(id);
    return id;
}

void SiteClient::cancel(RequestId id)
{
    // Taking an unknown id yields a default Request with a null reply, so cancelling 0 or an id
    // that has ended does nothing.
    const Request request = m_requests.take(id);
    if (request.reply)
        request.reply->abort(); // its report finds no request any more
}

void SiteClient::send(RequestId id)
{
    Request &request = m_requests[id];
    // The body goes first to the unsigned gateway; after the signature-required code it goes to
    // the signed one, with a sign computed from the body itself.
    QUrl url(m_origin + (request.signedAgain ? u"/cgi-bin/musics.fcg"_s : u"/cgi-bin/musicu.fcg"_s));
    if (request.signedAgain)
        url.setQuery(u"sign="_s + siteApiSign(request.body));
    QNetworkReply *reply = postToSiteApi(m_network, url, request.body, m_cookie);
    request.reply = reply;
    // The reply is captured so that handleFinished can recognise a reply that a resend has
    // replaced.
    connect(reply, &QNetworkReply::finished, this, [this, id, reply] { handleFinished(id, reply); });
}

void SiteClient::handleFinished(RequestId id, QNetworkReply *reply)
{
    reply->deleteLater();
    const auto it = m_requests.find(id);
    // After a resend, the entry's reply is the newer one, so a finished signal from an older
    // reply, or from a cancelled request, is dropped here.
    if (it == m_requests.end() || it->reply != reply)
        return; // cancelled
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    // A connection the server closed as the request went out (a kept-alive one it had
    // given up) is no answer: the same request once more.
    if (status == 0 && !it->sentAgain && error != QNetworkReply::OperationCanceledError &&
        error != QNetworkReply::NoError) {
        // sentAgain limits this resend to once per gateway; aborts (size, cancel) are not resent.
        it->sentAgain = true;
        send(id);
        return;
    }
    Answer answer;
    if (error != QNetworkReply::NoError || status >= 400) {
        answer.failure = failureOf(reply);
    } else {
        answer.body = reply->read(MaxApiAnswerBytes + 1);
        if (!it->signedAgain && answerCode(answer.body) == SignatureRequiredCode) {
            it->signedAgain = true;
            // Resetting sentAgain gives the signed request its own single resend on a dropped
            // connection.
            it->sentAgain = false;
            send(id);
            return;
        }
    }
    // Either a parsed uin or any cookie counts as being logged in.
    answer.refusal = siteRefusal(status, answer.body, m_login.uin != 0 || !m_cookie.isEmpty());
    if (answer.refusal == SiteRefusal::RateLimited)
        answer.retryAfterS = retryAfterSeconds(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
    // The entry is taken before done runs, so the callback can post or cancel without touching it;
    // done is skipped once its context has been destroyed.
    const Request request = m_requests.take(id);
    if (request.context)
        request.done(answer);
}

} // namespace lyrobin
