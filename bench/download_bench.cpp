// Downloads through the Downloader against curl, both from the same loopback server in
// the same run: one 200 MiB file, then eight 50 MiB files at once. The server runs in a
// process of its own, so neither client shares its process with the server's threads.
// Prints the median wall times, their ratios (ours over curl's) and how far the resident
// memory of this process grew above its level before each of our runs.
#include "download/downloader.h"
#include "serverprocess.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// A value in kB from /proc/self/status ("VmRSS", "VmHWM").
qint64 statusKilobytes(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Lets the peak resident size start again from the current one.
void resetPeakMemory()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

struct Job
{
    QString url;
    QString file;
};

lyrobin::SongTags songTags()
{
    static const lyrobin::SongTags tags = [] {
        lyrobin::SongTags t;
        t.title = u"基准 测试"_s;
        t.artist = u"歌手"_s;
        t.album = u"专辑"_s;
        t.track = 3;
        t.cover.jpeg = QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(96 * 1024, 'c');
        t.cover.width = t.cover.height = 800;
        return t;
    }();
    return tags;
}

// Our downloader: returns the wall time in seconds and records the memory growth.
double runOurs(const QList<Job> &jobs, double &growthMiB)
{
    lyrobin::Downloader downloader;
    QEventLoop loop;
    bool failed = false;
    QObject::connect(&downloader, &lyrobin::Downloader::DownloadError, [&] { failed = true; });
    QObject::connect(&downloader, &lyrobin::Downloader::DownloadAllComplete, &loop, &QEventLoop::quit);
    const qint64 before = statusKilobytes("VmRSS");
    resetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    for (const Job &job : jobs) {
        // As a song: checked and tagged (with a cover of a realistic size) before it is
        // moved into place.
        downloader.BeginDownload(
            job.url, job.file,
            [job](const QString &temp, const lyrobin::HeadRewrite &head) {
                return lyrobin::finishSongFile(temp, job.file, job.url, songTags(), true, head);
            },
            [](QByteArrayView start, bool ended) {
                return lyrobin::rewriteSongHead(start, ended, songTags());
            });
    }
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    growthMiB = std::max(growthMiB, double(statusKilobytes("VmHWM") - before) / 1024.0);
    if (failed)
        std::fprintf(stderr, "a transfer failed\n");
    return seconds;
}

double runCurl(const QList<Job> &jobs)
{
    QStringList arguments{u"-s"_s, u"--fail"_s};
    if (jobs.size() > 1)
        arguments << u"--parallel"_s << u"--parallel-max"_s << QString::number(jobs.size());
    for (const Job &job : jobs)
        arguments << u"-o"_s << job.file << job.url;
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(u"curl"_s, arguments);
    QEventLoop loop;
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&curl, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (curl.exitCode() != 0)
        std::fprintf(stderr, "curl failed: %d\n", curl.exitCode());
    return seconds;
}

void removeFiles(const QList<Job> &jobs)
{
    for (const Job &job : jobs)
        QFile::remove(job.file);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir folder(QDir::current().filePath(u"download-bench-XXXXXX"_s));

    const ServerProcess server({u"files"_s});
    if (server.port() == 0) {
        std::fprintf(stderr, "the loopback server did not start\n");
        return 1;
    }
    QList<Job> one{{server.origin() + u"/one.mp3"_s, folder.filePath(u"one.mp3"_s)}};
    QList<Job> eight;
    for (int i = 0; i < 8; ++i)
        eight.append({server.origin() + u"/part%1.mp3"_s.arg(i), folder.filePath(u"part%1.mp3"_s.arg(i))});

    QList<double> ours1, curl1, ours8, curl8;
    double growth = 0;
    for (int round = 0; round < rounds; ++round) {
        ours1 << runOurs(one, growth);
        removeFiles(one);
        curl1 << runCurl(one);
        removeFiles(one);
        ours8 << runOurs(eight, growth);
        removeFiles(eight);
        curl8 << runCurl(eight);
        removeFiles(eight);
        std::printf("round %d: 1 file ours %.3f s curl %.3f s; 8 files ours %.3f s curl %.3f s\n", round + 1,
                    ours1.last(), curl1.last(), ours8.last(), curl8.last());
        std::fflush(stdout);
    }
    const double r1 = median(ours1) / median(curl1);
    const double r8 = median(ours8) / median(curl8);
    std::printf("medians: 1 file ours %.3f s curl %.3f s; 8 files ours %.3f s curl %.3f s\n", median(ours1),
                median(curl1), median(ours8), median(curl8));
    std::printf("ratio_1file=%.2f ratio_8files=%.2f rss_growth_mib=%.1f\n", r1, r8, growth);
    return 0;
}
