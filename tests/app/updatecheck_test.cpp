/*
 * Tests the update check against a local FixtureServer. updatePageTitle takes the text of the
 * first lower-case title tag, and splitUpdateTitle cuts that text at "---" into a version and an
 * optional address. UpdateCheck fetches the page through HttpGetBytes, compares the version with
 * its own, reports through a RecordingMessageService and stores the address with
 * setNewVersionAddress. Each test starts a fetch and waits for the done or finished signal with
 * waitUntil.
 */
#include "app/updatecheck.h"
#include "fixtureserver.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

TEST(UpdateTitle, TitleAndParts)
{
    // Only the first title counts, and its "---" stays in the text because splitting is a separate
    // step.
    EXPECT_EQ(updatePageTitle(u"<html><title>a---b</title><title>c</title>"_s), u"a---b"_s);
    // A title with no closing tag runs to the end of the text.
    EXPECT_EQ(updatePageTitle(u"<title>open to the end"_s), u"open to the end"_s);
    // Upper-case tags are not recognised, so this gives no title at all.
    EXPECT_EQ(updatePageTitle(u"<TITLE>2.0.1---x</TITLE>"_s), std::nullopt);
    EXPECT_EQ(updatePageTitle(u"no title"_s), std::nullopt);
    // An empty title gives nullopt, the same as no title.
    EXPECT_EQ(updatePageTitle(u"<title>"_s), std::nullopt);

    // With three parts, only the first two are used and "z" is dropped.
    const auto parts = splitUpdateTitle(u"x---y---z"_s);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->version, u"x"_s);
    EXPECT_EQ(parts->address, u"y"_s);
    // Without "---", the whole title is the version and there is no address.
    const auto bare = splitUpdateTitle(u"2.0.0"_s);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->version, u"2.0.0"_s);
    EXPECT_EQ(bare->address, std::nullopt);
    EXPECT_EQ(splitUpdateTitle(u""_s), std::nullopt);
}

// One page served to UpdateCheck, the messages it must record, and the address it must leave
// behind.
struct CheckCase
{
    const char *name;
    QByteArray page;
    bool chunked;
    QList<test::Message> messages;
    QString address; // NewVersionAddress afterwards ("unchanged" when it stays as it was)
};

// The third field is true only for this failure message and false for announcements.
const test::Message Failure{u"系统提示"_s, u"获取服务器版本号失败..."_s, true};

// The version is inserted exactly as it stands in the title, including spaces or HTML.
test::Message announce(const QString &version)
{
    return {u"系统提示"_s, u"发现新版本["_s + version + u"]，需要更新请在关于软件里查看!"_s, false};
}

TEST(UpdateCheck, TitleCasesAgainstTheServer)
{
    // The running version is "2.0.0", and only an exact text match stays silent. Older, newer and
    // " 2.0.0" with its leading space are all announced, so the comparison is plain string
    // inequality. The address is stored even when nothing is announced.
    const CheckCase cases[] = {
        {"same version",
         "<html><head><title>2.0.0---https://example.com/new</title></head></html>",
         false,
         {},
         u"https://example.com/new"_s},
        {"newer",
         "<title>2.0.1---http://example.com/2.0.1</title>",
         true,
         {announce(u"2.0.1"_s)},
         u"http://example.com/2.0.1"_s},
        {"older", "<title>1.9.9---http://a/</title>", false, {announce(u"1.9.9"_s)}, u"http://a/"_s},
        {"leading space",
         "<title> 2.0.0---http://b/</title>",
         false,
         {announce(u" 2.0.0"_s)},
         u"http://b/"_s},
        {"three parts", "<title>x---y---z</title>", true, {announce(u"x"_s)}, u"y"_s},
        {"no dashes", "<title>2.0.0</title>", false, {Failure}, u"unchanged"_s},
        {"upper-case tags", "<TITLE>2.0.1---http://c/</TITLE>", false, {Failure}, u"unchanged"_s},
        {"no title", "<html><body>nothing</body></html>", true, {Failure}, u"unchanged"_s},
        {"html text stays plain",
         "<title><b>3</b>---http://d/</title>",
         false,
         {announce(u"<b>3</b>"_s)},
         u"http://d/"_s},
    };
    test::FixtureServer server;
    for (const CheckCase &c : cases) {
        if (c.chunked)
            server.serveChunked(u"/"_s, c.page, 7);
        else
            server.serveBody(u"/"_s, c.page);
        // A case that fails must leave this marker untouched, which makes "unchanged" checkable.
        setNewVersionAddress(u"unchanged"_s);
        test::RecordingMessageService messages;
        // A new check and recorder for each case keep messages from carrying over between cases.
        UpdateCheck check(messages, u"2.0.0"_s);
        QSignalSpy done(&check, &UpdateCheck::done);
        check.start(server.url(u"/"_s));
        // done fires exactly once, both on success and on failure.
        ASSERT_TRUE(test::waitUntil([&] { return done.count() == 1; }, 10000)) << c.name;
        EXPECT_EQ(messages.messages, c.messages) << c.name;
        EXPECT_EQ(newVersionAddress(), c.address) << c.name;
    }
    // The last request carried the User-Agent declared on HttpGetBytes.
    EXPECT_EQ(server.lastHeader(u"/"_s, "User-Agent"), QByteArray(HttpGetBytes::UserAgent));
    // Clears the global address so later tests do not see this test's value.
    setNewVersionAddress(QString());
}

// Waits 5000 ms beyond the fetch's own timeout, so a fetch that keeps its bound always finishes
// first. "no answer" marks a fetch that never finished, and the body is the first argument of
// finished.
QByteArray fetchBytes(const QUrl &url, int pieceSize, int timeoutMs = 10000)
{
    HttpGetBytes fetch(url, pieceSize, timeoutMs);
    QSignalSpy finished(&fetch, &HttpGetBytes::finished);
    if (!test::waitUntil([&] { return finished.count() == 1; }, timeoutMs + 5000))
        return "no answer";
    return finished.first().at(0).toByteArray();
}

TEST(HttpGetBytes, BodiesAsReceived)
{
    test::FixtureServer server;
    // The zero bytes inside show the body is kept as raw bytes, not text.
    const QByteArray body = test::FixtureServer::generatedBytes(0, 10000); // with zero bytes inside
    server.serveBody(u"/length"_s, body, "application/octet-stream");
    server.serveChunked(u"/chunked"_s, body, 1500);
    server.serveStatus(u"/missing"_s, 404, "<title>not here</title>");
    server.serveBody(u"/empty"_s, "");
    EXPECT_EQ(fetchBytes(server.url(u"/length"_s), 2048), body);
    EXPECT_EQ(fetchBytes(server.url(u"/chunked"_s), 100), body); // a piece below 1024 counts as 1024
    // An error status still yields its body.
    EXPECT_EQ(fetchBytes(server.url(u"/missing"_s), 2048), QByteArray("<title>not here</title>"));
    // An empty body gives an empty array, which differs from the two zero bytes of a failure.
    EXPECT_EQ(fetchBytes(server.url(u"/empty"_s), 2048), QByteArray());
    // Never from a cache: every fetch reaches the server.
    EXPECT_EQ(server.hits(u"/length"_s), 1);
    fetchBytes(server.url(u"/length"_s), 2048);
    EXPECT_EQ(server.hits(u"/length"_s), 2);
}

TEST(HttpGetBytes, FailureGivesTwoZeroBytes)
{
    // A port that nothing listens on.
    QTcpServer closed;
    // Listening and then closing gives a port with nothing behind it, so the connection is
    // refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_EQ(fetchBytes(QUrl(u"http://127.0.0.1:%1/"_s.arg(port)), 2048), QByteArray(2, '\0'));
    // A scheme that is not fetched (no name is looked up: the test needs no DNS).
    EXPECT_EQ(fetchBytes(QUrl(u"gopher://127.0.0.1/"_s), 2048), QByteArray(2, '\0'));
}

TEST(UpdateCheck, NoPageOrSwitchedOffMeansNoCheck)
{
    test::FixtureServer server;
    server.serveBody(u"/update"_s, "<title>2.0.1---http://a/</title>");
    test::RecordingMessageService messages;
    UpdateCheck check(messages, u"2.0.0"_s);
    // An empty page address refuses to start even when checks are wanted.
    EXPECT_FALSE(check.startIfWanted(QString(), true));
    EXPECT_FALSE(check.startIfWanted(server.url(u"/update"_s).toString(), false));
    // Waits long enough that a check wrongly started would already have reached the server.
    test::spinFor(300);
    EXPECT_EQ(server.hits(u"/update"_s), 0);
    EXPECT_TRUE(messages.messages.isEmpty());
    // Wanted and given: it runs.
    QSignalSpy done(&check, &UpdateCheck::done);
    EXPECT_TRUE(check.startIfWanted(server.url(u"/update"_s).toString(), true));
    ASSERT_TRUE(test::waitUntil([&] { return done.count() > 0; }));
    EXPECT_EQ(server.hits(u"/update"_s), 1);
}

TEST(UpdateCheck, HugePageIsNoUpdatePage)
{
    test::FixtureServer server;
    // 50 << 20 is 52,428,800 bytes, and a page that large ends in the failure message.
    server.serveGenerated(u"/"_s, 50 << 20);
    test::RecordingMessageService messages;
    UpdateCheck check(messages, u"2.0.0"_s);
    QSignalSpy done(&check, &UpdateCheck::done);
    check.start(server.url(u"/"_s));
    ASSERT_TRUE(test::waitUntil([&] { return done.count() == 1; }, 20000));
    EXPECT_EQ(messages.messages, QList<test::Message>{Failure});
}

TEST(UpdateCheck, ServerThatNeverAnswersFailsWithinItsBoundAndNothingFreezes)
{
    test::FixtureServer server;
    server.serveStalled(u"/"_s, "<title>2.0.1---x</title>", 3);
    test::RecordingMessageService messages;
    UpdateCheck check(messages, u"2.0.0"_s);
    QSignalSpy done(&check, &UpdateCheck::done);
    // Counts timer ticks every 50 ms to show the event loop keeps turning while the check waits.
    int ticks = 0;
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&] { ++ticks; });
    other.start(50);
    // The second argument bounds the check at 800 ms, so the stalled server ends in failure.
    check.start(server.url(u"/"_s), 800);
    ASSERT_TRUE(test::waitUntil([&] { return done.count() == 1; }, 5000));
    EXPECT_EQ(messages.messages, QList<test::Message>{Failure});
    // The event loop ran during the check (a loop blocked for the check's 800 ms would
    // have ticked once at most).
    EXPECT_GE(ticks, 3);
}

} // namespace
} // namespace lyrobin
