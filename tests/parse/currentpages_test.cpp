// Today's link forms and pages: rows from the page's data block, or from its markup.
#include "parse/markupsongs.h"
#include "parse/pagedata.h"
#include "parse/songpage.h"

#include <gtest/gtest.h>
#include <QFile>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// Every classifier and parser gets this origin, and links with another origin are not classified.
const QString Origin = u"https://y.qq.com"_s;

// Reads a saved page. A missing one fails the check but still returns an empty string, so the test
// runs on.
QString page(const QString &name)
{
    QFile file(QStringLiteral(LYROBIN_TESTS_DIR "/parse/data/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(name);
    return QString::fromUtf8(file.readAll());
}

// An outcome without rows reads as an empty list, so "no rows" and "no songs" compare alike.
QList<SongRow> rowsOf(const ParseOutcome &outcome)
{
    return outcome.rows ? outcome.rows->toList() : QList<SongRow>{};
}

// Both ryqq and ryqq_v2 paths give the Current form for song, album, playlist, singer and toplist
// links. An older yqq marker anywhere in the link, even its query, gives Classic and its own kind.
// The kind word must match in letter case and be followed by a slash.
TEST(ClassifyLinkForm, TodaysFormsOnlyAfterTheOlderMarkers)
{
    const struct
    {
        const char *name;
        QString link;
        PageKind kind;
        LinkForm form;
    } cases[] = {
        {"song detail", u"https://y.qq.com/n/ryqq/songDetail/0025sS233F4dM6"_s, PageKind::Song,
         LinkForm::Current},
        {"song detail v2", u"https://y.qq.com/n/ryqq_v2/songDetail/0025sS233F4dM6"_s, PageKind::Song,
         LinkForm::Current},
        {"album detail", u"https://y.qq.com/n/ryqq/albumDetail/003DFRzD192KKD"_s, PageKind::List,
         LinkForm::Current},
        {"playlist", u"https://y.qq.com/n/ryqq/playlist/7"_s, PageKind::List, LinkForm::Current},
        {"singer v2", u"https://y.qq.com/n/ryqq_v2/singer/0025NhlN2yWrP4"_s, PageKind::List,
         LinkForm::Current},
        {"album detail v2", u"https://y.qq.com/n/ryqq_v2/albumDetail/1?x=2"_s, PageKind::List,
         LinkForm::Current},
        {"toplist", u"https://y.qq.com/n/ryqq/toplist/26"_s, PageKind::TopList, LinkForm::Current},
        {"toplist v2", u"https://y.qq.com/n/ryqq_v2/toplist/4"_s, PageKind::TopList, LinkForm::Current},
        {"older marker wins", u"https://y.qq.com/n/ryqq/playlist/7?from=/yqq/song/1.html"_s, PageKind::Song,
         LinkForm::Classic},
        {"older list marker", u"https://y.qq.com/n/yqq/playlist/7.html"_s, PageKind::List, LinkForm::Classic},
        {"letter case", u"https://y.qq.com/n/ryqq/songdetail/1"_s, PageKind::None, LinkForm::None},
        {"no slash after", u"https://y.qq.com/n/ryqq/songDetails/1"_s, PageKind::None, LinkForm::None},
        {"other origin", u"https://example.com/n/ryqq/playlist/7"_s, PageKind::None, LinkForm::None},
        {"unknown kind", u"https://y.qq.com/n/ryqq/mv/7"_s, PageKind::None, LinkForm::None},
    };
    for (const auto &c : cases) {
        const LinkClass found = classifyLinkForm(c.link, Origin);
        EXPECT_EQ(found.kind, c.kind) << c.name;
        EXPECT_EQ(found.form, c.form) << c.name;
        // classifyLink must agree with the kind that classifyLinkForm finds.
        EXPECT_EQ(classifyLink(c.link, Origin), c.kind) << c.name;
    }
}

// initialDataJson takes the object assigned to __INITIAL_DATA__ and returns it as JSON. undefined,
// NaN and the infinities become null, bare keys are quoted, and single-quoted strings get double
// quotes with the double quotes inside them escaped. Anything inside a string, escapes included,
// is left as it is.
TEST(InitialDataJson, JavaScriptOnlyTokensOutsideStrings)
{
    const struct
    {
        const char *name;
        QString page;
        // std::nullopt is expected when the object never closes, a string never ends, brackets do
        // not match, the value is no object, or there is no block at all.
        std::optional<QString> json;
    } cases[] = {
        {"undefined and escapes",
         u"<script>window.__INITIAL_DATA__ ={\"a\":undefined,\"p\":\"\\u002F\\u002Fx\"}</script>"_s,
         u"{\"a\":null,\"p\":\"\\u002F\\u002Fx\"}"_s},
        {"words inside strings stay", u"__INITIAL_DATA__={\"s\":\"} undefined { ]\",\"n\":[1e3,-2.5E-1]}"_s,
         u"{\"s\":\"} undefined { ]\",\"n\":[1e3,-2.5E-1]}"_s},
        {"NaN and infinities", u"__INITIAL_DATA__ = {\"v\":[NaN,-Infinity,+Infinity,true,false,null]};"_s,
         u"{\"v\":[null,null,null,true,false,null]}"_s},
        {"unquoted keys, single quotes", u"__INITIAL_DATA__={k:'it\\'s \"q\"',$m :1}"_s,
         u"{\"k\":\"it's \\\"q\\\"\",\"$m\" :1}"_s},
        {"a mention before the assignment",
         u"if(window.__INITIAL_DATA__){} window.__INITIAL_DATA__ = {\"x\":1}"_s, u"{\"x\":1}"_s},
        {"never ends", u"__INITIAL_DATA__ = {\"x\":[1,2"_s, std::nullopt},
        {"string never ends", u"__INITIAL_DATA__ = {\"x\":\"abc"_s, std::nullopt},
        {"no object", u"__INITIAL_DATA__ = null"_s, std::nullopt},
        {"brackets that do not match", u"__INITIAL_DATA__ = {\"a\":[1}]}"_s, std::nullopt},
        {"no block", u"<html></html>"_s, std::nullopt},
    };
    // Only the object itself comes back: a trailing semicolon or </script> is dropped, and an
    // earlier mention without an assignment is skipped.
    for (const auto &c : cases)
        EXPECT_EQ(initialDataJson(c.page), c.json) << c.name;
}

// Minutes are never folded into hours. 3605 s is 60 × 60 + 5, so "60:05"; 243 s is 4 × 60 + 3, so
// "04:03". A negative time gives an empty string.
TEST(DurationText, MinutesAndSeconds)
{
    EXPECT_EQ(durationText(243), u"04:03"_s);
    EXPECT_EQ(durationText(0), u"00:00"_s);
    EXPECT_EQ(durationText(3605), u"60:05"_s);
    EXPECT_EQ(durationText(6000 * 60), u"6000:00"_s);
    EXPECT_EQ(durationText(-1), u""_s);
}

// A current song link reads its one song from the page's data block, numbered 1, with the page's
// own link as the song link. The header is read too, and the cover is asked for.
TEST(CurrentPages, RealSongPageGivesItsSongFromTheData)
{
    SongPageParser parser(Origin);
    const ParseOutcome outcome = parser.parseSongPage(u"https://y.qq.com/n/ryqq/songDetail/0025sS233F4dM6"_s,
                                                      page(u"song-ryqq-2021-richang.html"_s));
    EXPECT_EQ(outcome.kind, PageKind::Song);
    EXPECT_EQ(rowsOf(outcome), (QList<SongRow>{{u"1"_s, u"日常"_s, u"茄子蛋"_s, u"卡通人物"_s, u"04:03"_s,
                                                u"https://y.qq.com/n/ryqq/songDetail/0025sS233F4dM6"_s}}));
    EXPECT_TRUE(outcome.notices.isEmpty());
    EXPECT_TRUE(outcome.headerRead);
    EXPECT_EQ(parser.header().listTitle, u"日常"_s);
    EXPECT_EQ(parser.header().coverAddress,
              u"https://y.qq.com/music/photo_new/T002R300x300M000002XEXGd1zIYxB_1.jpg?max_age=2592000"_s);
    EXPECT_TRUE(parser.header().coverRequested);
}

// An older link form on the same current page uses only the older rules. The single song fails
// after every attempt, the list finds no rows, and neither adds a notice.
TEST(CurrentPages, OlderLinkOnACurrentPageUsesNoData)
{
    const QString current = page(u"song-ryqq-2021-richang.html"_s);
    SongPageParser parser(Origin);
    const ParseOutcome song =
        parser.parseSongPage(u"https://y.qq.com/n/yqq/song/0025sS233F4dM6.html"_s, current);
    EXPECT_FALSE(song.rows); // no "<h1 title=": the older rule fails as it always did
    EXPECT_EQ(song.failedAttempts, SongPageParser::SingleSongAttempts);
    EXPECT_TRUE(song.notices.isEmpty());

    const ParseOutcome list = parser.parseSongPage(u"https://y.qq.com/n/yqq/album/1.html"_s, current);
    // The older list rule finds none of the current page's songs (they are in its data block
    // and in markup of another shape), and nothing from the data block is taken.
    EXPECT_EQ(rowsOf(list), QList<SongRow>{});
    EXPECT_TRUE(list.notices.isEmpty());
}

// In the album data, several singers are joined with "/", and a song missing its fields keeps
// empty cells and no link. A duration over an hour stays in minutes, and the notice says the page
// listed only 3 songs.
TEST(CurrentPages, AlbumDataWithManySingersAndAShortList)
{
    SongPageParser parser(Origin);
    const ParseOutcome outcome = parser.parseSongPage(u"https://y.qq.com/n/ryqq/albumDetail/000MkMni19ClKG"_s,
                                                      page(u"current-album.html"_s));
    EXPECT_EQ(outcome.kind, PageKind::List);
    EXPECT_EQ(rowsOf(outcome),
              (QList<SongRow>{{u"1"_s, u"以父之名"_s, u"周杰伦"_s, u"叶惠美"_s, u"05:42"_s,
                               u"https://y.qq.com/n/ryqq/songDetail/0039MnYb0qxYhV"_s},
                              {u"2"_s, u"晴天"_s, u"周杰伦/杨瑞代/Lara/梁心颐"_s, u"叶惠美"_s, u"04:29"_s,
                               u"https://y.qq.com/n/ryqq/songDetail/004Z8Ihr0JIu5s"_s},
                              {u"3"_s, u"无名"_s, u""_s, u""_s, u"61:05"_s, u""_s}}));
    EXPECT_EQ(outcome.notices, QStringList{u"[系统提示] 页面只列出了 3 首歌曲"_s});
    EXPECT_EQ(parser.header().listTitle, u"叶惠美"_s);
    EXPECT_EQ(parser.header().listTitleLabel, u"叶惠美"_s);
    // The description keeps its braces and slash as they are in the data.
    EXPECT_EQ(parser.header().description, u"第四张/专辑 {不是括号}"_s);
    EXPECT_EQ(parser.header().coverAddress,
              u"https://y.gtimg.cn/music/photo_new/T002R300x300M000.jpg?max_age=2592000"_s);
}

// The singer page's data uses JavaScript object syntax yet gives the same kind of row, and a
// single-quoted phrase in the description comes through unchanged.
TEST(CurrentPages, SingerDataWithJavaScriptObjectSyntax)
{
    SongPageParser parser(Origin);
    const ParseOutcome outcome = parser.parseSongPage(u"https://y.qq.com/n/ryqq/singer/0025NhlN2yWrP4"_s,
                                                      page(u"current-singer.html"_s));
    EXPECT_EQ(rowsOf(outcome), (QList<SongRow>{{u"1"_s, u"稻香"_s, u"周杰伦"_s, u"魔杰座"_s, u"03:43"_s,
                                                u"https://y.qq.com/n/ryqq/songDetail/001"_s}}));
    EXPECT_TRUE(outcome.notices.isEmpty());
    EXPECT_EQ(parser.header().listTitle, u"周杰伦"_s);
    EXPECT_EQ(parser.header().description, u"华语流行乐男歌手'周董'"_s);
    // http becomes https: the cover load puts "https:" before any address without it.
    EXPECT_EQ(parser.header().coverAddress,
              u"https://y.gtimg.cn/music/photo_new/T001R300x300M0000025NhlN2yWrP4.jpg"_s);
}

// Rows come from the playlist markup, whatever order its attributes take, while the title and
// cover come from the data block.
TEST(CurrentPages, PlaylistRowsFromTheMarkupWhateverTheAttributeOrder)
{
    SongPageParser parser(Origin);
    const ParseOutcome outcome =
        parser.parseSongPage(u"https://y.qq.com/n/ryqq/playlist/7"_s, page(u"current-playlist.html"_s));
    EXPECT_EQ(rowsOf(outcome),
              (QList<SongRow>{{u"1"_s, u"七里香"_s, u"周杰伦"_s, u"七里香"_s, u"04:59"_s,
                               u"https://y.qq.com/n/ryqq/songDetail/004Z8Ihr0JIu5s"_s},
                              {u"2"_s, u"后来"_s, u"刘若英/陈升"_s, u"我等你"_s, u"05:41"_s,
                               u"https://y.qq.com/n/ryqq/songDetail/001Qe1xX2w4WzH"_s},
                              {u"3"_s, u"成都 & 其他"_s, u"赵雷"_s, u""_s, u"05:28"_s, u""_s}}));
    // The data's title and cover; its empty description gives way to the markup's.
    EXPECT_EQ(parser.header().listTitle, u"华语经典 (数据)"_s);
    EXPECT_EQ(parser.header().description, u"收录华语乐坛的 经典歌曲。"_s);
    EXPECT_EQ(parser.header().coverAddress, u"https://qpic.y.qq.com/music_cover/abc/300"_s);
}

// A parse that finds no rows, on a page shell or an empty page, reports the one notice and reads
// no header. The header and columns from the last parse that succeeded, the singer page with its
// one song, stay in the parser.
TEST(CurrentPages, PageWithoutRowsSaysSoAndKeepsTheTable)
{
    SongPageParser parser(Origin);
    ASSERT_TRUE(
        parser.parseSongPage(u"https://y.qq.com/n/ryqq/singer/1"_s, page(u"current-singer.html"_s)).rows);
    // An empty name means the parser is given an empty page.
    for (const QString &name : {u"current-shell.html"_s, u""_s}) {
        const ParseOutcome outcome = parser.parseSongPage(u"https://y.qq.com/n/ryqq_v2/playlist/7"_s,
                                                          name.isEmpty() ? QString() : page(name));
        EXPECT_FALSE(outcome.rows) << qPrintable(name);
        EXPECT_FALSE(outcome.headerRead);
        EXPECT_EQ(outcome.notices, QStringList{u"[系统提示] 页面中没有找到歌曲列表"_s});
    }
    EXPECT_EQ(parser.header().listTitle, u"周杰伦"_s);
    EXPECT_EQ(parser.columns().songCount(), 1);
}

// Rows are read from the songlist markup alone. A nested list's row keeps its own title and time,
// with the outer row first, and broken markup is read as far as it goes.
TEST(MarkupSongs, NestedListsAndBrokenMarkup)
{
    // A row that holds a list of its own: each row keeps its own cells.
    const QString nested =
        u"<ul class='songlist__list'><li><span class='songlist__songname_txt'><a title='组曲' "
        u"href='/n/ryqq/songDetail/A'>组曲</a></span>"
        u"<ul class='songlist__list' style='display:none'><li><span class='songlist__songname_txt'><a "
        u"title='第一段' "
        u"href='/n/ryqq/songDetail/B'>第一段</a></span><div class='songlist__time'>01:00</div></li></ul>"
        u"<div class='songlist__time'>09:00</div></li></ul>"_s;
    const MarkupSongs songs = readMarkupSongs(nested, Origin);
    ASSERT_EQ(songs.columns.songCount(), 2);
    EXPECT_EQ(songs.columns.titles.value(0), u"组曲"_s);
    // The outer row's 09:00 comes after the nested list closes, yet it stays with the outer row.
    EXPECT_EQ(songs.columns.durations.value(0), u"09:00"_s);
    EXPECT_EQ(songs.columns.titles.value(1), u"第一段"_s);
    EXPECT_EQ(songs.columns.durations.value(1), u"01:00"_s);

    // Unclosed tags, stray bytes: read as far as they go, never a failure.
    const MarkupSongs broken = readMarkupSongs(
        u"<ul class=\"songlist__list\"><li><span class=\"songlist__songname_txt\"><a title=\"x\" href=\"http://a/\">\u0000<li>"_s,
        Origin);
    EXPECT_EQ(broken.columns.songCount(), 1);
    // The absolute link is kept as written, not joined to the origin.
    EXPECT_EQ(broken.columns.songLinks.value(0), u"http://a/"_s);
    // Empty markup gives no rows and no failure.
    EXPECT_EQ(readMarkupSongs(u""_s, Origin).columns.songCount(), 0);
}

} // namespace
} // namespace lyrobin
