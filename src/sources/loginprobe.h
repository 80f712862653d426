#pragma once

// Whether the site takes a login cookie: one request with it, and what the answer says.

#include "sources/siteclient.h"

#include <functional>
#include <QObject>
#include <QString>

namespace lyrobin {

enum class LoginVerdict
{
    Taken,      // the site answered as the cookie's user
    NotTaken,   // it answered, as no one
    Expired,    // it said the login has expired
    NoUser,     // the cookie names no user (no uin): nothing was asked
    Unreachable // no answer to judge (the network, a limit, a bad answer)
};

// What the answer to the probe's request says of the login `login`.
LoginVerdict judgeLoginAnswer(const SiteClient::Answer &answer, const SiteLogin &login);
// The verdict in a few words for 软件设置.
QString loginVerdictText(LoginVerdict verdict);

// Asks the site's API, with a cookie, for one song's addresses (a request the login
// changes), through a client of its own: the program's client keeps its cookie until the
// settings are applied.
class LoginProbe final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginProbe)

public:
    // The song asked for: one the site has kept for years.
    static constexpr QStringView ProbeSongMid = u"004Z8Ihr0JIu5s";
    using Done = std::function<void(LoginVerdict verdict)>;

    explicit LoginProbe(const QString &apiOrigin, QObject *parent = nullptr);

    // Probes `cookie`; `done` follows once. A newer probe drops the answer of an older one.
    void probe(const QString &cookie, Done done);

private:
    SiteClient m_client;
    SiteClient::RequestId m_request = 0;
};

} // namespace lyrobin
