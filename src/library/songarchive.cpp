// The archive of saved songs over Qt SQL: its schema, its migrations and every statement.

#include "library/songarchive.h"

#include <atomic>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// Marks a database as ours ("LYRB").
constexpr int ApplicationId = 0x4c595242;

// The schema, one step per version: a database at version n takes the steps after n.
const QList<QStringList> &schemaSteps()
{
    // Index i holds the statements that take a database from version i to i + 1, run in order;
    // prepare runs only the steps after the stored version, so a new change goes in a new step at
    // the end, never into an existing one.
    static const QList<QStringList> steps = {
        {u"CREATE TABLE songs (path TEXT PRIMARY KEY NOT NULL, mid TEXT NOT NULL DEFAULT '', "
         u"number INTEGER NOT NULL DEFAULT 0, title TEXT NOT NULL DEFAULT '', singers TEXT NOT NULL DEFAULT '', "
         u"album TEXT NOT NULL DEFAULT '', quality INTEGER NOT NULL, size INTEGER NOT NULL DEFAULT 0, "
         u"list TEXT NOT NULL DEFAULT '', saved_at TEXT NOT NULL DEFAULT '')"_s,
         u"CREATE INDEX songs_by_mid ON songs (mid)"_s, u"CREATE INDEX songs_by_number ON songs (number)"_s},
        {u"CREATE TABLE subscriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, link TEXT UNIQUE NOT NULL, "
         u"kind TEXT NOT NULL DEFAULT '', title TEXT NOT NULL DEFAULT '', quality INTEGER NOT NULL, "
         u"folder TEXT NOT NULL DEFAULT '', pattern TEXT NOT NULL DEFAULT '', added TEXT NOT NULL DEFAULT '', "
         u"checked TEXT NOT NULL DEFAULT '', found INTEGER NOT NULL DEFAULT 0, failed INTEGER NOT NULL DEFAULT 0, "
         u"removed INTEGER NOT NULL DEFAULT 0, error TEXT NOT NULL DEFAULT '', gone INTEGER NOT NULL DEFAULT 0)"_s,
         u"CREATE TABLE list_songs (subscription INTEGER NOT NULL, mid TEXT NOT NULL, title TEXT NOT NULL DEFAULT '', "
         u"position INTEGER NOT NULL DEFAULT 0, removed_at TEXT NOT NULL DEFAULT '', PRIMARY KEY (subscription, mid))"_s},
        {u"CREATE TABLE record (id INTEGER PRIMARY KEY CHECK (id = 1), document BLOB NOT NULL)"_s},
        {u"ALTER TABLE songs ADD COLUMN audio_sha1 TEXT NOT NULL DEFAULT ''"_s,
         u"ALTER TABLE songs ADD COLUMN lossless TEXT NOT NULL DEFAULT ''"_s,
         u"ALTER TABLE songs ADD COLUMN cutoff_hz INTEGER NOT NULL DEFAULT 0"_s},
    };
    return steps;
}

QString newConnectionName()
{
    // Qt SQL keys connections by name, so each archive, and each reopening, takes a name of its
    // own; the counter is atomic because archives may be made on different threads.
    static std::atomic<int> serial = 0;
    return u"lyrobin-archive-%1"_s.arg(++serial);
}

// The native code or the driver's text mentioning "locked" is enough.
bool isBusy(const QSqlError &error)
{
    // SQLITE_BUSY, SQLITE_LOCKED
    return error.nativeErrorCode() == u"5" || error.nativeErrorCode() == u"6" ||
           error.databaseText().contains(u"locked"_s, Qt::CaseInsensitive);
}

bool isDiskFull(const QSqlError &error)
{
    // SQLITE_FULL
    return error.nativeErrorCode() == u"13" || error.databaseText().contains(u"full"_s, Qt::CaseInsensitive);
}

// Columns are read by position in the order of `Columns`, and the two must change together; an
// empty or malformed saved_at gives an invalid QDateTime.
SavedSong savedFrom(const QSqlQuery &q)
{
    SavedSong s;
    s.path = q.value(0).toString();
    s.mid = q.value(1).toString();
    s.id = q.value(2).toLongLong();
    s.title = q.value(3).toString();
    s.singers = q.value(4).toString();
    s.album = q.value(5).toString();
    s.quality = q.value(6).toInt();
    s.size = q.value(7).toLongLong();
    s.list = q.value(8).toString();
    s.when = QDateTime::fromString(q.value(9).toString(), Qt::ISODateWithMs);
    s.lossless = q.value(10).toString();
    s.cutoffHz = q.value(11).toInt();
    s.audioDigest = q.value(12).toByteArray();
    return s;
}

// The order shared by every SELECT (read by savedFrom) and by the INSERT in add, whose thirteen
// placeholders and bound values follow it.
constexpr auto Columns = u"path, mid, number, title, singers, album, quality, size, list, saved_at, lossless, cutoff_hz, audio_sha1";

} // namespace

SongArchive::SongArchive(const QString &path, TextSink notices, TextSink errorLog)
    : m_path(path), m_connection(newConnectionName()), m_notices(std::move(notices)), m_errorLog(std::move(errorLog))
{
    // The folder is made first, so that SQLite can create the file inside it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (open())
        return;
    // Not an archive of ours, or damaged: set aside, and a fresh one.
    QSqlDatabase::removeDatabase(m_connection);
    m_connection = newConnectionName();
    // The file is set aside under its own name plus a suffix of the local time to the second.
    const QString aside = path + u".damaged-"_s + QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    bool moved = QFile::rename(path, aside);
    // The WAL and shared-memory files of the old database are removed, so the fresh one starts
    // without them.
    for (const char *suffix : {"-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    if (moved && m_notices)
        m_notices(u"[系统提示] 下载记录库已损坏，已另存为 "_s + QFileInfo(aside).fileName() + u"，重新开始记录"_s);
    // When the rename fails, no second open is tried; the archive stays closed, and every method
    // then returns false, empty or zero.
    if (!moved || !open()) {
        fail(u"下载记录库无法打开: "_s + path);
        m_open = false;
    }
}

SongArchive::~SongArchive()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool SongArchive::open()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connection);
    db.setDatabaseName(m_path);
    // A database locked by another connection is waited on for up to BusyTimeoutMs before a
    // statement fails.
    db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=%1"_s.arg(BusyTimeoutMs));
    if (!db.open())
        return false;
    // The archive counts as open only once prepare has checked and migrated the schema.
    m_open = prepare();
    return m_open;
}

// Checks that the file is an archive of ours (or empty), and brings its schema up to date.
bool SongArchive::prepare()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    if (!q.exec(u"PRAGMA application_id"_s) || !q.next())
        return false; // not a database at all
    const int application = q.value(0).toInt();
    if (!q.exec(u"SELECT count(*) FROM sqlite_master"_s) || !q.next())
        return false;
    const bool empty = q.value(0).toInt() == 0;
    // An empty file with no tables is taken as a new archive and gets the id below; one with
    // tables and another id is refused, and the constructor then sets it aside.
    if (application != ApplicationId && !empty)
        return false; // another program's
    // With a WAL journal, a commit that waits only for the journal's order keeps the file
    // whole through a power cut; at worst the last songs recorded are lost, not the archive.
    if (!q.exec(u"PRAGMA journal_mode = WAL"_s) || !q.exec(u"PRAGMA synchronous = NORMAL"_s) ||
        !q.exec(u"PRAGMA user_version"_s) || !q.next())
        return false;
    const int version = q.value(0).toInt();
    const QList<QStringList> &steps = schemaSteps();
    if (version > steps.size())
        return true; // a later program's archive: read as far as this one knows it
    if (version == steps.size())
        return true;
    if (!db.transaction())
        return false;
    bool ok = true;
    for (qsizetype step = version; step < steps.size() && ok; ++step) {
        for (const QString &statement : steps.at(step))
            ok = ok && q.exec(statement);
    }
    ok = ok && q.exec(u"PRAGMA application_id = %1"_s.arg(ApplicationId)) &&
         q.exec(u"PRAGMA user_version = %1"_s.arg(steps.size()));
    if (!ok) {
        fail(u"下载记录库无法建立: "_s + q.lastError().text());
        db.rollback();
        return false;
    }
    return db.commit();
}

void SongArchive::fail(const QString &what) const
{
    if (m_errorLog)
        m_errorLog(what);
}

bool SongArchive::add(const SavedSong &song)
{
    // Rows are keyed by path: saving to a path already recorded replaces its row.
    if (!m_open)
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    if (!db.transaction()) {
        fail(u"下载记录无法写入: "_s + db.lastError().text());
        return false;
    }
    q.prepare(u"INSERT OR REPLACE INTO songs (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s.arg(Columns));
    // The columns are NOT NULL, so a null verdict and an empty digest are stored as empty text; an
    // invalid time is replaced with the current UTC time.
    for (const QVariant &value :
         {QVariant(song.path), QVariant(song.mid), QVariant(song.id), QVariant(song.title), QVariant(song.singers),
          QVariant(song.album), QVariant(song.quality), QVariant(song.size), QVariant(song.list),
          QVariant((song.when.isValid() ? song.when : QDateTime::currentDateTimeUtc()).toString(Qt::ISODateWithMs)),
          QVariant(song.lossless.isNull() ? u""_s : song.lossless), QVariant(song.cutoffHz),
          QVariant(song.audioDigest.isEmpty() ? u""_s : QString::fromLatin1(song.audioDigest))})
        q.addBindValue(value);
    if (!q.exec() || !db.commit()) {
        // The query's error is reported when it has one, otherwise the failed commit's.
        const QSqlError error = q.lastError().isValid() ? q.lastError() : db.lastError();
        db.rollback();
        fail(u"下载记录无法写入 (%1): %2"_s.arg(isDiskFull(error) ? u"磁盘已满"_s : error.text(), song.path));
        // Another program held the archive longer than a write waits: said once a run.
        if (isBusy(error) && m_notices && !std::exchange(m_busySaid, true))
            m_notices(u"[系统提示] 下载记录库正被另一个程序使用，已下载的歌曲没有记下"_s);
        return false;
    }
    return true;
}

QList<SavedSong> SongArchive::saved(const QString &mid, qint64 id) const
{
    QList<SavedSong> songs;
    // The lookup goes by mid when one is given, otherwise by number; with neither, nothing is
    // looked up. The best quality comes first, and within a quality the newest.
    if (!m_open || (mid.isEmpty() && id == 0))
        return songs;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"SELECT %1 FROM songs WHERE %2 ORDER BY quality DESC, saved_at DESC"_s.arg(
        Columns, mid.isEmpty() ? u"number = ?"_s : u"mid = ?"_s));
    q.addBindValue(mid.isEmpty() ? QVariant(id) : QVariant(mid));
    if (!q.exec()) {
        fail(u"下载记录无法读取: "_s + q.lastError().text());
        return songs;
    }
    while (q.next())
        songs.append(savedFrom(q));
    return songs;
}

std::optional<SavedSong> SongArchive::present(const QString &mid, qint64 id, int quality) const
{
    for (const SavedSong &song : saved(mid, id)) {
        // This relies on the order of saved: once a lower quality is reached, no later row can
        // qualify. Rows whose file is missing or empty are skipped, not deleted.
        if (song.quality < quality)
            break;
        const QFileInfo file(song.path);
        if (file.isFile() && file.size() > 0)
            return song;
    }
    return std::nullopt;
}

void SongArchive::setBusyTimeout(int ms)
{
    // This sets the wait for this connection only, and does nothing while the archive is closed;
    // the statement's result is not checked.
    if (m_open)
        QSqlQuery(QSqlDatabase::database(m_connection, false)).exec(u"PRAGMA busy_timeout = %1"_s.arg(ms));
}

bool SongArchive::remove(const QString &path)
{
    if (!m_open)
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"DELETE FROM songs WHERE path = ?"_s);
    q.addBindValue(path);
    return q.exec();
}

bool SongArchive::recordFileCheck(const QString &path, const std::optional<QByteArray> &audioDigest,
                                  const std::optional<LosslessCheck> &lossless)
{
    if (!m_open || (!audioDigest && !lossless))
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // The SET clause holds only the values given, and the bindings follow the same order, with the
    // path last; an update of a path that is not recorded succeeds and changes nothing.
    QStringList sets;
    if (audioDigest)
        sets << u"audio_sha1 = ?"_s;
    if (lossless)
        sets << u"lossless = ?"_s << u"cutoff_hz = ?"_s;
    q.prepare(u"UPDATE songs SET %1 WHERE path = ?"_s.arg(sets.join(u", "_s)));
    if (audioDigest)
        q.addBindValue(QString::fromLatin1(*audioDigest));
    if (lossless) {
        q.addBindValue(losslessVerdictName(lossless->verdict));
        // Only a Suspect verdict keeps its cut-off, rounded to whole hertz; any other verdict
        // stores 0.
        q.addBindValue(lossless->verdict == LosslessCheck::Verdict::Suspect ? qRound(lossless->cutoffHz) : 0);
    }
    q.addBindValue(path);
    if (!q.exec()) {
        fail(u"下载记录无法写入 (%1): %2"_s.arg(isDiskFull(q.lastError()) ? u"磁盘已满"_s : q.lastError().text(), path));
        return false;
    }
    return true;
}

bool SongArchive::relocate(const QString &from, const QString &to, qint64 size)
{
    if (!m_open)
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction()) {
        fail(u"下载记录无法写入: "_s + db.lastError().text());
        return false;
    }
    QSqlQuery drop(db);
    // Any row already at `to` is deleted first, so the update cannot clash with the primary key;
    // the condition on `from` keeps a move onto the same path from deleting the row itself. Both
    // statements share one transaction.
    drop.prepare(u"DELETE FROM songs WHERE path = ? AND path <> ?"_s);
    drop.addBindValue(to);
    drop.addBindValue(from);
    QSqlQuery move(db);
    move.prepare(u"UPDATE songs SET path = ?, size = ? WHERE path = ?"_s);
    move.addBindValue(to);
    move.addBindValue(size);
    move.addBindValue(from);
    if (!drop.exec() || !move.exec() || !db.commit()) {
        const QSqlError error = move.lastError().isValid() ? move.lastError()
                                : drop.lastError().isValid() ? drop.lastError()
                                                             : db.lastError();
        db.rollback();
        fail(u"下载记录无法写入 (%1): %2"_s.arg(isDiskFull(error) ? u"磁盘已满"_s : error.text(), to));
        return false;
    }
    return true;
}

QByteArray SongArchive::record() const
{
    if (!m_open)
        return {};
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(u"SELECT document FROM record WHERE id = 1"_s)) {
        fail(u"下载记录无法读取: "_s + q.lastError().text());
        return {};
    }
    // A missing row gives an empty array, the same as a failed read.
    return q.next() ? q.value(0).toByteArray() : QByteArray();
}

bool SongArchive::setRecord(const QByteArray &document)
{
    if (!m_open)
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    if (!db.transaction()) {
        fail(u"下载记录无法写入: "_s + db.lastError().text());
        return false;
    }
    // The table's check allows only id 1, so the one document is replaced each time.
    q.prepare(u"INSERT OR REPLACE INTO record (id, document) VALUES (1, ?)"_s);
    q.addBindValue(document);
    if (!q.exec() || !db.commit()) {
        const QSqlError error = q.lastError().isValid() ? q.lastError() : db.lastError();
        db.rollback();
        fail(u"下载记录无法写入 (%1)"_s.arg(isDiskFull(error) ? u"磁盘已满"_s : error.text()));
        return false;
    }
    return true;
}

qsizetype SongArchive::count() const
{
    if (!m_open)
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // A failed count also gives 0.
    return q.exec(u"SELECT count(*) FROM songs"_s) && q.next() ? q.value(0).toLongLong() : 0;
}

} // namespace lyrobin
