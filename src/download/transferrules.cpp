/*
 * Decides what a download does next, from the head and the end of a reply. judgeAnswer checks a
 * 206 answer against the bytes asked and the file first seen, before a body is taken whole or
 * appended. judgeEnding turns how a reply ended into one step: finish, send again, start over,
 * renew, next host, hold, retry after a pause, or fail. retryPauseMs picks that pause and honours
 * Retry-After on a 429. placedOutcome adjusts a song's outcome by whether its temporary file could
 * be moved into place.
 */
#include "download/transferrules.h"

#include <algorithm>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QString>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// A Content-Range header read as numbers; -1 marks a field that was not read.
struct ContentRange
{
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1; // -1: "*"
};

bool readContentRange(QByteArrayView text, ContentRange &range)
{
    // Each number has at most 18 digits, so toLongLong cannot overflow qint64. The total may be
    // "*" when the server does not know it.
    static const QRegularExpression pattern(u"^bytes (\\d{1,18})-(\\d{1,18})/(\\d{1,18}|\\*)$"_s);
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(text.trimmed()));
    if (!m.hasMatch())
        return false;
    range.first = m.captured(1).toLongLong();
    range.last = m.captured(2).toLongLong();
    range.total = m.captured(3) == u"*" ? -1 : m.captured(3).toLongLong();
    // A range holds only when first ≤ last and, given a total, last lies inside it: "bytes
    // 100-199/200" passes, while "bytes 100-200/200" does not.
    return range.first <= range.last && (range.total < 0 || range.last < range.total);
}

} // namespace

BodyVerdict judgeAnswer(qint64 asked, const AnswerHead &answer, const FileIdentity &first)
{
    const BodyVerdict refuse{BodyPlan::Refuse, 0};
    // Any status but 206 means the body is the whole file from byte 0. Its length is the expected
    // total, or 0 when the length is negative (unknown).
    if (answer.status != 206)
        return BodyVerdict{BodyPlan::Whole, std::max<qint64>(answer.length, 0)};
    ContentRange range;
    if (!readContentRange(answer.contentRange, range))
        return refuse;
    // A given Content-Length must match the range's size, so 100-199 needs a length of 100.
    if (answer.length >= 0 && answer.length != range.last - range.first + 1)
        return refuse;
    if (asked == 0) {
        // All of it was asked: only a 206 that holds all of it will do.
        if (range.first != 0 || range.total < 0 || range.last != range.total - 1)
            return refuse;
        return BodyVerdict{BodyPlan::Whole, range.total};
    }
    // A resume from byte `asked` must be answered from that very byte.
    if (range.first != asked)
        return refuse;
    // The file is the same only when its ETag matches or, when the first answer had no ETag, its
    // Last-Modified matches. With neither there is no proof, so the resume is refused.
    const bool sameFile = !first.etag.isEmpty() ? answer.etag == first.etag
                          : !first.lastModified.isEmpty() ? answer.lastModified == first.lastModified
                                                          : false;
    if (!sameFile)
        return refuse;
    if (range.total < 0) {
        // No total to compare: only when the first answer gave none either.
        return first.total > 0 ? refuse : BodyVerdict{BodyPlan::Append, 0};
    }
    // The total must match the first answer's total, when that gave one, and the range must run to
    // the file's end.
    if ((first.total > 0 && range.total != first.total) || range.last != range.total - 1)
        return refuse;
    return BodyVerdict{BodyPlan::Append, range.total};
}

int retryPauseMs(int attempt, const QList<int> &pausesMs, int httpStatus, QByteArrayView retryAfter,
                 const QDateTime &now, int maxRetryAfterMs)
{
    // The pause list is indexed by attempt and clamped at both ends: with pauses {1000, 3000,
    // 9000}, attempt 1 waits 1000 and attempt 5 waits 9000. An empty list gives 0.
    int pause = pausesMs.isEmpty() ? 0 : pausesMs.at(std::clamp<qsizetype>(attempt - 1, 0, pausesMs.size() - 1));
    if (httpStatus != 429)
        return pause;
    const QByteArray after = retryAfter.trimmed().toByteArray();
    bool isNumber = false;
    // A Retry-After in seconds is capped at maxRetryAfterMs, and a negative value becomes 0.
    const qint64 seconds = after.toLongLong(&isNumber);
    if (isNumber)
        return int(std::clamp<qint64>(seconds * 1000, 0, maxRetryAfterMs));
    // An HTTP date: "Tue, 01 Dec 2026 10:00:30 GMT".
    QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(after), u"ddd, dd MMM yyyy HH:mm:ss 'GMT'"_s);
    // A date that the fixed format cannot read is tried again as RFC 2822.
    if (!when.isValid())
        when = QDateTime::fromString(QString::fromLatin1(after), Qt::RFC2822Date);
    if (when.isValid()) {
        // A parsed date that carries no zone is taken as UTC.
        if (when.timeSpec() == Qt::LocalTime)
            when.setTimeSpec(Qt::UTC);
        // A date in the past gives 0, and one further away than maxRetryAfterMs is capped.
        return int(std::clamp<qint64>(now.msecsTo(when), 0, maxRetryAfterMs));
    }
    // An unreadable Retry-After falls back to the listed pause.
    return pause;
}

SongFileOutcome placedOutcome(SongFileOutcome outcome, Placement placement)
{
    switch (placement) {
    case Placement::Moved:
        return outcome;
    // A file of that name came meanwhile, so the song is skipped with a notice and the file is
    // never replaced.
    case Placement::NameTaken:
        outcome.notices.append(u"[系统提示] 文件已存在，跳过: "_s + QFileInfo(outcome.savePath).fileName());
        outcome.failure = FailureKind::FileExists;
        break;
    case Placement::Failed:
        outcome.errorLog.append(u"无法把临时文件移到 "_s + outcome.savePath);
        outcome.failure = FailureKind::SaveFailed;
        break;
    }
    // Any placement other than Moved leaves no saved path.
    outcome.savePath.clear();
    return outcome;
}

// True for errors where the connection itself failed or broke, as against a refusal or a protocol
// fault.
bool isConnectionError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

Ending judgeEnding(const ReplyEnd &r, const EndingRoom &room)
{
    using Step = Ending::Step;
    const auto only = [](Step step) {
        Ending ending;
        ending.step = step;
        return ending;
    };
    // A kept-alive connection that the server closed before any answer came: nothing was
    // received or written, so the request goes out once more on a fresh connection.
    if (r.error == QNetworkReply::RemoteHostClosedError && r.httpStatus == 0 && !r.dataSeen && !r.sentAgain)
        return only(Step::SendAgain);
    // The server cannot give the rest of the bytes kept (its file is shorter now, say).
    if (r.httpStatus == 416 && r.resumed && !r.ownFailure)
        return only(Step::StartOver);
    // The first matching cause, in this order, becomes the failure. A write failure counts only
    // when the network side ended well.
    Ending ending;
    if (r.ownFailure)
        ending.failure = Failure{*r.ownFailure};
    else if (r.refused)
        ending.failure = Failure{FailureKind::AnswerMismatch};
    else if (r.httpStatus >= 400)
        ending.failure = Failure{FailureKind::Refused, r.httpStatus};
    else if (r.error != QNetworkReply::NoError)
        ending.failure = Failure{r.error == QNetworkReply::OperationCanceledError ? FailureKind::TimedOut
                                                                                  : FailureKind::NetworkLost};
    // A body shorter than its announced length is a dropped transfer.
    else if (r.total > 0 && r.received != r.total)
        ending.failure = Failure{FailureKind::NetworkLost};
    // Everything written must reach the disk before the file counts as received.
    else if (r.writeFailed)
        ending.failure = Failure{*r.writeFailed};
    // No cause was found: the file is received and the transfer finishes.
    if (!ending.failure)
        return only(Step::Finish);
    ending.step = Step::Fail;
    // A failure of the transfer's own making is never renewed, rerouted, held or retried.
    if (r.ownFailure)
        return ending;
    // These statuses mark the address as stale; 404 counts only when the room says so.
    const bool stale = r.httpStatus == 401 || r.httpStatus == 403 || r.httpStatus == 410 ||
                       (r.httpStatus == 404 && room.staleOn404);
    if (room.renewal && stale) {
        ending.step = Step::Renew;
        return ending;
    }
    // No connection to this host at all: one dead host is not the network.
    const bool noConnection = r.httpStatus == 0 && !r.dataSeen && !r.refused &&
                              (r.error == QNetworkReply::ConnectionRefusedError ||
                               r.error == QNetworkReply::HostNotFoundError || r.error == QNetworkReply::TimeoutError);
    if (noConnection && room.otherHostLeft) {
        ending.step = Step::NextHost;
        return ending;
    }
    ending.connectionLost = r.httpStatus == 0 && !r.refused && isConnectionError(r.error);
    // A connection that broke with no HTTP answer waits for the network when holding is allowed,
    // instead of spending a retry.
    if (ending.connectionLost && room.held) {
        ending.step = Step::Hold;
        return ending;
    }
    // Transient causes are a mismatched answer, 5xx, 408, 429, or any status below 400 apart from
    // redirect, unknown-protocol and TLS handshake errors. Any other status of 400 or more is
    // final.
    const bool transient =
        r.refused || r.httpStatus >= 500 || r.httpStatus == 408 || r.httpStatus == 429 ||
        (r.httpStatus < 400 && r.error != QNetworkReply::TooManyRedirectsError &&
         r.error != QNetworkReply::InsecureRedirectError && r.error != QNetworkReply::ProtocolUnknownError &&
         r.error != QNetworkReply::SslHandshakeFailedError);
    // With no retries left, or no pauses to use, the failure stands.
    if (!transient || room.retries >= room.maxRetries || room.pausesMs.isEmpty())
        return ending;
    ending.step = Step::RetryAfter;
    // room.retries counts the retries already made, so the coming attempt is retries + 1.
    ending.pauseMs =
        retryPauseMs(room.retries + 1, room.pausesMs, r.httpStatus, r.retryAfter, room.now, room.maxRetryAfterMs);
    return ending;
}

} // namespace lyrobin
