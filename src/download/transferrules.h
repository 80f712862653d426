#pragma once

#include "download/songfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>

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
