// The check of a login cookie: what an answer says of the login, and one request to the
// site's API (a stand-in of it) for each check.
#include "sources/loginprobe.h"
#include "fixtureserver.h"
#include "siteapistandin.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <optional>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

TEST(LoginProbe, WhatAnAnswerSaysOfTheLogin)
{
    const SiteLogin login = siteLoginFromCookie(u"uin=o0012345678; qqmusic_key=Q_key"_s);
    ASSERT_EQ(login.uin, 12345678);
    // A real address answer, given to no one.
    const QByteArray real = test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/api/vkey-2024-07-03-1.json"));
    const auto answer = [](QByteArray body, SiteRefusal refusal = SiteRefusal::None, QString failure = {}) {
        SiteClient::Answer a;
        a.body = std::move(body);
        a.refusal = refusal;
        a.failure = std::move(failure);
        return a;
    };
    const struct
    {
        const char *name;
        SiteClient::Answer answer;
        SiteLogin login;
        LoginVerdict verdict;
    } cases[] = {
        {"a real answer for no one", answer(R"({"code":0,"req_1":)" + real + "}"), login, LoginVerdict::NotTaken},
        {"the user's uin as text", answer(R"({"code":0,"urls":{"code":0,"data":{"uin":"12345678"}}})"), login,
         LoginVerdict::Taken},
        {"the user's uin as a number", answer(R"({"code":0,"urls":{"code":0,"data":{"uin":12345678}}})"), login,
         LoginVerdict::Taken},
        {"another user", answer(R"({"code":0,"urls":{"code":0,"data":{"uin":"87654321"}}})"), login,
         LoginVerdict::NotTaken},
        {"the login expired", answer({}, SiteRefusal::LoginExpired, u"登录已过期"_s), login, LoginVerdict::Expired},
        {"a rate limit", answer({}, SiteRefusal::RateLimited, u"站点限流"_s), login, LoginVerdict::Unreachable},
        {"no answer", answer({}, SiteRefusal::None, u"网络中断"_s), login, LoginVerdict::Unreachable},
        {"an answer that names no one", answer(R"({"code":0,"urls":{"code":0,"data":{}}})"), login,
         LoginVerdict::Unreachable},
        {"not JSON", answer("<html>"), login, LoginVerdict::Unreachable},
        {"a cookie without a user", answer(R"({"code":0})"), SiteLogin{}, LoginVerdict::NoUser},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeLoginAnswer(c.answer, c.login), c.verdict);
    }
}

// One request with the cookie, never the program's own client's: taken, not taken, expired;
// a cookie that names no user asks nothing.
TEST(LoginProbe, AsksTheSiteOncePerCheck)
{
    test::FixtureServer server;
    test::SiteApiStandIn api(server);
    LoginProbe probe(api.apiOrigin());
    const auto check = [&](const QString &cookie) {
        std::optional<LoginVerdict> verdict;
        probe.probe(cookie, [&](LoginVerdict v) { verdict = v; });
        EXPECT_TRUE(test::waitUntil([&] { return verdict.has_value(); }, 20000));
        return verdict.value_or(LoginVerdict::Unreachable);
    };
    const QString cookie = u"uin=o0012345678; qqmusic_key=Q_key"_s;
    EXPECT_EQ(check(cookie), LoginVerdict::Taken);
    EXPECT_EQ(api.unsignedRequests(), 1);
    api.takeLogins(false);
    EXPECT_EQ(check(cookie), LoginVerdict::NotTaken);
    api.refuseSongRequests(0, 1, {200, R"({"code":0,"urls":{"code":104401}})"});
    EXPECT_EQ(check(cookie), LoginVerdict::Expired);
    EXPECT_EQ(api.unsignedRequests(), 3);
    EXPECT_EQ(check(u"qqmusic_key=Q_key"_s), LoginVerdict::NoUser);
    EXPECT_EQ(api.unsignedRequests(), 3);
    // A newer check drops the answer of the one before.
    int answers = 0;
    probe.probe(cookie, [&](LoginVerdict) { ++answers; });
    probe.probe(cookie, [&](LoginVerdict) { ++answers; });
    EXPECT_TRUE(test::waitUntil([&] { return answers > 0; }, 20000));
    test::spinFor(100);
    EXPECT_EQ(answers, 1);
}

} // namespace
} // namespace lyrobin
