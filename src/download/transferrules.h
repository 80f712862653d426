#pragma once

#include "download/songfile.h"
#include "download/transfer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QNetworkReply>
#include <optional>

namespace lyrobin {

// The rules of one transfer, as plain functions of what was asked and what came.

// What the first answer of a transfer said about its file; a resume must find the same.
struct FileIdentity
{
    qint64 total = 0; // 0: not given
    QByteArray etag;
    QByteArray lastModified;

    // What If-Range carries: the ETag, else Last-Modified; empty when neither was given
    // (and the transfer then cannot be resumed).
    QByteArray validator() const { return etag.isEmpty() ? lastModified : etag; }
};

// The head of an answer, as far as the body's bytes go.
struct AnswerHead
{
    int status = 0;
    QByteArray contentRange;
    QByteArray etag;
    QByteArray lastModified;
    qint64 length = -1; // Content-Length; -1: not given (or the body is compressed)
};

enum class BodyPlan
{
    Whole,  // the body is the whole file, from byte 0: what was kept goes
    Append, // the body is exactly the rest after the bytes kept
    Refuse  // the body is not what was asked for: nothing of it is kept
};

struct BodyVerdict
{
    BodyPlan plan = BodyPlan::Whole;
    qint64 total = 0; // the whole file's length once the body is in place; 0: not known
};

// What an answer to a request for the file from byte `asked` (0: all of it) means for the
// bytes kept. A 206 is appended only when it starts at `asked`, belongs to the same file
// as the first answer (`first`: the same ETag, or the same Last-Modified when there was no
// ETag, and the same total) and runs to the file's end; a 206 that is a piece of the file
// where all of it was asked is refused too. Any other success answer is the whole file.
BodyVerdict judgeAnswer(qint64 asked, const AnswerHead &answer, const FileIdentity &first);

// The pause before retry `attempt` (1-based) after a failure with `httpStatus`: the
// pauses in turn (the last repeats), or for a 429 as long as its Retry-After says, in
// seconds or as a date, at most `maxRetryAfterMs`.
int retryPauseMs(int attempt, const QList<int> &pausesMs, int httpStatus, QByteArrayView retryAfter,
                 const QDateTime &now, int maxRetryAfterMs);

// What a transfer's reply came to, as far as its ending goes.
struct ReplyEnd
{
    int httpStatus = 0; // 0: no answer at all
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray retryAfter;                  // the answer's Retry-After
    bool dataSeen = false;                  // any byte of an answer came
    bool sentAgain = false;                 // this attempt went out once more on a fresh connection
    bool resumed = false;                   // it asked for the rest of bytes kept
    bool refused = false;                   // its answer was not the file or the range asked for
    std::optional<FailureKind> ownFailure;  // a failure of its own (a write, say): final
    qint64 received = 0;                    // bytes of the file in place
    qint64 total = 0;                       // the file's announced length; 0: not given
    std::optional<FailureKind> writeFailed; // everything received could not be written out
};

// What the transfer may still do.
struct EndingRoom
{
    bool renewal = false;       // an expired address may be asked for anew (once)
    bool staleOn404 = false;    // a 404 means an expired address too (files come and go)
    bool otherHostLeft = false; // the same file on another host, not tried yet
    bool held = false;          // the network is down: wait for it without spending a retry
    int retries = 0;            // retries spent
    int maxRetries = 0;
    QList<int> pausesMs;        // the pauses before the retries
    int maxRetryAfterMs = 0;
    QDateTime now;              // for a Retry-After given as a date
};

// The next step of a transfer whose reply has ended.
struct Ending
{
    enum class Step
    {
        Finish,     // the body is whole: on to its finishing step
        SendAgain,  // the same request once more on a fresh connection (a kept-alive one the server closed)
        StartOver,  // the bytes kept cannot be continued: the file again from its first byte
        Renew,      // the address expired: a new one is asked for
        NextHost,   // no connection to this host: the same file on the next one, no retry spent
        Hold,       // no connection while the network is down: wait for it
        RetryAfter, // tried again after `pauseMs`
        Fail        // ends with `failure`
    };
    Step step = Step::Finish;
    std::optional<Failure> failure; // why the reply did not bring the file (every step after StartOver)
    int pauseMs = 0;                // RetryAfter
    bool connectionLost = false;    // no answer for a reason of the network's: a sign it may be down

    bool operator==(const Ending &) const = default;
};

// How a transfer goes on once its reply has ended, from what the reply came to and what the
// transfer may still do. A failure of its own is final; a network reason, a 5xx, 408 or
// 429 answer or an answer that was not what was asked is retried; a refused address asks
// for a new one when allowed; a connection that never came is not the network's fault
// while another host is left.
Ending judgeEnding(const ReplyEnd &reply, const EndingRoom &room);
// An error that says the network, not the server, failed: nothing reached the other side.
bool isConnectionError(QNetworkReply::NetworkError error);

// How the move of a finished file to its save path went.
enum class Placement
{
    Moved,     // the file is in place
    NameTaken, // something stood at the save path already (or appeared a moment ago)
    Failed     // the move failed for another reason
};

// What a finished transfer's outcome is once its file was (or was not) moved to
// `outcome.savePath`. A name that is taken is never replaced: the transfer keeps no file
// and says so (FileExists, with a notice); a move that failed keeps none either (SaveFailed,
// with an error-log entry).
SongFileOutcome placedOutcome(SongFileOutcome outcome, Placement placement);

} // namespace lyrobin
