// The song-job queue with the resolver page in the headless browser, against the loopback
// resolver and media server: what only a page does.
#include "download/downloadlist.h"
#include "sources/resolverpage.h"
#include "download/songjobqueue.h"
#include "fixtureserver.h"
#include "musicsite.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <functional>
#include <QTemporaryDir>
#include <QWebEnginePage>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

class ResolverPageQueue : public testing::Test
{
protected:
    void SetUp() override
    {
        QObject::connect(&jobs, &SongJobQueue::notice, [this](const QString &t) { notices << t; });
        page.navigate(QUrl(site.resolverAddress()));
        ASSERT_TRUE(test::waitUntil([&] { return page.documentsCompleted() >= 1; }, 20000));
    }

    static SongJob song(int i) { return test::MusicSite::songJob(i); }

    QString target(const QString &name) const { return QDir(downloads.folder()).filePath(name); }

    test::FixtureServer server;
    test::MusicSite site{server};
    QTemporaryDir folder;
    DownloadList downloads{folder.path()};
    ResolverPage page;
    SongJobQueue jobs{&downloads, &page};
    QStringList notices;
};

// The page's answer loads over time: however soon it came, it is read no earlier than
// ReadResultMs after the song went out.
TEST_F(ResolverPageQueue, AnAnswerIsReadNoEarlierThanItsWait)
{
    QElapsedTimer sinceItWentOut;
    qint64 answeredAfter = -1;
    QObject::connect(&jobs, &SongJobQueue::submitted, [&] { sinceItWentOut.start(); });
    QObject::connect(&jobs, &SongJobQueue::answered, [&] { answeredAfter = sinceItWentOut.elapsed(); });
    jobs.download(jobs.submit(song(0)), 2, 0);
    ASSERT_TRUE(test::waitForRowState(downloads, target(u"七里香.mp3"_s), TransferState::Done, 20000))
        << qPrintable(notices.join(u'\n'));
    EXPECT_GE(answeredAfter, SongJobQueue::ReadResultMs);
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"七里香.mp3"_s))),
              test::MusicSite::media(0, Qualities[1]));
}

// A page without the form (here: an answer that broke off before it) is left for the
// resolver's own page, and the song goes out from there.
TEST_F(ResolverPageQueue, PageWithoutTheFormIsOpenedAgain)
{
    server.serveBody(u"/qqmusic/broken"_s, "<html><body>nothing here</body></html>");
    page.page()->load(server.url(u"/qqmusic/broken"_s));
    const int before = page.documentsCompleted();
    ASSERT_TRUE(test::waitUntil([&] { return page.documentsCompleted() > before; }, 10000));
    const int homeLoads = server.hits(u"/qqmusic"_s);
    jobs.download(jobs.submit(song(2)), 3, 0);
    ASSERT_TRUE(test::waitForRowState(downloads, target(u"成都.mp3"_s), TransferState::Done, 20000))
        << qPrintable(notices.join(u'\n'));
    EXPECT_EQ(test::withoutTags(test::readFileBytes(target(u"成都.mp3"_s))),
              test::MusicSite::media(2, Qualities[2]));
    EXPECT_EQ(server.hits(u"/qqmusic"_s), homeLoads + 1);
}

// Resolver pages whose own script writes the five blocks into the page it is, with no new
// document: at once, after three seconds, one block at a time, and one that first shows the
// previous song's answer again until the new one comes.
struct InPlacePage
{
    const char *name;
    const char *go;
};

const InPlacePage InPlacePages[] = {
    {"AtOnce", "function go() { ask(put); }"},
    {"AfterThreeSeconds", "function go() { setTimeout(function () { ask(put); }, 3000); }"},
    {"OneBlockAtATime",
     "function go() { ask(function (a) { var i = 0; (function next() { if (i < ids.length) {"
     "  document.getElementById(ids[i]).textContent = a[ids[i]]; ++i; setTimeout(next, 100); } })(); }); }"},
    {"PreviousAnswerUntilTheNext",
     "var last = {}; function go() { put(last);"
     "  setTimeout(function () { ask(function (a) { last = a; put(a); }); }, 500); }"},
};

void PrintTo(const InPlacePage &page, std::ostream *out)
{
    *out << page.name;
}

class InPlaceResolver : public ResolverPageQueue, public testing::WithParamInterface<InPlacePage>
{
protected:
    void SetUp() override
    {
        const QByteArray page =
            "<html><body><form onsubmit='return false'><input id='mid'>"
            "<button id='sub' type='button' onclick='go()'>go</button></form>"
            "<pre id=\"m4a\"></pre><pre id=\"mp3_l\"></pre><pre id=\"mp3_h\"></pre><pre id=\"ape\"></pre>"
            "<pre id=\"flac\"></pre><script>"
            "var ids = ['m4a', 'mp3_l', 'mp3_h', 'ape', 'flac'];"
            "function idOf() { var m = /song\\/([A-Za-z0-9]+)\\.html/.exec(document.getElementById('mid').value);"
            "  return m ? m[1] : 'none'; }"
            "function put(a) { ids.forEach(function (k) { document.getElementById(k).textContent = a[k] || ''; }); }"
            "function ask(then) { var x = new XMLHttpRequest(); x.open('GET', '/qqmusic/json/' + idOf() + '.json');"
            "  x.onload = function () { then(JSON.parse(x.responseText)); }; x.send(); }" +
            QByteArray(GetParam().go) + "</script></body></html>";
        server.serveBody(u"/qqmusic"_s, page);
        server.serveBody(u"/qqmusic/json/none.json"_s, "{}", "application/json");
        for (int i = 0; i < 3; ++i)
            serveAnswer(test::MusicSite::SongIds.at(i), [i](const Quality &q) {
                return test::MusicSite::mediaPath(i, q);
            });
        ResolverPageQueue::SetUp();
    }

    // The JSON answer for song `id`: each quality's media at `path(quality)`, with an entity
    // between its parameters.
    void serveAnswer(const QString &id, const std::function<QString(const Quality &)> &path)
    {
        QByteArray json = "{";
        for (const Quality &q : Qualities) {
            json += '"' + q.blockId.toUtf8() + "\":\"" + server.url(path(q)).toString().toUtf8() + "?vkey=" +
                    id.toUtf8() + "&guid=1\"" + (q.code < 5 ? "," : "");
        }
        server.serveBody(u"/qqmusic/json/"_s + id + u".json"_s, json + "}", "application/json");
    }
};

// One song as a double-click sends it (read no earlier than its wait), then a batch: each
// file holds its own song, whichever way the page writes its answer.
TEST_P(InPlaceResolver, EachSongGetsItsOwnAddresses)
{
    jobs.setSubmissionGap(0);
    page.submit(ResolverPage::WarmUpSong); // the warm-up query
    test::spinFor(300);
    QElapsedTimer sinceItWentOut;
    qint64 answeredAfter = -1;
    QObject::connect(&jobs, &SongJobQueue::submitted, [&] { sinceItWentOut.start(); });
    QObject::connect(&jobs, &SongJobQueue::answered, [&] {
        if (answeredAfter < 0)
            answeredAfter = sinceItWentOut.elapsed();
    });
    jobs.download(jobs.submit(song(0)), 2, 0);
    ASSERT_TRUE(test::waitForRowState(downloads, target(u"七里香.mp3"_s), TransferState::Done, 20000))
        << qPrintable(notices.join(u'\n'));
    EXPECT_GE(answeredAfter, SongJobQueue::ReadResultMs);
    jobs.downloadAll({song(1), song(2)}, 2);
    for (int i = 1; i < 3; ++i)
        ASSERT_TRUE(test::waitForRowState(downloads, target(song(i).stem + u".mp3"_s), TransferState::Done, 30000))
            << i << qPrintable(notices.join(u'\n'));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(test::withoutTags(test::readFileBytes(target(song(i).stem + u".mp3"_s))),
                  test::MusicSite::media(i, Qualities[1]))
            << i;
    EXPECT_EQ(notices.count(u"[系统提示] 单曲解析完成"_s), 3) << qPrintable(notices.join(u'\n'));
}

INSTANTIATE_TEST_SUITE_P(Pages, InPlaceResolver, testing::ValuesIn(InPlacePages),
                         [](const testing::TestParamInfo<InPlacePage> &info) { return std::string(info.param.name); });

// Thirty songs through a page that answers in place: thirty right files.
class InPlaceBatch : public InPlaceResolver
{
};

TEST_P(InPlaceBatch, ThirtySongsThirtyRightFiles)
{
    constexpr int Count = 30;
    jobs.setSubmissionGap(0);
    QList<SongJob> songs;
    for (int i = 0; i < Count; ++i) {
        const QString id = u"BATCH%1"_s.arg(i, 6, 10, QChar(u'0'));
        server.serveBody(u"/media/"_s + id + u".mp3"_s, test::audioBytes(u".mp3", 7 * i, 20000 + i), "audio/mpeg");
        serveAnswer(id, [id](const Quality &q) -> QString { return u"/media/"_s + id + q.extension.toString(); });
        SongJob job;
        job.stem = job.pageTitle = u"歌曲%1"_s.arg(i);
        job.songId = u"https://y.qq.com/n/yqq/song/"_s + id + u".html"_s;
        songs.append(job);
    }
    jobs.downloadAll(songs, 2);
    for (int i = 0; i < Count; ++i) {
        const QString file = target(songs.at(i).stem + u".mp3"_s);
        ASSERT_TRUE(test::waitForRowState(downloads, file, TransferState::Done, 60000))
            << i << qPrintable(notices.join(u'\n'));
        EXPECT_EQ(test::withoutTags(test::readFileBytes(file)), test::audioBytes(u".mp3", 7 * i, 20000 + i)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, InPlaceBatch, testing::Values(InPlacePages[0]),
                         [](const testing::TestParamInfo<InPlacePage> &info) { return std::string(info.param.name); });

} // namespace
} // namespace lyrobin
