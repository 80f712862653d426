#pragma once

#include "download/songresolver.h"

#include <QHash>
#include <QStringList>
#include <QUrl>

namespace lyrobin::test {

// A resolver without a browser or a network: it answers each song it is sent with the
// addresses it was given for that song, after the song's delay (never when the delay is
// negative), and records what it was asked.
class FakeResolver final : public SongResolver
{
public:
    // The answer for `songId`: `links` after `delayMs`.
    void answer(const QString &songId, const ResolvedLinks &links, int delayMs = 0);

    void submit(const SongJob &job) override;
    bool answerReady() const override { return m_ready; }
    void readAnswer(const SongJob &job, std::function<void(const SongJob &)> done) override;
    void stop() override;
    int earliestReadMs(int) const override { return 0; }
    void open(const QUrl &address) override { opened << address; }
    void warmUp(const QString &songId) override { warmUps << songId; }

    QStringList submitted; // song ids, in the order they went out
    QStringList warmUps;
    QList<QUrl> opened;

private:
    struct Answer
    {
        ResolvedLinks links;
        int delayMs = 0;
    };
    QHash<QString, Answer> m_answers;
    QString m_current;
    quint64 m_submission = 0;
    bool m_ready = false;
};

} // namespace lyrobin::test
