/*
 * Tests the parsing of the music site's pages: sorting a link into a page kind, taking a single
 * song's title, scraping list and top-list pages into parallel columns, reading a list header,
 * prefixing a cover address, turning columns into table rows, and the stateful SongPageParser that
 * ties these together. The HTML helpers build rows in the exact markup the scrapers cut on, so
 * each case can shift one marker and see which column moves. Every scraped column holds one entry
 * per song plus one spare trailing entry. A seeded random check compares the one-pass scrapers
 * with a reference built from plain splitPiece and splitPieces cuts.
 */
#include "parse/songpage.h"
#include "parse/splitpiece.h"

#include <gtest/gtest.h>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// Passed as the site origin to classifyLink and SongPageParser; a link counts only when this text
// occurs in it.
const QString Origin = u"https://y.qq.com"_s;

// One song row as the list pages write it.
QString listRow(const QString &title, const QString &href, const QString &album, const QString &singer,
                const QString &duration)
{
    // The title appears twice, as the anchor's title attribute and as its text, and the singer
    // likewise as attribute and text; the scrapers read only the attributes, so the cases can tell
    // which one was taken.
    return u"<li><div class=\"songlist__item\"><span class=\"songlist__songname_txt\"><a title=\""_s + title +
           u"\" href=\""_s + href + u"\">"_s + title + u"</a></span>"_s + u"<div title=\""_s + singer +
           u"\" class=\"songlist__artist\">"_s + singer + u"</div>"_s +
           u"<div class=\"songlist__album\"><a title=\""_s + album + u"\" href=\"#\">"_s + album +
           u"</a></div><div class=\"songlist__time\">"_s + duration + u"</div></div></li>"_s;
}

// A second, unrelated list follows the song list so the cases show that scanning stops at the
// first "</ul>"; `head` goes before the list and carries header markup such as a description or
// cover.
QString listPage(const QString &rows, const QString &head = {})
{
    return u"<html><head></head><body>"_s + head + u"<ul class=\"songlist__list\">"_s + rows +
           u"</ul><ul><li>other</li></ul></body></html>"_s;
}

// The cases fix the order of precedence (song before album, album before toplist) and show that
// matching is case-sensitive, that "songlist" is not taken as a song marker, that the origin must
// occur somewhere in the text (even inside a query), and that a marker in the fragment still
// counts.
TEST(ClassifyLink, FirstMatchingMarkerDecides)
{
    const struct
    {
        const char *name;
        QString link;
        PageKind expected;
    } cases[] = {
        {"song", u"https://y.qq.com/n/yqq/song/001.html"_s, PageKind::Song},
        {"album", u"https://y.qq.com/n/yqq/album/002.html"_s, PageKind::List},
        {"playlist", u"https://y.qq.com/n/yqq/playlist/3.html"_s, PageKind::List},
        {"playsquare", u"https://y.qq.com/n/yqq/playsquare/4.html"_s, PageKind::List},
        {"singer", u"https://y.qq.com/n/yqq/singer/5.html"_s, PageKind::List},
        {"toplist", u"https://y.qq.com/n/yqq/toplist/4.html"_s, PageKind::TopList},
        {"song beats album", u"https://y.qq.com/n/yqq/album/1/yqq/song/2"_s, PageKind::Song},
        {"album beats toplist", u"https://y.qq.com/n/yqq/toplist/1?x=/yqq/album/"_s, PageKind::List},
        {"songlist is no song", u"https://y.qq.com/n/yqq/songlist/9.html"_s, PageKind::None},
        {"upper-case marker", u"https://y.qq.com/n/YQQ/SONG/1.html"_s, PageKind::None},
        {"bare origin", u"https://y.qq.com"_s, PageKind::None},
        {"origin and slash only", u"https://y.qq.com/"_s, PageKind::None},
        {"other origin", u"https://music.example.com/n/yqq/song/1.html"_s, PageKind::None},
        {"origin inside query", u"https://a.example/?u=https://y.qq.com/n/yqq/playlist/1"_s, PageKind::List},
        {"marker only in fragment", u"https://y.qq.com/#/yqq/singer/"_s, PageKind::List},
    };
    // Streaming the case name makes a failure show which row of the table broke.
    for (const auto &c : cases)
        EXPECT_EQ(classifyLink(c.link, Origin), c.expected) << c.name;
}

// The title is the text after `<h1 title="` up to the next quote, with entities left encoded; a
// heading whose first attribute is something else gives nothing, and a missing closing quote takes
// the rest of the text.
TEST(SingleSongTitle, TakesHeadingTitleAsWritten)
{
    EXPECT_EQ(singleSongTitle(u"<h1 title=\"晴天 (Live) &amp; more\">x</h1>"_s), u"晴天 (Live) &amp; more"_s);
    EXPECT_EQ(singleSongTitle(u"<h1 class=\"data__name_txt\" title=\"日常\">"_s), std::nullopt);
    EXPECT_EQ(singleSongTitle(u"<h1 title=\""_s), std::nullopt); // nothing after the marker
    EXPECT_EQ(singleSongTitle(u"<h1 title=\"no closing quote"_s), u"no closing quote"_s);
    EXPECT_EQ(singleSongTitle(u""_s), std::nullopt);
}

// One parameterised scrapeListPage case; `name` becomes the test's name and is all that PrintTo
// shows.
struct ListCase
{
    const char *name;
    QString page;
    QStringList titles, links, albums, singers, durations; // all n + 1 entries
};

// Google Test finds this overload by argument-dependent lookup and uses it in failure output, so a
// failing case prints its name rather than a byte dump of the whole struct.
void PrintTo(const ListCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScrapeListPageTest : public testing::TestWithParam<ListCase>
{
};

// Each column is turned into a list so the comparison prints both sides as QStringLists when it
// fails.
TEST_P(ScrapeListPageTest, FillsColumns)
{
    const ListCase &c = GetParam();
    const SongColumns columns = scrapeListPage(c.page);
    EXPECT_EQ(columns.titles.toList(), c.titles);
    EXPECT_EQ(columns.songLinks.toList(), c.links);
    EXPECT_EQ(columns.albums.toList(), c.albums);
    EXPECT_EQ(columns.singers.toList(), c.singers);
    EXPECT_EQ(columns.durations.toList(), c.durations);
}

// The marker that starts each song's chunk; the song count is the number of times it occurs in the
// scanned block.
const QString SongName = u"<span class=\"songlist__songname_txt\">"_s;

// The cases pin down these rules: spaces are removed from list titles ("HeyJude"); entities stay
// encoded; the title link must be the first tag after the song-name span, with the title attribute
// first; albums, singers and durations are cut from the whole block independently of the song
// chunks, so a missing album shifts later albums up and extra durations fill the spare slot and
// then stop; when the list start has nothing usable after it, the whole page is scanned. Case
// names must hold only letters, digits and underscores to be valid Google Test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrapeListPageTest,
    testing::Values(
        ListCase{"TwoSongs",
                 listPage(listRow(u"七里香"_s, u"/s/1"_s, u"七里香"_s, u"周杰伦"_s, u"04:59"_s) +
                          listRow(u"Hey Jude"_s, u"/s/2"_s, u"Past Masters"_s, u"The Beatles"_s, u"07:11"_s)),
                 {u"七里香"_s, u"HeyJude"_s, u""_s},
                 {u"/s/1"_s, u"/s/2"_s, u""_s},
                 {u"七里香"_s, u"Past Masters"_s, u""_s},
                 {u"周杰伦"_s, u"The Beatles"_s, u""_s},
                 {u"04:59"_s, u"07:11"_s, u""_s}},
        ListCase{"EntitiesKeptAsWritten",
                 listPage(listRow(u"A&amp;B"_s, u"/s?a=1&amp;b=2"_s, u"x&lt;y"_s, u"S&amp;T"_s, u"03:00"_s)),
                 {u"A&amp;B"_s, u""_s},
                 {u"/s?a=1&amp;b=2"_s, u""_s},
                 {u"x&lt;y"_s, u""_s},
                 {u"S&amp;T"_s, u""_s},
                 {u"03:00"_s, u""_s}},
        ListCase{"NoListStartScansWholePage",
                 u"<div>"_s + SongName + u"<a title=\"One\" href=\"/1\">"_s + u"</div><p>"_s + SongName +
                     u"<a title=\"Two\" href=\"/2\">"_s,
                 {u"One"_s, u"Two"_s, u""_s},
                 {u"/1"_s, u"/2"_s, u""_s},
                 {u""_s, u""_s, u""_s},
                 {u""_s, u""_s, u""_s},
                 {u""_s, u""_s, u""_s}},
        ListCase{"SongsAfterFirstListEndAreIgnored",
                 u"<ul class=\"songlist__list\">"_s + SongName + u"<a title=\"In\" href=\"/in\">"_s +
                     u"</ul>"_s + SongName + u"<a title=\"Out\" href=\"/out\">"_s,
                 {u"In"_s, u""_s},
                 {u"/in"_s, u""_s},
                 {u""_s, u""_s},
                 {u""_s, u""_s},
                 {u""_s, u""_s}},
        ListCase{"HrefBeforeTitleGivesEmptyTitleButLink",
                 listPage(SongName + u"<a href=\"//y.qq.com/portal/song/1.html\" title=\"我的地盘\">x</a>"_s),
                 {u""_s, u""_s},
                 {u"//y.qq.com/portal/song/1.html"_s, u""_s},
                 {u""_s, u""_s},
                 {u""_s, u""_s},
                 {u""_s, u""_s}},
        ListCase{"OtherTagBeforeLinkGivesNothing",
                 listPage(SongName + u"<i class=\"vip\"></i><a title=\"T\" href=\"/t\">"_s),
                 {u""_s, u""_s},
                 {u""_s, u""_s},
                 {u""_s, u""_s},
                 {u""_s, u""_s},
                 {u""_s, u""_s}},
        ListCase{"MissingAlbumShiftsLaterAlbumsUp",
                 listPage(listRow(u"a"_s, u"/a"_s, u"A1"_s, u"s"_s, u"1"_s) +
                          QString(listRow(u"b"_s, u"/b"_s, u"A2"_s, u"s"_s, u"2"_s))
                              .replace(u"songlist__album"_s, u"songlist__other"_s) +
                          listRow(u"c"_s, u"/c"_s, u"A3"_s, u"s"_s, u"3"_s)),
                 {u"a"_s, u"b"_s, u"c"_s, u""_s},
                 {u"/a"_s, u"/b"_s, u"/c"_s, u""_s},
                 {u"A1"_s, u"A3"_s, u""_s, u""_s},
                 {u"s"_s, u"s"_s, u"s"_s, u""_s},
                 {u"1"_s, u"2"_s, u"3"_s, u""_s}},
        ListCase{"ExtraDurationsFillSpareThenStop",
                 listPage(listRow(u"a"_s, u"/a"_s, u"A"_s, u"s"_s, u"1"_s) +
                          u"<div class=\"songlist__time\">9</div><div class=\"songlist__time\">10</div>"_s),
                 {u"a"_s, u""_s},
                 {u"/a"_s, u""_s},
                 {u"A"_s, u""_s},
                 {u"s"_s, u""_s},
                 {u"1"_s, u"9"_s}},
        ListCase{"AdjacentSongCellsLeaveEmptyEntry",
                 listPage(SongName + SongName + u"<a title=\"b\" href=\"/b\">"_s),
                 {u""_s, u"b"_s, u""_s},
                 {u""_s, u"/b"_s, u""_s},
                 {u""_s, u""_s, u""_s},
                 {u""_s, u""_s, u""_s},
                 {u""_s, u""_s, u""_s}},
        ListCase{"NoSongsGivesOnlySpare",
                 listPage(u"<li>nothing</li>"_s),
                 {u""_s},
                 {u""_s},
                 {u""_s},
                 {u""_s},
                 {u""_s}},
        ListCase{"EmptyListGivesOnlySpare",
                 u"<ul class=\"songlist__list\"></ul>"_s + SongName,
                 {u""_s},
                 {u""_s},
                 {u""_s},
                 {u""_s},
                 {u""_s}},
        ListCase{"SecondListStartEndsBlock",
                 u"<ul class=\"songlist__list\">"_s + SongName + u"<a title=\"In\" href=\"/in\">"_s +
                     u"<ul class=\"songlist__list\">"_s + SongName +
                     u"<a title=\"Out\" href=\"/out\"></ul>"_s,
                 {u"In"_s, u""_s},
                 {u"/in"_s, u""_s},
                 {u""_s, u""_s},
                 {u""_s, u""_s},
                 {u""_s, u""_s}},
        ListCase{"SongsBeforeListStartAreIgnored",
                 SongName + u"<a title=\"Before\" href=\"/b\">"_s +
                     u"<div class=\"songlist__time\">1</div>"_s + u"<ul class=\"songlist__list\">"_s +
                     SongName + u"<a title=\"In\" href=\"/in\"></ul>"_s,
                 {u"In"_s, u""_s},
                 {u"/in"_s, u""_s},
                 {u""_s, u""_s},
                 {u""_s, u""_s},
                 {u""_s, u""_s}},
        // Nothing follows the list start, so the cut fails and the whole page is scanned.
        ListCase{"ListStartAtPageEndScansWholePage",
                 SongName + u"<a title=\"A\" href=\"/a\"></ul>"_s + u"<ul class=\"songlist__list\">"_s,
                 {u"A"_s, u""_s},
                 {u"/a"_s, u""_s},
                 {u""_s, u""_s},
                 {u""_s, u""_s},
                 {u""_s, u""_s}},
        ListCase{"AdjacentListStartsScanWholePage",
                 SongName + u"<a title=\"A\" href=\"/a\">"_s + u"<ul class=\"songlist__list\">"_s +
                     u"<ul class=\"songlist__list\">"_s + SongName + u"<a title=\"B\" href=\"/b\">"_s,
                 {u"A"_s, u"B"_s, u""_s},
                 {u"/a"_s, u"/b"_s, u""_s},
                 {u""_s, u""_s, u""_s},
                 {u""_s, u""_s, u""_s},
                 {u""_s, u""_s, u""_s}},
        ListCase{"EmptyPage", u""_s, {u""_s}, {u""_s}, {u""_s}, {u""_s}, {u""_s}}),
    [](const testing::TestParamInfo<ListCase> &info) { return std::string(info.param.name); });

// A top-list row: the titled link may follow other markup; the album sits in an image's alt.
QString topRow(const QString &nameCell, const QString &albumAnchor, const QString &singer)
{
    // The name cell is inserted as given so it can start with other markup; the album anchor is
    // raw; the singer sits in a bare `<div title=`; every row's duration is 03:30.
    return u"<li>"_s + SongName + nameCell + u"</span>"_s + albumAnchor + u"<div title=\""_s + singer +
           u"\">x</div><div class=\"songlist__time\">03:30</div></li>"_s;
}

// Unlike list pages, the top list finds `<a title` anywhere in the chunk, so a leading `<i>` is
// fine, but an anchor with href first yields neither title nor link.
TEST(ScrapeTopList, FollowsItsOwnTitleAndAlbumRules)
{
    const QString page =
        u"<ul class=\"songlist__list\">"_s +
        topRow(u"<i>new</i><a title=\"I Adore You \" href=\"https://y.qq.com/n/yqq/song/002.html\">I</a>"_s,
               u"<a class=\"album\" href=\"#\"><img alt=\"Album One\" src=\"c.jpg\"></a>"_s, u"Singer A"_s) +
        topRow(u"<a href=\"/x\" title=\"not first\">x</a>"_s,
               u"<a class=\"album\"><img alt=\"No Src\" width=\"1\"></a>"_s, u"Singer B"_s) +
        topRow(u"<a title=\"Third\" href=\"/3\">"_s, u"<a class=\"album\"><img src=\"d.jpg\"></a>"_s,
               u"Singer C"_s) +
        u"</ul>"_s;
    const SongColumns c = scrapeTopList(page);
    // Titles keep their spaces here ("I Adore You "), unlike list pages, which remove them.
    EXPECT_EQ(c.titles.toList(), (QStringList{u"I Adore You "_s, u""_s, u"Third"_s, u""_s}));
    EXPECT_EQ(c.songLinks.toList(),
              (QStringList{u"https://y.qq.com/n/yqq/song/002.html"_s, u""_s, u"/3"_s, u""_s}));
    // An album is the text after `alt=` up to `src=` with quotes removed, so the space before
    // `src=` stays in "Album One "; with no `src=` the text runs to `</a>`, giving "No Src
    // width=1>"; with no `alt=` it is empty.
    EXPECT_EQ(c.albums.toList(), (QStringList{u"Album One "_s, u"No Src width=1>"_s, u""_s, u""_s}));
    EXPECT_EQ(c.singers.toList(), (QStringList{u"Singer A"_s, u"Singer B"_s, u"Singer C"_s, u""_s}));
    EXPECT_EQ(c.durations.toList(), (QStringList{u"03:30"_s, u"03:30"_s, u"03:30"_s, u""_s}));
}

// The scrapers' rules written the plain way, one cut of the whole block per column, to
// check the one-pass scrapers against on pages made of random pieces.
struct PlainColumns
{
    QStringList titles, singers, albums, durations, links;
};

// One cut per column over the whole block, mirroring the rules the parameterised cases fix, for
// the random comparison below.
PlainColumns referenceScrape(const QString &page, bool topList)
{
    // Chains splitPiece through optionals so a failed cut at any step passes nothing on instead of
    // cutting further.
    const auto piece = [](std::optional<QStringView> text, QStringView delimiter, qsizetype k) {
        return text ? splitPiece(*text, delimiter, k) : std::nullopt;
    };
    // A missing piece becomes an empty string, which is where every empty column entry comes from.
    const auto text = [](std::optional<QStringView> v) {
        return v ? v->toString() : QString();
    };
    QStringView block = page;
    // The block is the text between the first list start and the next "</ul>"; when the piece
    // after the start is empty, as at the page end or between two adjacent starts, the cut gives
    // nothing and the whole page stays the block.
    if (const auto inList = piece(splitPiece(page, u"<ul class=\"songlist__list\">", 1), u"</ul>", 0))
        block = *inList;
    // Chunk 0 is the text before the first song marker, so chunk i describes song i-1 and there
    // are chunks.size()-1 songs, never fewer than zero.
    const QList<QStringView> chunks = splitPieces(block, SongName);
    const qsizetype n = std::max<qsizetype>(chunks.size() - 1, 0);
    PlainColumns c;
    // Every column is sized n + 1: one entry per song plus the spare, e.g. two songs give three
    // entries, the last one empty.
    c.titles = c.singers = c.albums = c.durations = c.links = QStringList(n + 1);
    for (qsizetype i = 1; i < chunks.size(); ++i) {
        if (topList) {
            // The top list takes the first `<a title` tag anywhere in the chunk up to its `>`, and
            // the title is the text after the first `="`.
            const auto tag = piece(splitPiece(chunks[i], u"<a title", 1), u">", 0);
            c.titles[i - 1] = text(piece(piece(tag, u"=\"", 1), u"\"", 0));
            c.links[i - 1] = text(piece(piece(tag, u"href=\"", 1), u"\"", 0));
        } else {
            // List pages read only up to the chunk's first `>`, so any tag other than the title
            // link coming first gives an empty title and link.
            const auto tag = splitPiece(chunks[i], u">", 0);
            c.titles[i - 1] = text(piece(piece(tag, u"<a title=\"", 1), u"\"", 0)).remove(u' ');
            c.links[i - 1] = text(piece(piece(tag, u"href=\"", 1), u"\"", 0));
        }
    }
    // Each column is cut from the whole block by its own marker: piece i fills entry i-1, and the
    // loop stops after the spare slot, so pieces beyond n + 1 are dropped and a missing marker
    // moves later values up.
    const auto cut = [&](QStringList &column, const QString &marker, auto take) {
        const QList<QStringView> pieces = splitPieces(block, marker);
        for (qsizetype i = 1; i < pieces.size() && i - 1 <= n; ++i)
            column[i - 1] = text(take(pieces[i]));
    };
    if (topList) {
        cut(c.albums, u"<a class="_s,
            [&](QStringView p) { return piece(piece(splitPiece(p, u"</a>", 0), u"alt=", 1), u"src=", 0); });
        // Quotes are stripped after the cut, so `alt="q" src=` yields q plus the space before src.
        for (QString &album : c.albums)
            album.remove(u'"');
    } else {
        cut(c.albums, u"<div class=\"songlist__album\">"_s, [&](QStringView p) {
            return piece(piece(splitPiece(p, u"</div>", 0), u"<a title=\"", 1), u"\"", 0);
        });
    }
    cut(c.singers, u"<div title=\""_s, [](QStringView p) { return splitPiece(p, u"\"", 0); });
    cut(c.durations, u"<div class=\"songlist__time\">"_s,
        [](QStringView p) { return splitPiece(p, u"</div>", 0); });
    return c;
}

// The fragments are the scrapers' markers and pieces of them, so random sequences mix unclosed
// lists, repeated starts, half tags and stray quotes.
TEST(Scrapers, AgreeWithPlainCutsOnRandomPages)
{
    const QStringList fragments = {u"<ul class=\"songlist__list\">"_s,
                                   u"</ul>"_s,
                                   SongName,
                                   u"<div class=\"songlist__album\">"_s,
                                   u"<div title=\""_s,
                                   u"<div class=\"songlist__time\">"_s,
                                   u"<a class="_s,
                                   u"<a title=\"t i\" href=\"/h\">"_s,
                                   u"<a title"_s,
                                   u"=\"x"_s,
                                   u"href=\"/y"_s,
                                   u"\""_s,
                                   u">"_s,
                                   u"</div>"_s,
                                   u"</a>"_s,
                                   u"alt=\"q\" src=\"s\""_s,
                                   u"<"_s,
                                   u"歌 "_s};
    // A fixed seed makes every run build the same 3000 pages, so a failure printed here can be
    // reproduced.
    quint32 seed = 12345;
    const auto next = [&seed](quint32 bound) {
        // A linear congruential step; shifting out the low 8 bits drops the bits that repeat with
        // the shortest periods in a power-of-two modulus generator before the modulo.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    for (int round = 0; round < 3000; ++round) {
        QString page;
        const quint32 length = next(40);
        for (quint32 i = 0; i < length; ++i)
            page += fragments.at(next(quint32(fragments.size())));
        for (bool topList : {false, true}) {
            const SongColumns got = topList ? scrapeTopList(page) : scrapeListPage(page);
            const PlainColumns want = referenceScrape(page, topList);
            // ASSERT stops the test at the first disagreement and prints the page that caused it.
            ASSERT_EQ(got.titles.toList(), want.titles) << qPrintable(page);
            ASSERT_EQ(got.songLinks.toList(), want.links) << qPrintable(page);
            ASSERT_EQ(got.albums.toList(), want.albums) << qPrintable(page);
            ASSERT_EQ(got.singers.toList(), want.singers) << qPrintable(page);
            ASSERT_EQ(got.durations.toList(), want.durations) << qPrintable(page);
        }
    }
}

// Markers of the long and short description divisions and of the two cover forms; CoverLogo is the
// cover span that also carries an id.
const QString LongDesc = u"<div class=\"about__cont\">"_s;
const QString ShortDesc = u"<div class=\"data__desc_txt\" id=\"short_desc\">"_s;
const QString Cover = u"<span class=\"data__cover\">"_s;
const QString CoverLogo = u"<span class=\"data__cover\" id=\"logo\">"_s;

// Expected results: the short description wins over the long one, `&nbsp;` and paragraph tags go
// while `<br>` stays, 45 spaces come out as 15, other entities stay encoded, a missing end of
// division reads to the end, and a page without either division gets the fixed placeholder text.
TEST(ReadListHeader, DescriptionRules)
{
    const struct
    {
        const char *name;
        QString page;
        QString expected;
    } cases[] = {
        {"long only, cleaned", LongDesc + u"<p>一&nbsp;二</p><p><br>三</p></div>"_s, u"一二<br>三"_s},
        {"45 spaces give 15", LongDesc + u"a"_s + QString(45, u' ') + u"b</div>"_s,
         u"a"_s + QString(15, u' ') + u"b"_s},
        {"short wins", LongDesc + u"long</div>"_s + ShortDesc + u"<p>short</p></div>"_s, u"short"_s},
        {"neither", u"<html></html>"_s, u"暂无简介"_s},
        {"only short", ShortDesc + u"s&nbsp;</div>"_s, u"s"_s},
        {"entities kept", LongDesc + u"&lt;b&gt;</div>"_s, u"&lt;b&gt;"_s},
        {"no end of division", LongDesc + u"to the end"_s, u"to the end"_s},
    };
    for (const auto &c : cases) {
        ListHeader header;
        readListHeader(c.page, header);
        EXPECT_EQ(header.description, c.expected) << c.name;
    }
}

// The list title comes from the cover image's alt and is copied to the label; the address is kept
// as written, since https is only added by coverLoadAddress.
TEST(ReadListHeader, CoverRules)
{
    ListHeader header;
    readListHeader(QString(Cover + u"<img src=\"//y.gtimg.cn/a.jpg\" alt=\"七里香\" class=\"x\"/></span>"_s),
                   header);
    EXPECT_EQ(header.listTitle, u"七里香"_s);
    EXPECT_EQ(header.listTitleLabel, u"七里香"_s);
    EXPECT_EQ(header.coverAddress, u"//y.gtimg.cn/a.jpg"_s);
    EXPECT_TRUE(header.coverRequested);

    // Both forms: the second one wins.
    header = {};
    readListHeader(QString(Cover + u"<img alt=\"one\" src=\"1.jpg\"></span>"_s + CoverLogo +
                           u"<img alt=\"two\" src=\"2.jpg\"></span>"_s),
                   header);
    EXPECT_EQ(header.listTitle, u"two"_s);
    EXPECT_EQ(header.coverAddress, u"2.jpg"_s);

    // No alt: the earlier list title stays and is shown.
    header = {};
    header.listTitle = u"earlier"_s;
    readListHeader(QString(Cover + u"<img src=\"3.jpg\"></span>"_s), header);
    EXPECT_EQ(header.listTitle, u"earlier"_s);
    EXPECT_EQ(header.listTitleLabel, u"earlier"_s);
    EXPECT_EQ(header.coverAddress, u"3.jpg"_s);

    // No " src=": the address keeps the element's inner markup.
    header = {};
    readListHeader(QString(Cover + u"<img alt=\"t\" data-src=\"4.jpg\"></span>"_s), header);
    EXPECT_EQ(header.listTitle, u"t"_s);
    EXPECT_EQ(header.coverAddress, u"<img alt=\"t\" data-src=\"4.jpg\">"_s);

    // No cover element at all: nothing changes.
    header = {};
    header.listTitle = u"kept"_s;
    header.coverAddress = u"kept.jpg"_s;
    readListHeader(u"<p>no cover</p>"_s, header);
    EXPECT_EQ(header.listTitle, u"kept"_s);
    EXPECT_EQ(header.coverAddress, u"kept.jpg"_s);
    EXPECT_FALSE(header.coverRequested);
}

// "https:" is prepended unless "https:" already occurs somewhere in the text, including in a
// query.
TEST(CoverLoadAddress, PrefixesHttpsUnlessPresent)
{
    EXPECT_EQ(coverLoadAddress(u"//y.gtimg.cn/a.jpg"_s), u"https://y.gtimg.cn/a.jpg"_s);
    EXPECT_EQ(coverLoadAddress(u"https://y.gtimg.cn/a.jpg"_s), u"https://y.gtimg.cn/a.jpg"_s);
    EXPECT_EQ(coverLoadAddress(u"http://x/?next=https://y"_s), u"http://x/?next=https://y"_s);
    EXPECT_EQ(coverLoadAddress(u"http://x/a.jpg"_s), u"https:http://x/a.jpg"_s);
}

// The spare last entry never becomes a row, rows are numbered from 1, and with the fallback flag
// an empty singer is replaced by the list title, e.g. row 1 shows 列表.
TEST(SongTableRows, NumbersRowsHidesSpareAndFallsBack)
{
    SongColumns columns;
    columns.titles = {u"a"_s, u"b"_s, u"spare"_s};
    columns.singers = {u""_s, u"B"_s, u"spare"_s};
    columns.albums = {u"x"_s, u""_s, u""_s};
    columns.durations = {u"1"_s, u"2"_s, u""_s};
    columns.songLinks = {u"/a"_s, u"/b"_s, u""_s};

    const QList<SongRow> list = songTableRows(columns, true, u"列表"_s).toList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], (SongRow{u"1"_s, u"a"_s, u"列表"_s, u"x"_s, u"1"_s, u"/a"_s}));
    EXPECT_EQ(list[1], (SongRow{u"2"_s, u"b"_s, u"B"_s, u""_s, u"2"_s, u"/b"_s}));

    // Top lists show each row's own singer, never the list title.
    EXPECT_EQ(songTableRows(columns, false, u"列表"_s).cell(0, 2), u""_s);
    // Columns with no entries at all give no rows, not an error.
    EXPECT_TRUE(songTableRows(SongColumns{}, true, u""_s).isEmpty());
}

// The parser keeps the list header between pages and reports single-song failures through the log
// callback passed at construction.
TEST(SongPageParser, KeepsStateAcrossPagesAndLogsSingleSongFailures)
{
    QStringList log;
    SongPageParser parser(Origin, [&](const QString &text) { log.append(text); });
    const QString playlist =
        listPage(listRow(u"a"_s, u"/a"_s, u"A"_s, u""_s, u"1"_s),
                 LongDesc + u"desc</div>"_s + Cover + u"<img alt=\"My List\" src=\"//c/1.jpg\"></span>"_s);

    ParseOutcome out = parser.parseSongPage(u"https://y.qq.com/n/yqq/playlist/1.html"_s, playlist);
    EXPECT_EQ(out.kind, PageKind::List);
    ASSERT_TRUE(out.rows);
    EXPECT_EQ(out.rows->cell(0, 2), u"My List"_s); // empty singer falls back to the list title
    EXPECT_TRUE(out.headerRead);
    EXPECT_EQ(parser.header().description, u"desc"_s);
    // The address handed out has https prepended, and the header stores that prefixed form too.
    EXPECT_EQ(parser.takeCoverAddress(), u"https://c/1.jpg"_s);
    EXPECT_EQ(parser.header().coverAddress, u"https://c/1.jpg"_s);

    // A top list: its own singer entries; the header stays.
    const QString toplist = u"<ul class=\"songlist__list\">"_s +
                            topRow(u"<a title=\"t\" href=\"/t\">"_s, u""_s, u""_s) + u"</ul>"_s;
    // A copy taken before the next parse, checked after the top list is parsed, shows that a new
    // outcome does not change rows already handed out.
    const SongRows shown = *out.rows; // what the table holds while the next page is parsed
    out = parser.parseSongPage(u"https://y.qq.com/n/yqq/toplist/4.html"_s, toplist);
    EXPECT_EQ(out.kind, PageKind::TopList);
    EXPECT_EQ(out.rows->cell(0, 2), u""_s);
    // A top list does not read a header, so the earlier list title survives.
    EXPECT_FALSE(out.headerRead);
    EXPECT_EQ(parser.header().listTitle, u"My List"_s);
    EXPECT_EQ(shown.toList(), (QList<SongRow>{{u"1"_s, u"a"_s, u"My List"_s, u"A"_s, u"1"_s, u"/a"_s}}));

    // A single song.
    out = parser.parseSongPage(u"https://y.qq.com/n/yqq/song/9.html"_s, u"<h1 title=\"Two Words\">"_s);
    // A single song gives one row: its heading title, "Null" in the singer, album and duration
    // cells, and the link itself as the address.
    EXPECT_EQ(out.rows->toList(), (QList<SongRow>{{u"1"_s, u"Two Words"_s, u"Null"_s, u"Null"_s, u"Null"_s,
                                                   u"https://y.qq.com/n/yqq/song/9.html"_s}}));
    EXPECT_TRUE(log.isEmpty());

    // A single song without heading: no rows, one log entry per attempt.
    out = parser.parseSongPage(u"https://y.qq.com/n/yqq/song/9.html"_s, u"<html>loading</html>"_s);
    EXPECT_FALSE(out.rows);
    // Each of the SingleSongAttempts tries that finds no heading logs the same line once.
    EXPECT_EQ(out.failedAttempts, SongPageParser::SingleSongAttempts);
    EXPECT_EQ(log, QStringList(SongPageParser::SingleSongAttempts, u"Parsing addres failure"_s));

    // An unknown link changes nothing.
    out = parser.parseSongPage(u"https://y.qq.com/n/yqq/mv/1.html"_s, playlist);
    EXPECT_EQ(out.kind, PageKind::None);
    EXPECT_FALSE(out.rows);
}

} // namespace
} // namespace lyrobin
