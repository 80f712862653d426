/*
 * Stands in for a SongResolver by answering from a per-song table instead of a browser. submit()
 * records the song and arms a timer that marks the answer ready, and readAnswer() hands back the
 * job filled with the current song's addresses. A submission counter, raised by both submit() and
 * stop(), turns every older timer into a no-op.
 */
#include "fakeresolver.h"

#include <QTimer>

namespace lyrobin::test {

void FakeResolver::answer(const QString &songId, const ResolvedLinks &links, int delayMs)
{
    m_answers.insert(songId, {links, delayMs});
}

void FakeResolver::submit(const SongJob &job)
{
    submitted << job.songId;
    m_current = job.songId;
    m_ready = false;
    const quint64 submission = ++m_submission;
    const int delay = m_answers.value(job.songId).delayMs;
    if (delay < 0)
        return;
    QTimer::singleShot(delay, this, [this, submission] {
        if (submission != m_submission)
            return; // given up, or another song went out meanwhile
        m_ready = true;
        emit answerMayBeReady();
    });
}

void FakeResolver::readAnswer(const SongJob &job, std::function<void(const SongJob &)> done)
{
    SongJob read = job;
    // The addresses come from the last submitted song (m_current), not from the job passed in.
    read.addresses = m_answers.value(m_current).links;
    done(read);
}

void FakeResolver::stop()
{
    ++m_submission;
    m_ready = false;
}

} // namespace lyrobin::test
