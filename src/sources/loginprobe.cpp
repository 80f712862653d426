// The check of a login cookie against the site's API.

#include "sources/loginprobe.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace lyrobin {

// The order decides: a cookie without a uin gives NoUser before the answer is looked at, and an
// expired-login refusal outranks any other failure or refusal, which all give Unreachable.
LoginVerdict judgeLoginAnswer(const SiteClient::Answer &answer, const SiteLogin &login)
{
    if (login.uin == 0)
        return LoginVerdict::NoUser;
    if (answer.refusal == SiteRefusal::LoginExpired)
        return LoginVerdict::Expired;
    if (!answer.failure.isEmpty() || answer.refusal != SiteRefusal::None)
        return LoginVerdict::Unreachable;
    // Any part of the envelope whose "data" holds a "uin" counts as an answer, and the first one
    // matching the login gives Taken. A body that is not JSON, or has no such part, gives
    // Unreachable.
    const QJsonObject envelope = QJsonDocument::fromJson(answer.body).object();
    // The address answer names the user it answered for ("uin"), empty for no one.
    bool answered = false;
    for (auto it = envelope.begin(); it != envelope.end(); ++it) {
        const QJsonObject data = it.value().toObject().value(u"data"_s).toObject();
        if (!data.contains(u"uin"_s))
            continue;
        answered = true;
        const QJsonValue uin = data.value(u"uin"_s);
        // The uin may come as a string or a number: "12345" and 12345 both give 12345.
        const qint64 user = uin.isString() ? uin.toString().toLongLong() : qint64(uin.toDouble());
        if (user == login.uin)
            return LoginVerdict::Taken;
    }
    return answered ? LoginVerdict::NotTaken : LoginVerdict::Unreachable;
}

QString loginVerdictText(LoginVerdict verdict)
{
    switch (verdict) {
    case LoginVerdict::Taken:
        return u"站点已接受此 Cookie"_s;
    case LoginVerdict::NotTaken:
        return u"站点没有认出此 Cookie 的登录"_s;
    case LoginVerdict::Expired:
        return u"登录已过期，请更新 Cookie"_s;
    case LoginVerdict::NoUser:
        return u"Cookie 里没有 uin，站点认不出登录"_s;
    case LoginVerdict::Unreachable:
        return u"暂时无法检查 Cookie"_s;
    }
    return {};
}

LoginProbe::LoginProbe(const QString &apiOrigin, QObject *parent) : QObject(parent), m_client(apiOrigin)
{
}

void LoginProbe::probe(const QString &cookie, Done done)
{
    // The earlier probe's request is cancelled before the cookie is replaced.
    m_client.cancel(m_request);
    m_client.setLoginCookie(cookie);
    const SiteLogin login = m_client.login();
    // Without a uin, done is called at once and no request is sent.
    if (login.uin == 0) {
        done(LoginVerdict::NoUser);
        return;
    }
    // A random ten-digit guid in [1000000000, 2000000000).
    const QString guid = QString::number(QRandomGenerator::global()->bounded(1000000000, 2000000000));
    // The login is captured by value, so the answer is judged against this probe's cookie.
    m_request = m_client.post(songRequestBody(ProbeSongMid.toString(), 0, guid, login), this,
                              [login, done = std::move(done)](const SiteClient::Answer &answer) {
                                  done(judgeLoginAnswer(answer, login));
                              });
}

} // namespace lyrobin
