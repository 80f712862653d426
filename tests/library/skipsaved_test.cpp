// The archive in use: what is saved is recorded, and a song saved before is not fetched
// again while its file is there in the chosen quality or better.
#include "download/downloadlist.h"
#include "download/songjobqueue.h"
#include "download/songfile.h"
#include "download/songscan.h"
#include "fakesource.h"
#include "fixtureserver.h"
#include "library/audiodigest.h"
#include "library/songarchive.h"
#include "musicsite.h"
#include "sources/downloadengine.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

class SkipSaved : public testing::Test
{
protected:
    SkipSaved()
    {
        auto fake = std::make_unique<test::FakeSource>();
        source = fake.get();
        for (int i = 0; i < 3; ++i) {
            ResolvedLinks links;
            for (size_t q = 0; q < links.size(); ++q)
                links[q] = server.url(test::MusicSite::mediaPath(i, Qualities[q])).toString();
            source->answer(test::MusicSite::songJob(i).songId, links);
        }
        engine.useSource(std::move(fake));
        Settings settings;
        settings.downloadFolder = folder.path();
        settings.submissionGapMs = 0;
        engine.apply(settings);
        engine.setArchive(&archive);
    }

    static QList<SongJob> songs() { return {test::MusicSite::songJob(0), test::MusicSite::songJob(1), test::MusicSite::songJob(2)}; }
    QString target(const QString &name) const { return QDir(folder.path()).filePath(name); }
    // Downloads the three songs as one batch in `quality` and waits for its end.
    void downloadAll(int quality)
    {
        QSignalSpy finished(engine.jobs(), &SongJobQueue::batchFinished);
        engine.jobs()->downloadAll(songs(), quality, u"华语经典"_s);
        ASSERT_TRUE(test::waitUntil([&] { return finished.count() > 0; }, 20000));
    }

    test::FixtureServer server;
    test::MusicSite site{server};
    QTemporaryDir folder;
    SongArchive archive{QDir(folder.path()).filePath(u"Library.sqlite"_s)};
    DownloadEngine engine{folder.path(), {}};
    test::FakeSource *source = nullptr;
};

TEST_F(SkipSaved, ASavedSongIsRecordedOnceAndNotFetchedAgain)
{
    downloadAll(5);
    ASSERT_EQ(archive.count(), 3);
    const SavedSong first = archive.saved(test::MusicSite::SongIds.at(0), 0).value(0);
    EXPECT_EQ(first.path, target(u"七里香.flac"_s));
    EXPECT_EQ(first.quality, 5);
    EXPECT_EQ(first.list, u"华语经典"_s);
    EXPECT_EQ(first.size, QFileInfo(first.path).size());
    EXPECT_EQ(source->submitted.size(), 3);

    // Asked again in a worse quality after one file was deleted: that song is fetched, the
    // other two are present where they were saved.
    ASSERT_TRUE(QFile::remove(target(u"后来(Live).flac"_s)));
    source->submitted.clear();
    QSignalSpy present(engine.jobs(), &SongJobQueue::present);
    downloadAll(2);
    EXPECT_EQ(source->submitted, QStringList{test::MusicSite::songJob(1).songId});
    ASSERT_EQ(present.count(), 2);
    EXPECT_EQ(present.at(0).at(1).toString(), target(u"七里香.flac"_s));
    const DownloadListModel *model = engine.list()->model();
    const int row = model->rowOf(target(u"七里香.mp3"_s));
    ASSERT_GE(row, 0);
    EXPECT_EQ(model->cellText(row, DownloadListModel::InfoColumn), u"已有 · 无损音质 Flac"_s);
    EXPECT_EQ(model->data(model->index(row, 0), Qt::ToolTipRole).toString(), target(u"七里香.flac"_s));
    EXPECT_FALSE(QFileInfo::exists(target(u"七里香.mp3"_s)));
    // The playlist holds the songs where they are.
    const QByteArray playlist = test::readFileBytes(target(u"华语经典.m3u8"_s));
    EXPECT_TRUE(playlist.contains("七里香.flac\n")) << playlist.constData();
    EXPECT_TRUE(playlist.contains("后来(Live).mp3\n")) << playlist.constData();
    EXPECT_EQ(archive.count(), 4); // the MP3 of the song that was gone

    // Asked in a better quality than saved (the MP3 just saved): fetched.
    source->submitted.clear();
    engine.jobs()->downloadAll({test::MusicSite::songJob(1)}, 4);
    ASSERT_TRUE(test::waitForRowState(*engine.list(), target(u"后来(Live).ape"_s), TransferState::Done));
    EXPECT_EQ(source->submitted.size(), 1);

    // "重新下载" on a row "已有" fetches it all the same.
    source->submitted.clear();
    ASSERT_TRUE(engine.list()->retry(target(u"七里香.mp3"_s)));
    ASSERT_TRUE(test::waitForRowState(*engine.list(), target(u"七里香.mp3"_s), TransferState::Done));
    EXPECT_EQ(source->submitted, QStringList{test::MusicSite::songJob(0).songId});
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"七里香.mp3"_s))),
              test::MusicSite::media(0, Qualities[1]));
}

// A file saved before the archive knew it (a run killed between the file and its record)
// is recorded when a batch finds it, once.
TEST_F(SkipSaved, AFileFoundInPlaceIsRecordedOnce)
{
    ASSERT_TRUE(test::writeFileBytes(target(u"成都.mp3"_s), test::MusicSite::media(2, Qualities[1])));
    downloadAll(2);
    EXPECT_EQ(archive.count(), 3);
    EXPECT_EQ(archive.saved(test::MusicSite::SongIds.at(2), 0).size(), 1);
    downloadAll(2);
    EXPECT_EQ(archive.count(), 3);
    EXPECT_EQ(source->submitted.size(), 2);
}

// 跳过已下载的歌曲 off (or --force): songs the archive holds are fetched all the same.
TEST_F(SkipSaved, SwitchedOffEverySongIsFetched)
{
    downloadAll(2);
    Settings settings = engine.settings();
    settings.skipSaved = false;
    engine.apply(settings);
    source->submitted.clear();
    downloadAll(1); // the MP3s would answer for M4A
    EXPECT_EQ(source->submitted.size(), 3);
    for (const QString &name : {u"七里香.m4a"_s, u"后来(Live).m4a"_s, u"成都.m4a"_s})
        EXPECT_TRUE(QFileInfo::exists(target(name))) << qPrintable(name);
}

// A file moved elsewhere is known again by the song id in its tags: a scan points the
// archive at it, and the song is present there. A tagged song the archive never saw is
// added with the quality its file stands for; a file without an id is left alone.
TEST_F(SkipSaved, AMovedFileIsFoundAgainByItsTags)
{
    downloadAll(5);
    QTemporaryDir elsewhere;
    const QString moved = QDir(elsewhere.path()).filePath(u"歌手0/七里香.flac"_s);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(moved).path()));
    // The stand-in's bodies are no audio a tagger reads: the moved song is a real FLAC
    // tagged as the program tags it.
    const auto tagged = [](const QString &path, const QString &mid) {
        SongTags tags;
        tags.title = QFileInfo(path).baseName();
        tags.songMid = mid;
        return test::writeFileBytes(path, test::silentSong(u".flac")) &&
               writeSongTags(path, AudioKind::Flac, tags).isEmpty();
    };
    ASSERT_TRUE(QFile::remove(target(u"七里香.flac"_s)));
    ASSERT_TRUE(tagged(moved, test::MusicSite::SongIds.at(0)));
    // A song the archive does not know, and audio without an id.
    const QString stranger = QDir(elsewhere.path()).filePath(u"别的歌.flac"_s);
    ASSERT_TRUE(tagged(stranger, u"OTHERSONG001"_s));
    ASSERT_TRUE(test::writeFileBytes(QDir(elsewhere.path()).filePath(u"无名.mp3"_s), test::silentSong(u".mp3")));

    const ScanOutcome outcome = scanForSavedSongs(archive, {elsewhere.path(), folder.path()});
    EXPECT_EQ(outcome.files, 5);
    EXPECT_EQ(outcome.withId, 2);
    EXPECT_EQ(outcome.foundAgain, 1);
    EXPECT_EQ(outcome.added, 1);
    EXPECT_EQ(archive.saved(test::MusicSite::SongIds.at(0), 0).value(0).path, moved);
    EXPECT_EQ(archive.saved(u"OTHERSONG001"_s, 0).value(0).quality, 5);
    EXPECT_EQ(archive.saved(u"OTHERSONG001"_s, 0).value(0).audioDigest, audioDigest(stranger).value_or("none"));
    EXPECT_EQ(archive.count(), 4);

    // Scanned again, off this thread as the window scans: nothing new.
    SongScan scan;
    QSignalSpy scanned(&scan, &SongScan::finished);
    ASSERT_TRUE(scan.start(archive.path(), {elsewhere.path()}));
    EXPECT_FALSE(scan.start(archive.path(), {elsewhere.path()})); // one at a time
    ASSERT_TRUE(test::waitUntil([&] { return scanned.count() > 0; }, 10000));
    const auto again = scanned.first().first().value<ScanOutcome>();
    EXPECT_EQ(again.files, 3);
    EXPECT_EQ(again.foundAgain + again.added, 0);
    EXPECT_FALSE(scan.isRunning());

    source->submitted.clear();
    QSignalSpy present(engine.jobs(), &SongJobQueue::present);
    downloadAll(5);
    EXPECT_TRUE(source->submitted.isEmpty()) << qPrintable(source->submitted.join(u' '));
    ASSERT_EQ(present.count(), 3);
    EXPECT_EQ(present.at(0).at(1).toString(), moved);
}

} // namespace
} // namespace lyrobin
