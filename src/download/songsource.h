#pragma once

// The seam between the songs on their way and where their addresses come from.

#include "download/songjob.h"

#include <functional>
#include <QObject>

namespace lyrobin {

// Where a song's addresses come from: the site's API, a resolver page, or any other source
// registered beside them. What the rest of the program does with an answer depends on what
// the source can do (its capabilities), never on which source it is. The song-job queue
// asks one song at a time and keeps the sequencing (the gap, the deadline, renewals first);
// a source keeps its own timing.
class SongSource : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SongSource)

public:
    using Done = std::function<void(const SongJob &answered)>;

    explicit SongSource(QObject *parent = nullptr) : QObject(parent) {}

    // Asks for `job`'s addresses. `done` gets the job with what the source read (its
    // addresses, and what else it knows of the song) exactly once, unless cancel() comes
    // first; it may be called before resolve() returns. The answer is read no earlier than
    // `earliestReadMs` after the song went out where the source's answers load over time (a
    // page); an answer that comes whole is given when it comes. A song asked while another
    // is on its way replaces it.
    virtual void resolve(const SongJob &job, int earliestReadMs, Done done) = 0;
    // Gives up the song on its way: its `done` is never called.
    virtual void cancel() = 0;
    virtual SourceCapabilities capabilities() const = 0;
};

} // namespace lyrobin
