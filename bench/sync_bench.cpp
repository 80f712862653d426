// lyrobin-cli sync of subscribed lists with nothing new: every song of every list is in the
// archive with its file. The wall time of the whole sync, and the requests the site's API
// stand-in (a loopback server in a process of its own) saw: list requests per list, and any
// other request (a song's addresses: there should be none).
//   sync_bench [ROUNDS] [LISTS] [SONGS]    (default: 5 rounds of 10 lists of 1000 songs)
#include "library/songarchive.h"
#include "serverprocess.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int lists = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int songs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000;
    ServerProcess server({u"lists"_s, QString::number(lists), QString::number(songs)});
    if (server.port() == 0) {
        std::fprintf(stderr, "sync_bench: the loopback server did not start\n");
        return 1;
    }
    QTemporaryDir folder(QDir::current().filePath(u"sync-bench-XXXXXX"_s));
    const QString archivePath = folder.filePath(u"Library.sqlite"_s);
    {
        // Every song saved before, its file where the archive says.
        lyrobin::SongArchive archive(archivePath);
        for (int l = 1; l <= lists; ++l) {
            const QString dir = folder.filePath(u"songs%1"_s.arg(l));
            QDir().mkpath(dir);
            lyrobin::Subscription s;
            s.link = server.origin() + u"/n/ryqq/playlist/%1"_s.arg(l);
            s.kind = u"playlist"_s;
            s.quality = 2;
            s.folder = dir;
            archive.subscribe(s);
            for (int i = 0; i < songs; ++i) {
                lyrobin::SavedSong saved;
                saved.mid = u"L%1S%2"_s.arg(l).arg(i, 6, 10, QChar(u'0'));
                saved.title = u"歌曲%1"_s.arg(i);
                saved.quality = 2;
                saved.path = QDir(dir).filePath(u"歌曲%1.mp3"_s.arg(i));
                QFile file(saved.path);
                if (!file.open(QIODevice::WriteOnly) || file.write("\xff\xfb\x90\x64", 4) != 4)
                    return 1;
                saved.size = 4;
                archive.add(saved);
            }
        }
    }
    std::printf("sync of %d lists of %d songs, nothing new\n", lists, songs);
    QList<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray before = server.ask("count");
        QProcess cli;
        cli.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        cli.start(QStringLiteral(LYROBIN_CLI_PATH),
                  {u"sync"_s, u"--archive"_s, archivePath, u"--site-origin"_s, server.origin(), u"--api-origin"_s,
                   server.origin(), u"--stream-origin"_s, server.origin()});
        cli.waitForFinished(600000);
        seconds.append(timer.nsecsElapsed() / 1e9);
        const QByteArray output = cli.readAll();
        const QByteArray after = server.ask("count");
        std::printf("round %d: %.3f s, exit %d, server before %s after %s, %lld lines\n", round + 1, seconds.last(),
                    cli.exitCode(), before.constData(), after.constData(), qlonglong(output.count('\n')));
        if (round == 0)
            std::printf("%s", output.left(400).constData());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("median %.3f s\n", seconds.at(seconds.size() / 2));
    return 0;
}
