// The rules of one transfer: what an answer means for the bytes kept, the pauses before
// retries, and where a finished file goes.
#include "download/transferrules.h"

#include <gtest/gtest.h>

namespace lyrobin {
namespace {

TEST(TransferRules, AnAnswerIsAppendedOnlyWhenItIsTheRestOfTheSameFile)
{
    const FileIdentity tagged{300000, "\"v1\"", "Tue, 01 Dec 2026 10:00:00 GMT"};
    const FileIdentity dated{300000, {}, "Tue, 01 Dec 2026 10:00:00 GMT"};
    const FileIdentity bare{0, "\"v1\"", {}};
    const struct
    {
        const char *name;
        qint64 asked;
        AnswerHead answer;
        FileIdentity first;
        BodyPlan plan;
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const BodyVerdict verdict = judgeAnswer(c.asked, c.answer, c.first);
        EXPECT_EQ(verdict.plan, c.plan);
        EXPECT_EQ(verdict.total, c.total);
    }
}

TEST(TransferRules, RetryPauses)
{
    const QList<int> pauses{1000, 4000, 10000};
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-01T10:00:00Z"), Qt::ISODate);
    const struct
    {
        const char *name;
        int attempt;
        int status;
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
    EXPECT_EQ(retryPauseMs(1, {}, 0, {}, now, 60000), 0);
}

// A finished file never replaces what stands at its name: the transfer keeps nothing and
// says why.
TEST(TransferRules, AFinishedFileWhoseNameIsTakenIsNotKept)
{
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
        const SongFileOutcome placed = placedOutcome(finished, c.placement);
        EXPECT_EQ(placed.savePath, c.savePath);
        EXPECT_EQ(placed.failure, c.failure);
        EXPECT_EQ(placed.notices, c.notices);
        EXPECT_EQ(placed.errorLog, c.errorLog);
    }
}

} // namespace
} // namespace lyrobin
