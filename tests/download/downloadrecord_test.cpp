// The download record: unfinished songs and ended rows kept across runs.
#include "download/downloadlist.h"
#include "download/downloadrecord.h"
#include "library/songarchive.h"
#include "download/songjobqueue.h"
#include "fakesource.h"
#include "fixtureserver.h"
#include "musicsite.h"
#include "tagreader.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

SongJob song(int i)
{
    return test::MusicSite::songJob(i);
}

// What a record file holds and what of it is read back: damaged entries are left out one
// by one, and at most the last thousand rows.
TEST(RecordFile, WrittenAndReadBackFieldByField)
{
    RecordContents contents;
    KeptSong kept{song(1), u"华语经典"_s};
    kept.job.quality = 5;
    kept.job.track = 3;
    // An album's songs keep their cover for the tags, written once for all of them.
    kept.job.cover = coverFromJpeg(
        test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/audio/cover.jpg")));
    ASSERT_FALSE(kept.job.cover.isEmpty());
    KeptSong sameAlbum{song(2), u"华语经典"_s};
    sameAlbum.job.cover = kept.job.cover;
    sameAlbum.job.quality = 2;
    contents.unfinished = {kept, sameAlbum};
    contents.history = {{u"/d/a.mp3"_s, u"/d/a.flac"_s, u" a"_s, TransferState::Done, std::nullopt, 4096, 5},
                        {u"/d/b.mp3"_s,
                         {},
                         u" b"_s,
                         TransferState::Failed,
                         Failure{FailureKind::Refused, 403, {}, u"HTTP 403"_s},
                         0,
                         2}};
    const RecordContents back = readRecord(writeRecord(contents));
    ASSERT_EQ(back.unfinished.size(), 2);
    EXPECT_EQ(back.unfinished[1].job.cover.jpeg, kept.job.cover.jpeg);
    EXPECT_EQ(back.unfinished[0].job.cover.width, kept.job.cover.width);
    EXPECT_EQ(back.unfinished[0].job.songId, kept.job.songId);
    EXPECT_EQ(back.unfinished[0].job.stem, u"后来(Live)"_s);
    EXPECT_EQ(back.unfinished[0].job.quality, 5);
    EXPECT_EQ(back.unfinished[0].job.track, 3);
    EXPECT_EQ(back.unfinished[0].playlistTitle, u"华语经典"_s);
    ASSERT_EQ(back.history.size(), 2);
    EXPECT_EQ(back.history[0].savedPath, u"/d/a.flac"_s);
    EXPECT_EQ(back.history[0].bytes, 4096);
    EXPECT_EQ(back.history[1].failure, (Failure{FailureKind::Refused, 403, {}, u"HTTP 403"_s}));

    QJsonObject root = QJsonDocument::fromJson(writeRecord(contents)).object();
    EXPECT_EQ(root.value(u"covers"_s).toArray().size(), 1);
    // A cover that is not one, or a song naming a cover that is not there: no cover.
    QJsonArray covers = root.value(u"covers"_s).toArray();
    covers.append(QString::fromLatin1(QByteArray("<html>").toBase64()));
    root.insert(u"covers"_s, covers);
    QJsonArray songs = root.value(u"unfinished"_s).toArray();
    for (const int cover : {1, 7}) {
        QJsonObject other = songs.at(1).toObject();
        other.insert(u"cover"_s, cover);
        songs.append(other);
    }
    root.insert(u"unfinished"_s, songs);
    const RecordContents odd = readRecord(QJsonDocument(root).toJson());
    ASSERT_EQ(odd.unfinished.size(), 4);
    EXPECT_TRUE(odd.unfinished[2].job.cover.isEmpty());
    EXPECT_TRUE(odd.unfinished[3].job.cover.isEmpty());
    songs = QJsonArray{songs.at(0)};
    const QJsonObject good = songs.at(0).toObject();
    const std::pair<QString, QJsonValue> damaged[] = {
        {u"title"_s, u"../escape"_s},
        {u"title"_s, u""_s},
        {u"songId"_s, 7},
        {u"quality"_s, 9},
        {u"singer"_s, QJsonArray{}},
        {u"playlist"_s, QString(5000, u'x')},
    };
    for (const auto &[field, value] : damaged) {
        QJsonObject bad = good;
        bad.insert(field, value);
        songs.append(bad);
    }
    root.insert(u"unfinished"_s, songs);
    QJsonArray rows;
    for (int i = 0; i < DownloadRecord::MaxHistory + 5; ++i)
        rows.append(
            QJsonObject{{u"key"_s, u"/d/%1.mp3"_s.arg(i)}, {u"rowText"_s, u" x"_s}, {u"state"_s, u"done"_s}});
    rows.append(QJsonObject{{u"key"_s, u"/d/odd.mp3"_s}, {u"state"_s, u"running"_s}});
    root.insert(u"history"_s, rows);
    const RecordContents read = readRecord(QJsonDocument(root).toJson());
    EXPECT_EQ(read.unfinished.size(), 1);
    ASSERT_EQ(read.history.size(), DownloadRecord::MaxHistory - 1); // the last thousand, less the odd one
    EXPECT_EQ(read.history.last().key, u"/d/1004.mp3"_s);
    for (const QByteArray &broken :
         {QByteArray(), QByteArray("{"), QByteArray("[]"), QByteArray("{\"version\":2}")}) {
        EXPECT_TRUE(readRecord(broken).unfinished.isEmpty());
        EXPECT_TRUE(readRecord(broken).history.isEmpty());
    }
}

// One run of the program: the list, the queue and the record on one file.
struct ProgramRun
{
    ProgramRun(const QString &folder, const QString &recordFile, test::FixtureServer &server)
        : list(folder), jobs(&list, &resolver), record(recordFile, &list, &jobs)
    {
        jobs.setSubmissionGap(0);
        list.setMaxTransfers(1);
        for (int i = 0; i < 3; ++i) {
            ResolvedLinks links;
            for (size_t q = 0; q < links.size(); ++q)
                links[q] = server.url(test::MusicSite::mediaPath(i, Qualities[q])).toString();
            resolver.answer(song(i).songId, links);
        }
    }

    DownloadList list;
    test::FakeSource resolver;
    SongJobQueue jobs;
    DownloadRecord record;
};

// A batch cut short, by a close (the record written as the program ends, and the bytes of
// its transfer kept) or by a kill (the record as it was written last, shortly after a
// change): the next start offers the songs not finished, with their quality and playlist,
// and the list of the earlier run; after a close, the song that was on its way goes on from
// the bytes it had, its tags as they were written.
TEST(DownloadRecordRuns, UnfinishedSongsAndEarlierRowsSurviveARestart)
{
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "closed");
        test::FixtureServer server;
        test::MusicSite site(server);
        const Quality &mp3 = Qualities[1];
        const QString songPath = test::MusicSite::mediaPath(1, mp3);
        // Song 0 arrives; song 1 breaks off halfway and waits to go on, holding the only
        // transfer; song 2 waits.
        test::FixtureServer::Step broken(200, 20000);
        server.serveScript(songPath, test::MusicSite::media(1, mp3), {broken, test::FixtureServer::Step{}});
        QTemporaryDir folder;
        const QString record = folder.filePath(u"Downloads.json"_s);
        const QString songFile = folder.filePath(song(1).stem + u".mp3"_s);
        {
            ProgramRun first(folder.path(), record, server);
            first.list.setRetryPauses({60000});
            first.jobs.downloadAll({song(0), song(1), song(2)}, 2, u"华语经典"_s);
            ASSERT_TRUE(
                test::waitForRowState(first.list, folder.filePath(u"七里香.mp3"_s), TransferState::Done));
            ASSERT_TRUE(test::waitForRowState(first.list, songFile, TransferState::Retrying));
            if (killed) {
                ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(record); },
                                            DownloadRecord::SaveDelayMs + 5000));
            } else {
                ASSERT_TRUE(first.record.saveNow());
                EXPECT_EQ(first.list.downloader()->keepUnfinished(), 1);
            }
        } // the run ends here, its transfers with it

        ProgramRun second(folder.path(), record, server);
        second.record.load();
        ASSERT_EQ(second.record.unfinishedCount(), 2);
        EXPECT_EQ(second.record.unfinishedTitles(), (QStringList{song(1).stem, song(2).stem}));
        const DownloadListModel *model = second.list.model();
        ASSERT_EQ(model->rowCount(), 1); // the earlier run's finished row
        EXPECT_EQ(model->state(0), TransferState::Done);
        EXPECT_TRUE(model->transfer(0).earlier);
        EXPECT_NE(model->barColour(0), 0u); // its full bar shows in a colour of the list's
        QSignalSpy finished(&second.jobs, &SongJobQueue::batchFinished);
        EXPECT_EQ(second.record.resume(), 2);
        EXPECT_EQ(second.record.unfinishedCount(), 0);
        ASSERT_TRUE(test::waitUntil([&] { return finished.count() == 1; }, 30000));
        for (int i : {1, 2}) {
            EXPECT_EQ(test::withoutTags(test::readFileBytes(folder.filePath(song(i).stem + u".mp3"_s))),
                      test::MusicSite::media(i, mp3))
                << i;
        }
        EXPECT_EQ(test::readTags(songFile).title, song(1).stem);
        EXPECT_EQ(server.rangesAsked(songPath).last(), killed ? QByteArray() : QByteArray("bytes=20000-"));
        // The playlist of the list the songs came from holds all three.
        EXPECT_EQ(test::readFileBytes(folder.filePath(u"华语经典.m3u8"_s)).count(".mp3"), 3);
        ASSERT_TRUE(second.record.saveNow());
        const RecordContents kept = readRecord(test::readFileBytes(record));
        EXPECT_TRUE(kept.unfinished.isEmpty());
        EXPECT_EQ(kept.history.size(), 3);
    }
}

// Rows of an earlier run: a failed one keeps its reason but cannot be tried again without
// its song; the same file can be downloaded again; 清空记录 removes the ended rows.
TEST(DownloadRecordRuns, EarlierRowsAndClearingThem)
{
    test::FixtureServer server;
    test::MusicSite site(server);
    QTemporaryDir folder;
    const QString record = folder.filePath(u"Downloads.json"_s);
    RecordContents contents;
    contents.history = {
        {folder.filePath(u"a.mp3"_s),
         {},
         u" a"_s,
         TransferState::Failed,
         Failure{FailureKind::NotAudio},
         0,
         2},
        {folder.filePath(u"b.mp3"_s), {}, u" b"_s, TransferState::Done, std::nullopt, 2048, 2}};
    ASSERT_TRUE(test::writeFileBytes(record, writeRecord(contents)));
    ProgramRun run(folder.path(), record, server);
    run.record.load();
    DownloadListModel *model = run.list.model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(test::failureOf(run.list, folder.filePath(u"a.mp3"_s)), Failure(FailureKind::NotAudio));
    EXPECT_FALSE(run.list.retry(folder.filePath(u"a.mp3"_s)));
    EXPECT_EQ(model->summary().total, 0); // this run has done nothing yet

    server.serveBody(u"/b.mp3"_s, test::silentSong(u".mp3"), "audio/mpeg");
    EXPECT_TRUE(
        run.list.AddDownloadTask(server.url(u"/b.mp3"_s).toString(), folder.filePath(u"b.mp3"_s), u" b"_s));
    ASSERT_TRUE(test::waitForRowState(run.list, folder.filePath(u"b.mp3"_s), TransferState::Done));
    EXPECT_FALSE(model->transfer(1).earlier);
    EXPECT_EQ(model->summary().total, 1);

    run.record.clearHistory();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(readRecord(test::readFileBytes(record)).history.isEmpty());
}

// With the archive, the record lives in its database: an old Downloads.json is taken in once
// and kept as Downloads.json.bak; later runs read and write the database alone.
TEST(DownloadRecordRuns, AnOldRecordFileIsTakenIntoTheArchive)
{
    test::FixtureServer server;
    QTemporaryDir folder;
    const QString record = folder.filePath(u"Downloads.json"_s);
    RecordContents contents;
    contents.history = {{folder.filePath(u"b.mp3"_s), {}, u" b"_s, TransferState::Done, std::nullopt, 2048, 2}};
    const QByteArray old = writeRecord(contents);
    ASSERT_TRUE(test::writeFileBytes(record, old));
    SongArchive archive(folder.filePath(u"Library.sqlite"_s));
    {
        ProgramRun run(folder.path(), record, server);
        run.record.keepIn(&archive);
        EXPECT_FALSE(QFileInfo::exists(record));
        EXPECT_EQ(test::readFileBytes(record + u".bak"_s), old);
        run.record.load();
        ASSERT_EQ(run.list.model()->rowCount(), 1);
        run.record.clearHistory();
        ASSERT_TRUE(run.record.saveNow());
        EXPECT_FALSE(QFileInfo::exists(record)); // written into the archive, not the file
    }
    EXPECT_TRUE(readRecord(archive.record()).history.isEmpty());
    ProgramRun again(folder.path(), record, server);
    again.record.keepIn(&archive);
    again.record.load();
    EXPECT_EQ(again.list.model()->rowCount(), 0);
    EXPECT_EQ(test::readFileBytes(record + u".bak"_s), old); // taken in once
}

} // namespace
} // namespace lyrobin
