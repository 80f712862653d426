/*
 * Puts on a FixtureServer the pages a download test walks through: a playlist page read from test
 * data, a resolver page whose form leads to a per-song answer page, and a media file for each song
 * and quality. Answer pages link to media paths on the same server, so a test follows links
 * without leaving loopback. Paths and bodies derive from the song index alone, letting tests
 * compute expectations through the static helpers.
 */
#include "musicsite.h"

#include "testutil.h"

using namespace Qt::StringLiterals;

namespace lyrobin::test {

const QStringList MusicSite::SongIds = {u"004Z8Ihr0JIu5s"_s, u"001Qe1xX2w4WzH"_s, u"0020lf6f0TL8wS"_s};

// The song number indexes both titles and SongIds, so it must be below 3 for both lists.
SongJob MusicSite::songJob(int song)
{
    static const QStringList titles = {u"七里香"_s, u"后来(Live)"_s, u"成都"_s};
    SongJob job;
    job.stem = titles.at(song);
    job.pageTitle = titles.at(song);
    job.singer = u"歌手%1"_s.arg(song);
    job.songId = u"https://y.qq.com/n/yqq/song/"_s + SongIds.at(song) + u".html"_s;
    return job;
}

// On the resolver's page and on every answer: "sub" goes to the answer page of the song
// named in "mid".
const QByteArray MusicSite::ResolverForm =
    "<form onsubmit='return false'><input id='mid' name='mid'>"
    "<button id='sub' type='button' onclick='go()'>go</button></form><script>"
    "function go() { var m = /song\\/([A-Za-z0-9]+)\\.html/.exec(document.getElementById('mid').value);"
    "  location.href = '/qqmusic/answer/' + (m ? m[1] : 'none') + '.html'; }"
    "</script><div style='height:3000px'></div>";

MusicSite::MusicSite(FixtureServer &server) : m_server(server)
{
    server.serveBody(u"/n/yqq/playlist/7.html"_s,
                     readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/parse/data/playlist.html")));
    // The "none" answer also carries the form, so a link the script's pattern does not match still
    // lands on a page the resolver can be driven from again.
    server.serveBody(u"/qqmusic"_s, "<html><body>" + ResolverForm + "</body></html>");
    server.serveBody(u"/qqmusic/answer/none.html"_s, "<html><body>" + ResolverForm + "</body></html>");
    for (int i = 0; i < SongIds.size(); ++i) {
        server.serveBody(answerPath(i), answer(i));
        for (const Quality &q : Qualities)
            server.serveBody(mediaPath(i, q), media(i, q), "application/octet-stream");
    }
}

QString MusicSite::playlistLink() const
{
    return m_server.origin() + u"/n/yqq/playlist/7.html"_s;
}

QString MusicSite::resolverAddress() const
{
    return m_server.origin() + u"/qqmusic"_s;
}

QString MusicSite::answerPath(int song)
{
    return u"/qqmusic/answer/"_s + SongIds.at(song) + u".html"_s;
}

QString MusicSite::mediaPath(int song, const Quality &quality)
{
    return u"/media/"_s + SongIds.at(song) + quality.extension.toString() + u"."_s +
           quality.blockId.toString();
}

// Both numbers depend on song and quality code, so each media file differs; song 1 with quality
// code 3 gives 1003 and 40103.
QByteArray MusicSite::media(int song, const Quality &quality)
{
    return audioBytes(quality.extension, song * 1000 + quality.code, 40000 + song * 100 + quality.code);
}

QByteArray MusicSite::answer(int song) const
{
    QByteArray page = "<html><body>" + ResolverForm;
    for (const Quality &q : Qualities) {
        // Each pre block holds an absolute media URL whose vkey names the song; the ampersand
        // between parameters is written as an entity.
        page += "<pre id=\"" + q.blockId.toUtf8() + "\">" +
                m_server.url(mediaPath(song, q)).toString().toUtf8() + "?vkey=K" + QByteArray::number(song) +
                "&amp;guid=1</pre>";
    }
    return page + "</body></html>";
}

} // namespace lyrobin::test
