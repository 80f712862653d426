// The archive of saved songs: what counts as present, a damaged or foreign file, and two
// programs on one database.
#include "library/songarchive.h"
#include "testutil.h"

#include <chrono>
#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// Each test gets its own temporary folder with the archive file inside, so every test starts
// without an archive.
class Archive : public testing::Test
{
protected:
    // Writes `bytes` under `name` in the folder and returns the path. The default "audio" is 5
    // bytes, the size that song() records.
    QString file(const QString &name, const QByteArray &bytes = "audio")
    {
        const QString path = QDir(folder.path()).filePath(name);
        EXPECT_TRUE(test::writeFileBytes(path, bytes));
        return path;
    }
    // Every record shares title, singers, album, list, size and time, so two calls differ only in
    // path, quality and the keys given.
    SavedSong song(const QString &path, int quality, const QString &mid = u"004Z8Ihr0JIu5s"_s, qint64 id = 102065756)
    {
        SavedSong s;
        s.mid = mid;
        s.id = id;
        s.title = u"七里香"_s;
        s.singers = u"周杰伦"_s;
        s.album = u"七里香"_s;
        s.quality = quality;
        s.path = path;
        s.size = 5;
        s.list = u"华语经典"_s;
        // A fixed UTC time lets a record read back compare equal to one built afresh.
        s.when = QDateTime(QDate(2026, 12, 13), QTime(10, 0), Qt::UTC);
        return s;
    }

    QTemporaryDir folder;
    QString archivePath = QDir(folder.path()).filePath(u"Library.sqlite"_s);
};

TEST_F(Archive, ASongIsPresentInItsQualityOrBetterWhileItsFileIsThere)
{
    const QString flac = file(u"七里香.flac"_s);
    const QString mp3 = file(u"七里香.mp3"_s);
    {
        // The first archive closes at the end of this block, so the one below reads only what
        // reached the file.
        SongArchive archive(archivePath);
        ASSERT_TRUE(archive.isOpen());
        ASSERT_TRUE(archive.add(song(mp3, 2)));
        ASSERT_TRUE(archive.add(song(flac, 5)));
        EXPECT_EQ(archive.count(), 2);
    }
    SongArchive archive(archivePath); // what a later run finds
    // The saved list puts the quality-5 FLAC first; the MP3 re-added below is read at index 1.
    EXPECT_EQ(archive.saved(u"004Z8Ihr0JIu5s"_s, 0).value(0), song(flac, 5));
    const struct
    {
        const char *name;
        QString mid;
        qint64 id;
        int quality;
        QString present; // empty: none
    } cases[] = {
        {"the same quality", u"004Z8Ihr0JIu5s"_s, 0, 5, flac},
        {"a worse one asked: the best there is", u"004Z8Ihr0JIu5s"_s, 0, 1, flac},
        {"by number alone", {}, 102065756, 3, flac},
        {"another song", u"001Qe1xX2w4WzH"_s, 0, 1, {}},
        {"no key at all", {}, 0, 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A key left empty or 0 is not used, and with neither key given nothing is found.
        const std::optional<SavedSong> found = archive.present(c.mid, c.id, c.quality);
        EXPECT_EQ(found ? found->path : QString(), c.present);
    }
    // The FLAC deleted: the MP3 still answers for MP3 and below, nothing for better.
    ASSERT_TRUE(QFile::remove(flac));
    EXPECT_EQ(archive.present(u"004Z8Ihr0JIu5s"_s, 0, 2).value_or(SavedSong()).path, mp3);
    // Only the quality-2 MP3 is left, so asking for quality 3 finds nothing.
    EXPECT_FALSE(archive.present(u"004Z8Ihr0JIu5s"_s, 0, 3));
    // An empty file is no song.
    ASSERT_TRUE(test::writeFileBytes(mp3, {}));
    EXPECT_FALSE(archive.present(u"004Z8Ihr0JIu5s"_s, 0, 1));
    // Saved again under the same path: one row, the later one.
    ASSERT_TRUE(archive.add(song(mp3, 3)));
    EXPECT_EQ(archive.count(), 2);
    EXPECT_EQ(archive.saved({}, 102065756).value(1).quality, 3);
}

// Each case writes an unusable Library.sqlite. Opening it must set the file aside under a
// "damaged-" name and start empty and writable. It must give exactly one notice, and that notice
// must name the set-aside file.
TEST_F(Archive, ADamagedOrForeignFileIsSetAsideAndAFreshArchiveStarts)
{
    const auto makeForeign = [this] {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"foreign"_s);
        db.setDatabaseName(archivePath);
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec(u"CREATE TABLE notes (text TEXT)"_s);
        db.close();
    };
    const struct
    {
        const char *name;
        std::function<void()> make;
    } cases[] = {
        {"not a database", [this] { file(u"Library.sqlite"_s, QByteArray(4096, 'x')); }},
        {"another program's database", makeForeign},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers from the case before, a set-aside copy included, are removed so each case
        // finds exactly one.
        for (const QString &old : QDir(folder.path()).entryList({u"Library.sqlite*"_s}))
            QFile::remove(QDir(folder.path()).filePath(old));
        c.make();
        // The "foreign" connection is removed only after the lambda's QSqlDatabase is out of
        // scope, so Qt does not see a connection still in use.
        QSqlDatabase::removeDatabase(u"foreign"_s);
        QStringList notices;
        SongArchive archive(archivePath, [&notices](const QString &t) { notices << t; });
        ASSERT_TRUE(archive.isOpen());
        EXPECT_EQ(archive.count(), 0);
        EXPECT_TRUE(archive.add(song(file(u"a.mp3"_s), 2)));
        const QStringList aside = QDir(folder.path()).entryList({u"Library.sqlite.damaged-*"_s});
        ASSERT_EQ(aside.size(), 1);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices.first().contains(aside.first())) << qPrintable(notices.first());
    }
}

// A second program on the same archive: what one writes the other reads, and a write waits
// for the other's instead of failing.
TEST_F(Archive, TwoProgramsOnOneArchive)
{
    SongArchive first(archivePath);
    SongArchive second(archivePath);
    ASSERT_TRUE(first.add(song(file(u"a.mp3"_s), 2)));
    EXPECT_TRUE(second.present(u"004Z8Ihr0JIu5s"_s, 0, 2));

    // Another program writes into the archive and holds it for `ms`; returns once it holds it.
    const auto holdArchive = [this](int ms) {
        // The shared_ptr keeps the flag alive for the thread whichever side finishes first.
        auto locked = std::make_shared<std::atomic<bool>>(false);
        std::thread holder([this, ms, locked] {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"holder"_s);
                db.setDatabaseName(archivePath);
                db.open();
                QSqlQuery q(db);
                q.exec(u"BEGIN IMMEDIATE"_s);
                q.exec(u"INSERT OR REPLACE INTO songs (path, quality) VALUES ('/elsewhere.mp3', 1)"_s);
                *locked = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                q.exec(u"COMMIT"_s);
                db.close();
            }
            QSqlDatabase::removeDatabase(u"holder"_s);
        });
        while (!*locked)
            std::this_thread::yield();
        return holder;
    };
    std::thread holder = holdArchive(400);
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(second.add(song(file(u"b.mp3"_s), 3, u"001Qe1xX2w4WzH"_s, 2)));
    // The add waited for most of the 400 ms hold instead of failing at once.
    EXPECT_GE(waited.elapsed(), 300);
    holder.join();
    // a.mp3, the holder's row and b.mp3 make three.
    EXPECT_EQ(first.count(), 3);

    // Held longer than a write waits: the write fails, and the user hears it once.
    QStringList notices, errors;
    SongArchive third(archivePath, [&notices](const QString &t) { notices << t; },
                      [&errors](const QString &t) { errors << t; });
    // 50 ms is far below the 500 ms the next hold lasts, so the write gives up.
    third.setBusyTimeout(50);
    holder = holdArchive(500);
    EXPECT_FALSE(third.add(song(file(u"c.mp3"_s), 1, u"0020lf6f0TL8wS"_s, 3)));
    // Both failures reach the error callback, but the notice is given only once.
    EXPECT_FALSE(third.add(song(file(u"d.mp3"_s), 1, u"0020lf6f0TL8wS"_s, 3)));
    holder.join();
    EXPECT_EQ(notices, QStringList{u"[系统提示] 下载记录库正被另一个程序使用，已下载的歌曲没有记下"_s});
    EXPECT_EQ(errors.size(), 2);
    // Once the holder has committed, the same song is added.
    EXPECT_TRUE(third.add(song(file(u"c.mp3"_s), 1, u"0020lf6f0TL8wS"_s, 3)));
}

} // namespace
} // namespace lyrobin
