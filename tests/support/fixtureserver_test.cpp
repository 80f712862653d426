/*
 * Exercises FixtureServer against a real client through fetch: each serving mode, the generated
 * byte pattern, a slow body's timing, a dropped connection's error and a stalled body that must
 * not keep the server's destructor from returning. Each test builds its own server on an ephemeral
 * port, so routes and hit counts never carry over from one test to the next.
 */
#include "fixtureserver.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace lyrobin::test {
namespace {

TEST(FixtureServer, ServesEachMode)
{
    FixtureServer server;
    const QByteArray body = FixtureServer::generatedBytes(0, 100000);
    server.serveBody(u"/static"_s, "<html>静态</html>");
    server.serveChunked(u"/chunked"_s, body, 1000);
    server.serveRedirect(u"/moved"_s, server.url(u"/static"_s).toString());
    server.serveStatus(u"/broken"_s, 500, "server error page");
    server.serveGenerated(u"/generated"_s, 300000);

    // The query string is not part of the route, so "/static?x=1" reaches "/static", counts as its
    // one hit and is kept for lastQuery.
    FetchResult r = fetch(server.url(u"/static?x=1"_s));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, QByteArray("<html>静态</html>"));
    EXPECT_EQ(server.hits(u"/static"_s), 1);
    EXPECT_EQ(server.lastQuery(u"/static"_s), "x=1");

    r = fetch(server.url(u"/chunked"_s));
    EXPECT_EQ(r.error, QNetworkReply::NoError);
    EXPECT_EQ(r.body, body);

    // The Location is the absolute URL of "/static", so fetch follows it, and the final URL's path
    // shows where the body came from.
    r = fetch(server.url(u"/moved"_s));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, QByteArray("<html>静态</html>"));
    EXPECT_EQ(r.finalUrl.path(), u"/static"_s);

    r = fetch(server.url(u"/broken"_s));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "server error page");

    // No route is registered for this path, so the server answers 404.
    r = fetch(server.url(u"/nowhere"_s));
    EXPECT_EQ(r.status, 404);

    r = fetch(server.url(u"/generated"_s));
    EXPECT_EQ(r.body, FixtureServer::generatedBytes(0, 300000));
    // Byte i of the generated bodies is i * 31 mod 251, from any offset.
    const QByteArray part = FixtureServer::generatedBytes(262000, 600000);
    // Sampling every 997th byte of a part that starts at 262000 checks the formula from an offset
    // other than zero without comparing all 600000 bytes.
    for (qint64 i = 0; i < part.size(); i += 997)
        ASSERT_EQ(quint8(part.at(i)), (262000 + i) * 31 % 251) << i;
}

TEST(FixtureServer, SlowBodyTakesItsTime)
{
    FixtureServer server;
    server.serveSlow(u"/slow"_s, QByteArray(4000, 's'), 1000, 100);
    QElapsedTimer clock;
    clock.start();
    const FetchResult r = fetch(server.url(u"/slow"_s));
    EXPECT_EQ(r.body, QByteArray(4000, 's'));
    // Four pieces of 1000 bytes with 100 ms before each take about 400 ms; the bound of 350 leaves
    // room for timer slack.
    EXPECT_GE(clock.elapsed(), 350);
}

TEST(FixtureServer, DroppedConnectionEndsInAnError)
{
    FixtureServer server;
    server.serveDropped(u"/dropped"_s, QByteArray(100000, 'd'), 30000);
    const FetchResult r = fetch(server.url(u"/dropped"_s));
    // The announced length is 100000 but only 30000 bytes arrive before the close, so the reply
    // ends in an error with a short body.
    EXPECT_NE(r.error, QNetworkReply::NoError);
    EXPECT_LT(r.body.size(), 100000);
}

TEST(FixtureServer, StalledBodyNeverEndsAndServerStillStops)
{
    // Held in a unique_ptr so the destructor can be run at a chosen point, while the stalled
    // connection is still open.
    auto server = std::make_unique<FixtureServer>();
    server->serveStalled(u"/stalled"_s, QByteArray(100000, 'p'), 1000);
    // The second argument makes fetch give up after 1000 ms; the stalled body never completes, so
    // the reply ends in a timeout.
    const FetchResult r = fetch(server->url(u"/stalled"_s), 1000);
    EXPECT_EQ(r.error, QNetworkReply::TimeoutError);
    server.reset(); // must not hang on the open connection
}

} // namespace
} // namespace lyrobin::test
