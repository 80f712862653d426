// The subscriptions kept in the archive's database: the lists and the songs each held.

#include "library/songarchive.h"

#include <functional>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// subscriptionFrom reads values by position 0..13 in this order, so a column added here must also
// be added there at the same index.
constexpr auto SubscriptionColumns =
    u"id, link, kind, title, quality, folder, pattern, added, checked, found, failed, removed, error, gone";

// Times are stored as UTC ISO text with milliseconds. An invalid time is stored as '', which
// timeOf reads back as an invalid QDateTime.
QString timeText(const QDateTime &when)
{
    return when.isValid() ? when.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// Empty or unparsable text gives an invalid QDateTime; for example, "checked" of a list never
// synced reads as invalid.
QDateTime timeOf(const QVariant &value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

// The row must come from a SELECT of SubscriptionColumns. gone is stored as 0 or 1.
Subscription subscriptionFrom(const QSqlQuery &q)
{
    Subscription s;
    s.id = q.value(0).toLongLong();
    s.link = q.value(1).toString();
    s.kind = q.value(2).toString();
    s.title = q.value(3).toString();
    s.quality = q.value(4).toInt();
    s.folder = q.value(5).toString();
    s.pattern = q.value(6).toString();
    s.added = timeOf(q.value(7));
    s.checked = timeOf(q.value(8));
    s.found = q.value(9).toInt();
    s.failed = q.value(10).toInt();
    s.removed = q.value(11).toInt();
    s.error = q.value(12).toString();
    s.gone = q.value(13).toBool();
    return s;
}

// Runs `statements` as one transaction; false (rolled back) when one fails.
bool inTransaction(QSqlDatabase db, const std::function<bool(QSqlQuery &)> &statements, QString &error)
{
    if (!db.transaction()) {
        error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    if (!statements(q) || !db.commit()) {
        // The query's error is preferred because it names the failing statement; the database's
        // error covers a failed commit.
        error = q.lastError().isValid() ? q.lastError().text() : db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

} // namespace

// On a link already stored, the row is updated in place, so its id, added time and last sync's
// outcome survive. The stored row is then found by link among all subscriptions, because the
// insert does not read back the id.
std::optional<Subscription> SongArchive::subscribe(const Subscription &subscription)
{
    if (!m_open)
        return std::nullopt;
    QString error;
    const bool ok = inTransaction(QSqlDatabase::database(m_connection, false), [&](QSqlQuery &q) {
        // Null strings are stored as ''. An empty new kind or title keeps the stored one. Quality,
        // folder and pattern always take the new values, so an empty folder goes back to the
        // default, and gone is cleared.
        q.prepare(u"INSERT INTO subscriptions (link, kind, title, quality, folder, pattern, added) "
                  u"VALUES (?, COALESCE(?, ''), COALESCE(?, ''), ?, COALESCE(?, ''), COALESCE(?, ''), ?) ON CONFLICT (link) DO UPDATE SET quality = excluded.quality, "
                  u"folder = excluded.folder, pattern = excluded.pattern, gone = 0, "
                  u"kind = CASE WHEN excluded.kind <> '' THEN excluded.kind ELSE kind END, "
                  u"title = CASE WHEN excluded.title <> '' THEN excluded.title ELSE title END"_s);
        // The seven values follow the placeholders' order. added defaults to now, and on a
        // conflict it is not updated at all.
        for (const QVariant &value :
             {QVariant(subscription.link), QVariant(subscription.kind), QVariant(subscription.title),
              QVariant(subscription.quality), QVariant(subscription.folder), QVariant(subscription.pattern),
              QVariant(timeText(subscription.added.isValid() ? subscription.added : QDateTime::currentDateTimeUtc()))})
            q.addBindValue(value);
        return q.exec();
    }, error);
    if (!ok) {
        fail(u"订阅无法写入: "_s + error);
        return std::nullopt;
    }
    // Returns nothing when no row with this link is read back.
    for (const Subscription &s : subscriptions()) {
        if (s.link == subscription.link)
            return s;
    }
    return std::nullopt;
}

QList<Subscription> SongArchive::subscriptions() const
{
    QList<Subscription> out;
    if (!m_open)
        return out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(u"SELECT %1 FROM subscriptions ORDER BY id"_s.arg(SubscriptionColumns))) {
        fail(u"订阅无法读取: "_s + q.lastError().text());
        return out;
    }
    while (q.next())
        out.append(subscriptionFrom(q));
    return out;
}

// Deletes the subscription and its list songs together. True only when a row with this id existed;
// an unknown id gives false but nothing in the error log.
bool SongArchive::unsubscribe(qint64 id)
{
    if (!m_open)
        return false;
    QString error;
    bool found = false;
    const bool ok = inTransaction(QSqlDatabase::database(m_connection, false), [&](QSqlQuery &q) {
        q.prepare(u"DELETE FROM subscriptions WHERE id = ?"_s);
        q.addBindValue(id);
        if (!q.exec())
            return false;
        // Read here, before the next prepare on the same query replaces its last result.
        found = q.numRowsAffected() > 0;
        q.prepare(u"DELETE FROM list_songs WHERE subscription = ?"_s);
        q.addBindValue(id);
        return q.exec();
    }, error);
    if (!ok)
        fail(u"订阅无法删除: "_s + error);
    return ok && found;
}

bool SongArchive::recordSync(const Subscription &s)
{
    if (!m_open)
        return false;
    QString error;
    const bool ok = inTransaction(QSqlDatabase::database(m_connection, false), [&](QSqlQuery &q) {
        // The title is bound twice, once for the test and once as the value, so an empty title
        // keeps the stored one. An id with no row updates nothing and still returns true.
        q.prepare(u"UPDATE subscriptions SET title = CASE WHEN COALESCE(?, '') <> '' THEN ? ELSE title END, "
                  u"checked = ?, found = ?, failed = ?, removed = ?, error = COALESCE(?, ''), gone = ? WHERE id = ?"_s);
        for (const QVariant &value : {QVariant(s.title), QVariant(s.title), QVariant(timeText(s.checked)),
                                      QVariant(s.found), QVariant(s.failed), QVariant(s.removed), QVariant(s.error),
                                      QVariant(s.gone ? 1 : 0), QVariant(s.id)})
            q.addBindValue(value);
        return q.exec();
    }, error);
    if (!ok)
        fail(u"订阅无法写入: "_s + error);
    return ok;
}

// Example: the list held A, B, C and now reads B, D. Then A and C are returned and stamped
// removed, B is stored at position 0, and D is inserted at position 1. A song that left earlier
// and appears again has its removed_at cleared.
QList<ListSong> SongArchive::updateListSongs(qint64 id, const QList<ListSong> &songs)
{
    QList<ListSong> left;
    if (!m_open)
        return left;
    // One stamp is used for every song marked in this call, so removedSongs orders songs that left
    // together by position.
    const QString now = timeText(QDateTime::currentDateTimeUtc());
    QString error;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const bool ok = inTransaction(db, [&](QSqlQuery &q) {
        // What the list held before and still does not hold now.
        QSet<QString> listed;
        for (const ListSong &song : songs)
            listed.insert(song.mid);
        // Only songs still on the list are read, so a song already marked removed keeps its first
        // removal time.
        q.prepare(u"SELECT mid, title FROM list_songs WHERE subscription = ? AND removed_at = ''"_s);
        q.addBindValue(id);
        if (!q.exec())
            return false;
        while (q.next()) {
            if (!listed.contains(q.value(0).toString()))
                left.append({q.value(0).toString(), q.value(1).toString(), QDateTime::currentDateTimeUtc()});
        }
        QSqlQuery mark(db);
        mark.prepare(u"UPDATE list_songs SET removed_at = ? WHERE subscription = ? AND mid = ?"_s);
        for (const ListSong &song : std::as_const(left)) {
            mark.addBindValue(now);
            mark.addBindValue(id);
            mark.addBindValue(song.mid);
            if (!mark.exec())
                return false;
        }
        QSqlQuery put(db);
        // A mid that appears twice in songs hits the conflict on its second insert and keeps the
        // later position.
        put.prepare(u"INSERT INTO list_songs (subscription, mid, title, position, removed_at) VALUES (?, ?, COALESCE(?, ''), ?, '') "
                    u"ON CONFLICT (subscription, mid) DO UPDATE SET title = excluded.title, "
                    u"position = excluded.position, removed_at = ''"_s);
        for (qsizetype i = 0; i < songs.size(); ++i) {
            put.addBindValue(id);
            put.addBindValue(songs.at(i).mid);
            put.addBindValue(songs.at(i).title);
            put.addBindValue(qint64(i));
            if (!put.exec())
                return false;
        }
        return true;
    }, error);
    if (!ok) {
        fail(u"订阅的歌曲无法写入: "_s + error);
        // The transaction was rolled back, so nothing is reported as removed; only the error log
        // shows the failure.
        return {};
    }
    return left;
}

QList<ListSong> SongArchive::removedSongs(qint64 id) const
{
    QList<ListSong> out;
    if (!m_open)
        return out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // UTC ISO text of equal length sorts as time, so the newest removal comes first; ties fall
    // back to each song's last position.
    q.prepare(u"SELECT mid, title, removed_at FROM list_songs WHERE subscription = ? AND removed_at <> '' "
              u"ORDER BY removed_at DESC, position"_s);
    q.addBindValue(id);
    if (!q.exec()) {
        fail(u"订阅无法读取: "_s + q.lastError().text());
        return out;
    }
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toString(), timeOf(q.value(2))});
    return out;
}

} // namespace lyrobin
