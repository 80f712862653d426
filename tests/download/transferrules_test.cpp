// The rules of one transfer: what an answer means for the bytes kept, the pauses before
// retries, and where a finished file goes.
#include "download/transferrules.h"

#include <gtest/gtest.h>

namespace lyrobin {
namespace {

// Each row gives the byte asked from (0 when nothing was kept), the head of the answer, and the
// identity recorded when the file was first fetched. The rows expect Append only when a 206 starts
// at the asked byte, runs to the last byte, has a length that agrees with its range, and matches
// the first identity's total and validator.
TEST(TransferRules, AnAnswerIsAppendedOnlyWhenItIsTheRestOfTheSameFile)
{
    const FileIdentity tagged{300000, "\"v1\"", "Tue, 01 Dec 2026 10:00:00 GMT"};
    const FileIdentity dated{300000, {}, "Tue, 01 Dec 2026 10:00:00 GMT"};
    const FileIdentity bare{0, "\"v1\"", {}};
    const struct
    {
        const char *name;
        qint64 asked;
        // The rows fill the head as status, Content-Range text, entity tag, date and body length,
        // with -1 where the length is not known.
        AnswerHead answer;
        FileIdentity first;
        BodyPlan plan;
        // Expected full size of the file, 0 in every Refuse row and where no size is known.
        qint64 total;
    } cases[] = {
        {"whole file", 0, {200, {}, "\"v1\"", {}, 300000}, {}, BodyPlan::Whole, 300000},
        {"whole file of unknown length", 0, {200, {}, {}, {}, -1}, {}, BodyPlan::Whole, 0},
        {"resume answered with the whole file", 150000, {200, {}, "\"v2\"", {}, 310000}, tagged, BodyPlan::Whole, 310000},
        {"the rest", 150000, {206, "bytes 150000-299999/300000", "\"v1\"", {}, 150000}, tagged, BodyPlan::Append, 300000},
        {"the rest by date", 150000, {206, "bytes 150000-299999/300000", {}, "Tue, 01 Dec 2026 10:00:00 GMT", 150000}, dated, BodyPlan::Append, 300000},
        {"the rest, total unknown on both sides", 150000, {206, "bytes 150000-299999/*", "\"v1\"", {}, 150000}, bare, BodyPlan::Append, 0},
        {"another version (If-Range ignored)", 150000, {206, "bytes 150000-299999/300000", "\"v2\"", {}, 150000}, tagged, BodyPlan::Refuse, 0},
        {"no validator in the 206", 150000, {206, "bytes 150000-299999/300000", {}, {}, 150000}, tagged, BodyPlan::Refuse, 0},
        {"another date", 150000, {206, "bytes 150000-299999/300000", {}, "Wed, 02 Dec 2026 10:00:00 GMT", 150000}, dated, BodyPlan::Refuse, 0},
        {"another total", 150000, {206, "bytes 150000-309999/310000", "\"v1\"", {}, 160000}, tagged, BodyPlan::Refuse, 0},
        {"unknown total where one was given", 150000, {206, "bytes 150000-299999/*", "\"v1\"", {}, 150000}, tagged, BodyPlan::Refuse, 0},
        {"from the wrong byte", 150000, {206, "bytes 149000-299999/300000", "\"v1\"", {}, 151000}, tagged, BodyPlan::Refuse, 0},
        {"not to the end", 150000, {206, "bytes 150000-199999/300000", "\"v1\"", {}, 50000}, tagged, BodyPlan::Refuse, 0},
        {"length that disagrees with the range", 150000, {206, "bytes 150000-299999/300000", "\"v1\"", {}, 10}, tagged, BodyPlan::Refuse, 0},
        {"no Content-Range", 150000, {206, {}, "\"v1\"", {}, 150000}, tagged, BodyPlan::Refuse, 0},
        {"malformed Content-Range", 150000, {206, "bytes 150000-1/300000", "\"v1\"", {}, -1}, tagged, BodyPlan::Refuse, 0},
        {"piece where all was asked", 0, {206, "bytes 0-99/300000", "\"v1\"", {}, 100}, {}, BodyPlan::Refuse, 0},
        {"whole file as a 206", 0, {206, "bytes 0-299999/300000", "\"v1\"", {}, 300000}, {}, BodyPlan::Whole, 300000},
        {"no validator at first", 150000, {206, "bytes 150000-299999/300000", "\"v1\"", {}, 150000}, FileIdentity{300000, {}, {}}, BodyPlan::Refuse, 0},
    };
    // Worked rows: "the rest" asks from 150000 and gets "bytes 150000-299999/300000", which is
    // 299999-150000+1 = 150000 bytes, equal to its length, with total and tag as first seen, so
    // Append with total 300000. "not to the end" stops at 199999, only 50000 bytes, so Refuse. A
    // 200 is Whole with its own length as total, even after a resume and under another tag,
    // because it starts the file over.
    for (const auto &c : cases) {
        // Names the failing row in the test output, since all rows share one set of assertions.
        SCOPED_TRACE(c.name);
        const BodyVerdict verdict = judgeAnswer(c.asked, c.answer, c.first);
        EXPECT_EQ(verdict.plan, c.plan);
        EXPECT_EQ(verdict.total, c.total);
    }
}

TEST(TransferRules, HowATransferGoesOnWhenItsReplyEnds)
{
    using Step = Ending::Step;
    using E = QNetworkReply::NetworkError;
    // A whole body of 1000 bytes; each case changes what it needs.
    const auto reply = [](auto change) {
        // The base reply is a 200 whose 1000 bytes all arrived. Each case's change runs after
        // these defaults, so a row states only how it differs.
        ReplyEnd r;
        r.httpStatus = 200;
        r.dataSeen = true;
        r.received = 1000;
        r.total = 1000;
        change(r);
        return r;
    };
    const auto none = [](ReplyEnd &) {};
    // An ending with no answer at all: no status, no data and nothing received, only the given
    // network error.
    const auto noAnswer = [](E error) {
        return [error](ReplyEnd &r) {
            r.httpStatus = 0;
            r.error = error;
            r.dataSeen = false;
            r.received = 0;
        };
    };
    // An answer with this status but no body bytes.
    const auto status = [](int code) {
        return [code](ReplyEnd &r) {
            r.httpStatus = code;
            r.received = 0;
        };
    };
    // Base limits: 3 retries, pauses of 1, 4 and 10 seconds, and a Retry-After capped at one
    // minute. Each variant below copies a room and sets one flag; stale404 starts from renewable,
    // so it has both flags.
    EndingRoom room;
    room.maxRetries = 3;
    room.pausesMs = {1000, 4000, 10000};
    room.maxRetryAfterMs = 60000;
    EndingRoom renewable = room;
    renewable.renewal = true;
    EndingRoom stale404 = renewable;
    stale404.staleOn404 = true;
    EndingRoom twoHosts = room;
    twoHosts.otherHostLeft = true;
    EndingRoom held = room;
    held.held = true;
    // With retries equal to maxRetries, a 503 that would otherwise wait 1000 ms is expected to
    // Fail with no pause.
    EndingRoom spent = room;
    spent.retries = 3;
    const Failure lost{FailureKind::NetworkLost};
    const struct
    {
        const char *name;
        ReplyEnd reply;
        EndingRoom room;
        Step step;
        std::optional<Failure> failure;
        // The pause expected before the next attempt: the first listed pause (1000) for a first
        // retry, 7000 from a Retry-After of "7" on a 429, and 0 for every step other than
        // RetryAfter.
        int pauseMs;
        // The rows expecting true all come from noAnswer and end in RetryAfter or Hold. The first
        // silent close of a kept-alive connection is sent again at once, without it.
        bool connectionLost;
    } cases[] = {
        {"whole body", reply(none), room, Step::Finish, {}, 0, false},
        {"kept-alive connection closed before any answer", reply(noAnswer(E::RemoteHostClosedError)), room, Step::SendAgain, {}, 0, false},
        {"closed again after sending again", reply([&](ReplyEnd &r) { noAnswer(E::RemoteHostClosedError)(r); r.sentAgain = true; }), room, Step::RetryAfter, lost, 1000, true},
        {"the rest kept can no longer be had", reply([&](ReplyEnd &r) { status(416)(r); r.resumed = true; }), room, Step::StartOver, {}, 0, false},
        {"416 without a resume", reply(status(416)), room, Step::Fail, Failure{FailureKind::Refused, 416}, 0, false},
        {"short body", reply([](ReplyEnd &r) { r.received = 600; }), room, Step::RetryAfter, lost, 1000, false},
        {"body of unknown length", reply([](ReplyEnd &r) { r.total = 0; }), room, Step::Finish, {}, 0, false},
        {"write out failed", reply([](ReplyEnd &r) { r.writeFailed = FailureKind::DiskFull; }), room, Step::RetryAfter, Failure{FailureKind::DiskFull}, 1000, false},
        {"a failure of its own is final", reply([](ReplyEnd &r) { r.ownFailure = FailureKind::NoPermission; r.httpStatus = 503; }), room, Step::Fail, Failure{FailureKind::NoPermission}, 0, false},
        {"answer that is not what was asked", reply([](ReplyEnd &r) { r.refused = true; }), room, Step::RetryAfter, Failure{FailureKind::AnswerMismatch}, 1000, false},
        {"server error", reply(status(503)), room, Step::RetryAfter, Failure{FailureKind::Refused, 503}, 1000, false},
        {"too many requests, Retry-After 7 s", reply([&](ReplyEnd &r) { status(429)(r); r.retryAfter = "7"; }), room, Step::RetryAfter, Failure{FailureKind::Refused, 429}, 7000, false},
        {"retries spent", reply(status(503)), spent, Step::Fail, Failure{FailureKind::Refused, 503}, 0, false},
        {"not found", reply(status(404)), renewable, Step::Fail, Failure{FailureKind::Refused, 404}, 0, false},
        {"not found where files come and go", reply(status(404)), stale404, Step::Renew, Failure{FailureKind::Refused, 404}, 0, false},
        {"forbidden: expired address", reply(status(403)), renewable, Step::Renew, Failure{FailureKind::Refused, 403}, 0, false},
        {"forbidden without renewal", reply(status(403)), room, Step::Fail, Failure{FailureKind::Refused, 403}, 0, false},
        {"refused connection, another host left", reply(noAnswer(E::ConnectionRefusedError)), twoHosts, Step::NextHost, lost, 0, false},
        {"refused connection, no other host", reply(noAnswer(E::ConnectionRefusedError)), room, Step::RetryAfter, lost, 1000, true},
        {"refused connection while the network is down", reply(noAnswer(E::ConnectionRefusedError)), held, Step::Hold, lost, 0, true},
        {"reset mid-body while the network is down", reply([](ReplyEnd &r) { r.error = E::RemoteHostClosedError; r.received = 600; }), held, Step::RetryAfter, lost, 1000, false},
        {"timed out", reply([](ReplyEnd &r) { r.error = E::OperationCanceledError; r.received = 10; }), room, Step::RetryAfter, Failure{FailureKind::TimedOut}, 1000, false},
        {"redirect to http", reply([](ReplyEnd &r) { r.httpStatus = 0; r.error = E::InsecureRedirectError; }), room, Step::Fail, lost, 0, false},
        {"too many redirects", reply([](ReplyEnd &r) { r.httpStatus = 0; r.error = E::TooManyRedirectsError; }), room, Step::Fail, lost, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Ending ending = judgeEnding(c.reply, c.room);
        // Compared as ints so that a mismatch prints the step as a number.
        EXPECT_EQ(int(ending.step), int(c.step));
        EXPECT_EQ(ending.failure, c.failure);
        EXPECT_EQ(ending.pauseMs, c.pauseMs);
        EXPECT_EQ(ending.connectionLost, c.connectionLost);
    }
}

TEST(TransferRules, RetryPauses)
{
    const QList<int> pauses{1000, 4000, 10000};
    // A fixed now, so a Retry-After date 30 s later yields 30000 and an earlier date yields 0.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-01T10:00:00Z"), Qt::ISODate);
    const struct
    {
        const char *name;
        // Attempts count from 1: attempt 1 takes the first pause, 3 the third, and 5, past the
        // list, keeps the last (10000).
        int attempt;
        // In these rows Retry-After is read only on a 429; a 503 carrying "30" still gets the
        // listed 1000.
        int status;
        // Seconds or a date. "3600" means 3,600,000 ms, capped to the 60000 passed below. "soon"
        // cannot be read, so attempt 2 falls back to the list's 4000.
        QByteArray retryAfter;
        int pause;
    } cases[] = {
        {"first", 1, 0, {}, 1000},
        {"third", 3, 503, {}, 10000},
        {"past the list", 5, 0, {}, 10000},
        {"Retry-After in seconds", 1, 429, "2", 2000},
        {"Retry-After capped", 1, 429, "3600", 60000},
        {"Retry-After as a date", 1, 429, "Tue, 01 Dec 2026 10:00:30 GMT", 30000},
        {"Retry-After in the past", 1, 429, "Tue, 01 Dec 2026 09:00:00 GMT", 0},
        {"Retry-After unreadable", 2, 429, "soon", 4000},
        {"Retry-After ignored on a 503", 1, 503, "30", 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(retryPauseMs(c.attempt, pauses, c.status, c.retryAfter, now, 60000), c.pause);
    }
    // With no pauses listed, the pause is 0.
    EXPECT_EQ(retryPauseMs(1, {}, 0, {}, now, 60000), 0);
}

// A finished file never replaces what stands at its name: the transfer keeps nothing and
// says why.
TEST(TransferRules, AFinishedFileWhoseNameIsTakenIsNotKept)
{
    // A finished outcome with a path and one earlier notice; its failure is left at the default.
    SongFileOutcome finished;
    finished.savePath = QStringLiteral("/songs/晴天.flac");
    finished.notices = {QStringLiteral("[系统提示] 音质与所选不符: 晴天.flac 实为 APE")};
    const struct
    {
        const char *name;
        Placement placement;
        QString savePath;
        FailureKind failure;
        QStringList notices;
        QStringList errorLog;
    } cases[] = {
        {"moved", Placement::Moved, finished.savePath, finished.failure, finished.notices, {}},
        {"name taken",
         Placement::NameTaken,
         {},
         FailureKind::FileExists,
         {finished.notices.first(), QStringLiteral("[系统提示] 文件已存在，跳过: 晴天.flac")},
         {}},
        {"move failed",
         Placement::Failed,
         {},
         FailureKind::SaveFailed,
         finished.notices,
         {QStringLiteral("无法把临时文件移到 /songs/晴天.flac")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Moved keeps the outcome as it is. NameTaken clears the path, sets FileExists and appends
        // a notice naming the file. Failed clears the path, sets SaveFailed and adds an error-log
        // line with the target path, leaving the notices as they were.
        const SongFileOutcome placed = placedOutcome(finished, c.placement);
        EXPECT_EQ(placed.savePath, c.savePath);
        EXPECT_EQ(placed.failure, c.failure);
        EXPECT_EQ(placed.notices, c.notices);
        EXPECT_EQ(placed.errorLog, c.errorLog);
    }
}

} // namespace
} // namespace lyrobin
