#pragma once

// The one client of the site's API endpoint, for songs, lyrics and lists alike.

#include "sources/siteapi.h"

#include <functional>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace lyrobin {

// Whether `a` and `b` have the same scheme, host and port.
bool sameOrigin(const QUrl &a, const QUrl &b);

// Sends envelopes to the site's API as the site's own pages do (JSON, the site as referrer,
// the user's login cookie when there is one), through one network manager. Each request:
// - is answered with code 2000 (a sign is wanted): goes once more to the signed gateway;
// - loses its connection before any answer (a kept-alive one the server had given up):
//   goes once more;
// - with the login follows a redirect only within its own origin (the login would go
//   along); one to another host or scheme fails it;
// - takes at most MaxApiAnswerBytes (a larger answer is cut off and fails, "应答太大"),
//   and times out after 15 s without progress.
// An answer is given to its caller only while the caller's context lives and the request
// was not cancelled: a stale answer never reaches anyone.
class SiteClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SiteClient)

public:
    struct Answer
    {
        QByteArray body; // the answer, when `failure` is empty
        QString failure; // why there is none, in the error log's words
        // The site would not answer now (too many requests, or the login has expired);
        // for too many requests, how long it asked to wait (0: it did not say).
        SiteRefusal refusal = SiteRefusal::None;
        int retryAfterS = 0;
    };
    using Done = std::function<void(const Answer &answer)>;
    using RequestId = quint64;

    explicit SiteClient(QString apiOrigin, QObject *parent = nullptr);
    ~SiteClient() override;

    QString origin() const { return m_origin; }
    // The cookie of the user's own session on the site, sent with every request (never
    // logged); empty: none.
    void setLoginCookie(const QString &cookie);
    const SiteLogin &login() const { return m_login; }

    // Sends `body`; `done` is called once, while `context` lives.
    RequestId post(const QByteArray &body, QObject *context, Done done);
    // Forgets request `id`: its answer is dropped. Safe for a request that has ended.
    void cancel(RequestId id);
    // The manager the client sends through, for a caller's own GETs (covers).
    QNetworkAccessManager *network() const { return m_network; }

private:
    struct Request
    {
        QByteArray body;
        bool signedAgain = false;
        bool sentAgain = false;
        QPointer<QObject> context;
        Done done;
        QPointer<QNetworkReply> reply;
    };
    void send(RequestId id);
    void handleFinished(RequestId id, QNetworkReply *reply);

    QString m_origin;
    QString m_cookie;
    SiteLogin m_login;
    QNetworkAccessManager *m_network;
    QHash<RequestId, Request> m_requests;
    RequestId m_lastId = 0;
};

} // namespace lyrobin
