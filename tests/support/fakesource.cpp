/*
 * Stands in for a SongSource: resolve() records each song and earliest-read time, then calls
 * `done` after the song's delay with the job's addresses replaced from the table. A submission
 * counter raised by resolve() and cancel() drops any older pending answer, so only the latest
 * request can complete.
 */
#include "fakesource.h"

#include <QTimer>

namespace lyrobin::test {

void FakeSource::answer(const QString &songId, const ResolvedLinks &links, int delayMs)
{
    m_answers.insert(songId, {links, delayMs});
}

void FakeSource::resolve(const SongJob &job, int earliestReadMs, Done done)
{
    submitted << job.songId;
    earliestReads << earliestReadMs;
    const quint64 submission = ++m_submission;
    const Answer answer = m_answers.value(job.songId);
    if (answer.delayMs < 0)
        return;
    QTimer::singleShot(answer.delayMs, this, [this, submission, job, answer, done] {
        if (submission != m_submission)
            return; // given up, or another song went out meanwhile
        SongJob read = job;
        read.addresses = answer.links;
        done(read);
    });
}

void FakeSource::cancel()
{
    ++m_submission;
}

} // namespace lyrobin::test
