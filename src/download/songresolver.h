#pragma once

#include "download/songjob.h"

#include <functional>
#include <QObject>
#include <QString>
#include <QUrl>

namespace lyrobin {

// Where a song's addresses come from: the link-resolver page, or the site's own API. The
// song-job queue sends one song at a time and reads its answer once answerReady() holds.
class SongResolver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SongResolver)

public:
    explicit SongResolver(QObject *parent = nullptr) : QObject(parent) {}

    // Sends `job` out; an earlier song still on its way is forgotten.
    virtual void submit(const SongJob &job) = 0;
    // An answer to the latest submission can be read.
    virtual bool answerReady() const = 0;
    // Reads that answer into `job` (its addresses, and what else the source knows of the
    // song) and gives it to `done`; `done` may be called at once.
    virtual void readAnswer(const SongJob &job, std::function<void(const SongJob &)> done) = 0;
    // Gives up the latest submission.
    virtual void stop() = 0;
    // The least wait before an answer is read, given the wait asked for: a page's answer
    // loads over time and is read no earlier than asked; an answer that comes whole can
    // be read when it comes.
    virtual int earliestReadMs(int asked) const { return asked; }
    // Whether an answer brings the song's lyrics (else they are asked for on their own).
    virtual bool givesLyrics() const { return false; }
    // The least time between two songs, whatever gap is asked for.
    virtual int leastGapMs() const { return 0; }
    // A page to keep open (the resolver page's own address); nothing for other sources.
    virtual void open(const QUrl &address) { Q_UNUSED(address); }
    // A first query that makes a page's site ready; nothing for other sources.
    virtual void warmUp(const QString &songId) { Q_UNUSED(songId); }

signals:
    // An answer may have become ready.
    void answerMayBeReady();
};

} // namespace lyrobin
