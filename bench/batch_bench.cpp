// lyrobin-cli downloading a whole list from a loopback music site (its server in a process
// of its own, small media bodies, no pause between songs): the wall time per song, and the
// peak of open file descriptors and of resident memory of the command's process, for lists
// of different lengths, with the addresses from the resolver page and from the site's API.
// Both peaks should stay flat as the list grows.
//   batch_bench [ROUNDS] [SONGS...]    (default: 3 rounds of 100 and 1000 songs)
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

struct Run
{
    double seconds = 0;
    int peakDescriptors = 0;
    qint64 peakResidentKib = 0;
    int exitCode = -1;
    int files = 0;
};

int openDescriptors(qint64 pid)
{
    return int(QDir(u"/proc/%1/fd"_s.arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

qint64 peakResident(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

Run runOnce(const ServerProcess &server, int songs, bool api)
{
    QTemporaryDir folder(QDir::current().filePath(u"batch-bench-XXXXXX"_s));
    Run run;
    QProcess cli;
    cli.setProcessChannelMode(QProcess::MergedChannels);
    // Its output is read as it comes, so the pipe never holds the command back.
    QObject::connect(&cli, &QProcess::readyRead, &cli, [&cli] { cli.readAll(); });
    QEventLoop loop;
    QObject::connect(&cli, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&cli, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer sample;
    sample.setInterval(10);
    QObject::connect(&sample, &QTimer::timeout, &cli, [&] {
        if (const qint64 pid = cli.processId()) {
            run.peakDescriptors = std::max(run.peakDescriptors, openDescriptors(pid));
            run.peakResidentKib = std::max(run.peakResidentKib, peakResident(pid));
        }
    });
    QElapsedTimer timer;
    timer.start();
    QStringList args = {u"download"_s, server.origin() + u"/n/yqq/playlist/%1.html"_s.arg(songs),
                        u"--quality"_s, u"2"_s, u"--dir"_s, folder.path(), u"--site-origin"_s, server.origin(),
                        u"--gap"_s, u"0"_s, u"--archive"_s, u"none"_s};
    if (api)
        args << u"--api-origin"_s << server.origin() << u"--stream-origin"_s << server.origin()
             << u"--cover-origin"_s << QString();
    else
        args << u"--resolver"_s << server.origin() + u"/qqmusic"_s;
    cli.start(QStringLiteral(LYROBIN_CLI_PATH), args);
    sample.start();
    loop.exec();
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    run.files = int(QDir(folder.path()).entryList({u"*.mp3"_s}, QDir::Files).size());
    return run;
}

template <typename T> T median(QList<T> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QList<int> lengths;
    for (int i = 2; i < argc; ++i)
        lengths << std::max(1, atoi(argv[i]));
    if (lengths.isEmpty())
        lengths = {100, 1000};

    for (int songs : lengths) {
        const ServerProcess server({u"site"_s, QString::number(songs)});
        if (server.port() == 0) {
            std::fprintf(stderr, "the loopback server did not start\n");
            return 1;
        }
        for (const bool api : {false, true}) {
            const char *source = api ? "api" : "resolver";
            QList<double> perSong;
            QList<int> descriptors;
            QList<qint64> resident;
            for (int round = 0; round < rounds; ++round) {
                const Run run = runOnce(server, songs, api);
                if (run.exitCode != 0 || run.files != songs)
                    std::fprintf(stderr, "%s, %d songs: exit %d, %d files\n", source, songs, run.exitCode, run.files);
                perSong << run.seconds * 1000.0 / songs;
                descriptors << run.peakDescriptors;
                resident << run.peakResidentKib;
                std::printf("%s, %d songs, round %d: %.1f s, %.1f ms per song, peak fds %d, peak rss %.1f MiB\n",
                            source, songs, round + 1, run.seconds, perSong.last(), run.peakDescriptors,
                            run.peakResidentKib / 1024.0);
                std::fflush(stdout);
            }
            std::printf("source=%s songs=%d ms_per_song=%.1f peak_fds=%d peak_rss_mib=%.1f\n", source, songs,
                        median(perSong), median(descriptors), median(resident) / 1024.0);
            std::fflush(stdout);
        }
    }
    return 0;
}
