#pragma once

// A source of addresses for tests: no browser, no network.

#include "download/songsource.h"

#include <QHash>
#include <QStringList>

namespace lyrobin::test {

// Answers each song it is asked with the addresses it was given for that song, after the
// song's delay (never when the delay is negative), and records what it was asked. It can
// do what `capabilities` says (nothing, as a resolver page, unless set).
class FakeSource final : public SongSource
{
public:
    // The answer for `songId`: `links` after `delayMs`.
    void answer(const QString &songId, const ResolvedLinks &links, int delayMs = 0);

    void resolve(const SongJob &job, int earliestReadMs, Done done) override;
    void cancel() override;
    SourceCapabilities capabilities() const override { return m_capabilities; }
    void setCapabilities(SourceCapabilities capabilities) { m_capabilities = capabilities; }

    QStringList submitted; // song ids, in the order they went out
    QList<int> earliestReads;

private:
    struct Answer
    {
        ResolvedLinks links;
        int delayMs = 0;
    };
    QHash<QString, Answer> m_answers;
    SourceCapabilities m_capabilities;
    quint64 m_submission = 0;
};

} // namespace lyrobin::test
