// The archive of saved songs: recording one, opening a large one, and deciding a whole list
// whose songs are all there (no request may go out).
#include "download/downloadlist.h"
#include "download/songjobqueue.h"
#include "download/songsource.h"
#include "library/songarchive.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// In the current folder (run it on a disk, not a tmpfs, for what users see).
QString benchFolder()
{
    static QTemporaryDir folder(QDir::current().filePath(u"archive-bench-XXXXXX"_s));
    return folder.path();
}

lyrobin::SavedSong savedSong(int i, const QString &path)
{
    lyrobin::SavedSong s;
    s.mid = u"M%1"_s.arg(i, 12, 10, QChar(u'0'));
    s.id = 1000000 + i;
    s.title = u"歌曲 %1"_s.arg(i);
    s.singers = u"歌手"_s;
    s.album = u"专辑"_s;
    s.quality = 2;
    s.path = path;
    s.size = 5;
    s.list = u"列表"_s;
    return s;
}

// An archive of `rows` songs at `path` (made once).
QString archiveOf(int rows, bool withFiles)
{
    const QString path = QDir(benchFolder()).filePath(u"archive-%1%2.sqlite"_s.arg(rows).arg(withFiles ? u"-files"_s : QString()));
    if (QFile::exists(path))
        return path;
    const QString files = QDir(benchFolder()).filePath(u"files"_s);
    QDir().mkpath(files);
    lyrobin::SongArchive archive(path);
    for (int i = 0; i < rows; ++i) {
        const QString song = QDir(files).filePath(u"%1.mp3"_s.arg(i));
        if (withFiles && !QFile::exists(song)) {
            QFile f(song);
            f.open(QIODevice::WriteOnly);
            f.write("\xff\xfb\x90\x64");
        }
        archive.add(savedSong(i, song));
    }
    return path;
}

void BM_RecordOneSong(benchmark::State &state)
{
    lyrobin::SongArchive archive(QDir(benchFolder()).filePath(u"record.sqlite"_s));
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(archive.add(savedSong(i, u"/music/%1.mp3"_s.arg(i))));
        ++i;
    }
}
BENCHMARK(BM_RecordOneSong)->Unit(benchmark::kMicrosecond);

// Opening the archive at start: none at all against 100,000 rows.
void BM_OpenArchive(benchmark::State &state)
{
    const int rows = int(state.range(0));
    const QString path = rows > 0 ? archiveOf(rows, false) : QDir(benchFolder()).filePath(u"empty.sqlite"_s);
    for (auto _ : state) {
        lyrobin::SongArchive archive(path);
        benchmark::DoNotOptimize(archive.count());
    }
}
BENCHMARK(BM_OpenArchive)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond);

// A source that fails the benchmark if it is ever asked.
class NoSource final : public lyrobin::SongSource
{
public:
    void resolve(const lyrobin::SongJob &, int, Done) override { ++asked; }
    void cancel() override {}
    lyrobin::SourceCapabilities capabilities() const override { return {}; }
    int asked = 0;
};

// A 10,000-song list, every song in the archive with its file: each gets its row "已有".
void BM_DecideAListThatIsAllThere(benchmark::State &state)
{
    const int songs = 10000;
    lyrobin::SongArchive archive(archiveOf(songs, true));
    QList<lyrobin::SongJob> list;
    for (int i = 0; i < songs; ++i) {
        lyrobin::SongJob job;
        job.songId = u"https://y.qq.com/n/ryqq/songDetail/M%1"_s.arg(i, 12, 10, QChar(u'0'));
        job.stem = u"歌曲 %1"_s.arg(i);
        list.append(job);
    }
    for (auto _ : state) {
        QTemporaryDir folder(QDir(benchFolder()).filePath(u"decide-XXXXXX"_s));
        lyrobin::DownloadList downloads(folder.path());
        NoSource source;
        lyrobin::SongJobQueue jobs(&downloads, &source);
        jobs.setArchive(&archive);
        QEventLoop loop;
        bool finished = false;
        QObject::connect(&jobs, &lyrobin::SongJobQueue::batchFinished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        jobs.downloadAll(list, 2, u"列表"_s); // may end the batch at once
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        if (!finished)
            loop.exec();
        if (!finished || source.asked != 0 || downloads.model()->rowCount() != songs)
            state.SkipWithError("a song was asked for, or did not get its row");
    }
}
BENCHMARK(BM_DecideAListThatIsAllThere)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
