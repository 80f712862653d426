#pragma once

// The archive of saved songs: what was saved, in which quality and where, across runs.

#include "library/losslesscheck.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace lyrobin {

// One saved file.
struct SavedSong
{
    QString mid;     // the site's song id
    qint64 id = 0;   // the site's song number; 0: not known
    QString title;
    QString singers;
    QString album;
    int quality = 0; // 1..5
    QString path;    // where the file is
    qint64 size = 0;
    QString list;    // the list it came from; empty for a single song
    QDateTime when;  // when it was saved (UTC)
    // What the check of a lossless file found (losslessVerdictName()); empty: not checked.
    QString lossless;
    int cutoffHz = 0; // "suspect": where the content stops
    QByteArray audioDigest; // the SHA-1 of its audio, tags left out (hex); empty: not known

    bool operator==(const SavedSong &) const = default;
};

// A list kept in step: what is saved of it is fetched only when new.
struct Subscription
{
    qint64 id = 0;
    QString link;
    QString kind;  // "album", "playlist", "singer", "toplist", "song"
    QString title;
    int quality = 2;
    QString folder;  // where its songs go; empty: the default download folder
    QString pattern; // the files' names; empty: the default
    QDateTime added;
    // The last sync's: when, what it found new, what failed, what left the list, why the
    // list could not be read.
    QDateTime checked;
    int found = 0;
    int failed = 0;
    int removed = 0;
    QString error;
    bool gone = false; // the site answered that the list holds nothing: skipped until subscribed again
};

// A song of a subscribed list.
struct ListSong
{
    QString mid;
    QString title;
    QDateTime removed; // when it left the list; invalid while it is on it
};

// The archive, one SQLite database (Qt SQL): a row per saved file, keyed by its path. Every
// write is one transaction; the journal is WAL and a second program on the same file waits
// for it (a busy timeout) instead of failing at once. A file that is not a database of ours
// (damaged, or another program's) is moved aside as "<name>.damaged-<date>" and a fresh
// archive started, with one notice. Nothing else in the program writes SQL.
class SongArchive final
{
public:
    using TextSink = std::function<void(const QString &)>;

    // How long a write waits for another program's.
    static constexpr int BusyTimeoutMs = 5000;

    // Opens the archive at `path`, made when missing. `notices` hears what the user should
    // know (a damaged archive set aside), `errorLog` why a read or write failed.
    explicit SongArchive(const QString &path, TextSink notices = {}, TextSink errorLog = {});
    ~SongArchive();
    SongArchive(const SongArchive &) = delete;
    SongArchive &operator=(const SongArchive &) = delete;

    bool isOpen() const { return m_open; }
    // How long a write waits for another program's (BusyTimeoutMs unless set).
    void setBusyTimeout(int ms);
    QString path() const { return m_path; }

    // Records a saved file (replacing what was recorded for its path); false when it could
    // not be written ("磁盘已满" for a full disk, in the error log).
    bool add(const SavedSong &song);
    // The saved file of the song `mid` (or, without a mid, number `id`) in `quality` or
    // better whose file is still there, the best first; nothing when there is none.
    std::optional<SavedSong> present(const QString &mid, qint64 id, int quality) const;
    // Every row of the song, best quality first.
    QList<SavedSong> saved(const QString &mid, qint64 id) const;
    // Records what was measured of the file at `path`: the digest of its audio, and what its
    // lossless check found, where given.
    bool recordFileCheck(const QString &path, const std::optional<QByteArray> &audioDigest,
                         const std::optional<LosslessCheck> &lossless);
    // Forgets what was recorded for `path`.
    bool remove(const QString &path);
    // The row of `from` now names the file at `to` (of `size` bytes), in one transaction; a
    // row that named `to` before is replaced. False when it could not be written.
    bool relocate(const QString &from, const QString &to, qint64 size);
    qsizetype count() const;

    // The download list's record (the unfinished songs and the rows of earlier runs), one
    // document kept whole; empty when there is none. Written in one transaction.
    QByteArray record() const;
    bool setRecord(const QByteArray &document);

    // Subscriptions, by link: subscribing again keeps the id and what was checked, takes the
    // new quality, folder and pattern and clears `gone`. The stored subscription, or nothing
    // when it could not be written.
    std::optional<Subscription> subscribe(const Subscription &subscription);
    QList<Subscription> subscriptions() const;
    bool unsubscribe(qint64 id);
    // Stores a sync's outcome (title, checked, found, failed, removed, error, gone).
    bool recordSync(const Subscription &subscription);
    // The list's songs as read now, in its order. Returns the songs that left the list since
    // the last read (a song that comes back is on it again).
    QList<ListSong> updateListSongs(qint64 id, const QList<ListSong> &songs);
    // The songs that left the list, the latest first.
    QList<ListSong> removedSongs(qint64 id) const;

private:
    bool open();
    bool prepare();
    void fail(const QString &what) const;

    QString m_path;
    QString m_connection;
    TextSink m_notices;
    TextSink m_errorLog;
    bool m_open = false;
    mutable bool m_busySaid = false;
};

} // namespace lyrobin
