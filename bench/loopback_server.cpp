// The loopback server of the benchmarks, in a process of its own, so its threads never
// compete with the client being measured inside one process. Prints "port=N" once it
// listens and serves until its standard input closes.
//   loopback_server files      one 200 MiB song (/one.mp3) and eight of 50 MiB (/partN.mp3)
//   loopback_server site N     a music site: a playlist of N songs (/n/yqq/playlist/N.html),
//                              the link resolver (/qqmusic), a stand-in of the site's API
//                              (/cgi-bin/musicu.fcg) and small media bodies
//   loopback_server lists L N  the site's API alone with L playlists (ids 1..L) of N songs each
// A line "count" on its standard input is answered with the API's request counts:
// "lists=A others=B" (list requests, and requests for anything else).
#include "fixtureserver.h"
#include "musicsite.h"
#include "siteapistandin.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <QByteArray>
#include <QString>
#include <string>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 MiB = 1 << 20;
constexpr qint64 MediaBytes = 16 * 1024;

void serveSite(lyrobin::test::FixtureServer &server, lyrobin::test::SiteApiStandIn &api, int songs)
{
    const QByteArray mp3 = QByteArray::fromHex("fffb9064") + QByteArray(MediaBytes - 4, '\0');
    QByteArray rows;
    rows.reserve(songs * 400);
    for (int i = 0; i < songs; ++i) {
        // An id the site's API takes as a mid as well.
        const QByteArray id = "SONG" + QByteArray::number(i).rightJustified(6, '0');
        lyrobin::test::SiteApiStandIn::Song song;
        song.mid = QString::fromLatin1(id);
        song.id = i + 1;
        song.title = u"歌曲"_s + QString::number(i);
        song.singers = {u"歌手"_s};
        song.album = u"专辑"_s;
        song.media[1] = mp3;
        api.addSong(song);
        rows += "<li><span class=\"songlist__songname_txt\"><a title=\"歌曲" + QByteArray::number(i) +
                "\" href=\"https://y.qq.com/n/yqq/song/" + id +
                ".html\">x</a></span><div title=\"歌手\" class=\"songlist__artist\">s</div>"
                "<div class=\"songlist__album\"><a title=\"专辑\" href=\"#\">a</a></div>"
                "<div class=\"songlist__time\">03:21</div></li>";
        const QString media = u"/media/"_s + QString::fromLatin1(id) + u".mp3"_s;
        server.serveBody(u"/qqmusic/answer/"_s + QString::fromLatin1(id) + u".html"_s,
                         "<html><body>" + lyrobin::test::MusicSite::ResolverForm + "<pre id=\"mp3_l\">" +
                             server.url(media).toString().toUtf8() + "</pre></body></html>");
        server.serveGenerated(media, MediaBytes, mp3.left(4)); // audio to the content check
    }
    server.serveBody(u"/n/yqq/playlist/%1.html"_s.arg(songs),
                     "<html><body><span class=\"data__cover\"><img src=\"x\" alt=\"基准\"></span>"
                     "<ul class=\"songlist__list\">" +
                         rows + "</ul></body></html>");
    const QByteArray form = "<html><body>" + lyrobin::test::MusicSite::ResolverForm + "</body></html>";
    server.serveBody(u"/qqmusic"_s, form);
    server.serveBody(u"/qqmusic/answer/none.html"_s, form);
}

void serveLists(lyrobin::test::SiteApiStandIn &api, int lists, int songs)
{
    const QByteArray mp3 = QByteArray::fromHex("fffb9064") + QByteArray(MediaBytes - 4, '\0');
    for (int l = 1; l <= lists; ++l) {
        lyrobin::test::SiteApiStandIn::List list;
        list.kind = lyrobin::test::SiteApiStandIn::List::Playlist;
        list.id = l;
        list.title = u"订阅%1"_s.arg(l);
        for (int i = 0; i < songs; ++i) {
            lyrobin::test::SiteApiStandIn::Song song;
            song.mid = u"L%1S%2"_s.arg(l).arg(i, 6, 10, QChar(u'0'));
            song.title = u"歌曲%1"_s.arg(i);
            song.singers = {u"歌手"_s};
            song.media[1] = mp3;
            list.songs.append(song);
        }
        api.addList(list);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || (std::strcmp(argv[1], "files") != 0 && std::strcmp(argv[1], "site") != 0 &&
                     std::strcmp(argv[1], "lists") != 0)) {
        std::fprintf(stderr, "usage: loopback_server files | site SONGS | lists LISTS SONGS\n");
        return 2;
    }
    lyrobin::test::FixtureServer server;
    lyrobin::test::SiteApiStandIn api(server);
    if (std::strcmp(argv[1], "files") == 0) {
        // Songs: an MPEG audio frame header in front, so they pass the content check.
        const QByteArray mp3 = QByteArray::fromHex("fffb9064");
        server.serveGenerated(u"/one.mp3"_s, 200 * MiB, mp3);
        for (int i = 0; i < 8; ++i)
            server.serveGenerated(u"/part%1.mp3"_s.arg(i), 50 * MiB, mp3);
    } else if (std::strcmp(argv[1], "lists") == 0) {
        serveLists(api, argc > 2 ? std::max(1, std::atoi(argv[2])) : 10, argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000);
    } else {
        serveSite(server, api, argc > 2 ? std::max(1, std::atoi(argv[2])) : 100);
    }
    std::printf("port=%d\n", server.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "count") {
            const int lists = api.listRequests();
            std::printf("lists=%d others=%d\n", lists, api.unsignedRequests() + api.signedRequests() - lists);
            std::fflush(stdout);
        }
    }
    return 0;
}
