// Scraping cost against the cheapest possible look at the page: one indexOf pass that
// only counts the song-name marker.
#include "parse/markerindex.h"
#include "parse/songpage.h"
#include "parse/songtablemodel.h"
#include "parse/splitpiece.h"

#include <benchmark/benchmark.h>
#include <QString>

using namespace Qt::StringLiterals;

namespace {

// Every song row written by makeListPage holds this marker exactly once, so counting its matches
// gives the song count. BM_SplitPieces splits on it, and it is the third landmark (index 2) given
// to MarkerIndex below.
const QString SongNameMarker = u"<span class=\"songlist__songname_txt\">"_s;

// A list page shaped like the site's: about 1000 characters of markup per song.
QString makeListPage(int songs)
{
    // The head carries the cover span, the about block and the opening of the song list, so the
    // page has these landmarks as well as the per-song ones that MarkerIndex looks for.
    QString page =
        u"<html><head><title>歌单</title></head><body><div class=\"data__cont\">"
        u"<span class=\"data__cover\"><img src=\"//y.gtimg.cn/music/photo/1.jpg\" alt=\"测试歌单\" "
        u"class=\"data__photo\"></span></div><div class=\"about__cont\"><p>简介</p></div>"
        u"<ul class=\"songlist__list\">"_s;
    // Reserving about 1010 characters per row plus 1000 for the head and tail keeps the appends
    // below from reallocating. For 1000 songs that is 1,011,000 characters.
    page.reserve(qsizetype(songs) * 1010 + 1000);
    for (int i = 0; i < songs; ++i) {
        // The number goes into the mid, position, title, link, singer and album of each row, so no
        // two rows are the same, and rows get longer as the number gains digits.
        const QString n = QString::number(i);
        page +=
            u"<li mid=\"00"_s + n + u"\" ix=\""_s + n +
            u"\"><div class=\"songlist__item\"><div class=\"songlist__edit sprite\">"
            u"<input type=\"checkbox\" class=\"songlist__checkbox\"></div><div class=\"songlist__number\">"_s +
            n +
            u"</div><div class=\"songlist__songname\"><span class=\"songlist__songname_txt\"><a title=\"歌曲 名字 "_s +
            n + u"\" href=\"https://y.qq.com/n/yqq/song/00"_s + n + u".html\">歌曲 名字 "_s + n +
            u"</a></span><div class=\"mod_list_menu\"><a href=\"javascript:;\" class=\"list_menu__item "
            u"list_menu__play js_play\" title=\"播放\"><i class=\"list_menu__icon_play\"></i><span "
            u"class=\"icon_txt\">播放</span></a><a href=\"javascript:;\" class=\"list_menu__item "
            u"list_menu__add js_fav\" title=\"添加到歌单\"><i class=\"list_menu__icon_add\"></i></a>"
            u"<a href=\"javascript:;\" class=\"list_menu__item list_menu__down js_down\" title=\"下载\">"
            u"<i class=\"list_menu__icon_down\"></i></a></div></div><div title=\"歌手 "_s +
            n +
            u"\" class=\"songlist__artist\"><a href=\"https://y.qq.com/n/yqq/singer/1.html\" "
            u"class=\"singer_name\">歌手</a></div><div class=\"songlist__album\"><a title=\"专辑 "_s +
            n +
            u"\" href=\"https://y.qq.com/n/yqq/album/1.html\" class=\"album_name\">专辑</a></div>"
            u"<div class=\"songlist__time\">04:"_s +
            QString::number(i % 60).rightJustified(2, u'0') +
            u"</div><div class=\"songlist__other\"><i class=\"icon_sprite\"></i></div>"
            u"<a href=\"javascript:;\" class=\"songlist__delete js_delete\" title=\"删除\">删除</a>"
            u"</div></li>\n"_s;
    }
    // This closing tag is the end landmark of the list.
    page += u"</ul></body></html>"_s;
    return page;
}

// Both pages are static, so they are built once, on the first call, and shared by every benchmark.
// Any count other than 1000 gets the 32767-song page, so the registered arguments must be 1000 or
// 32767.
const QString &pageFor(int songs)
{
    static QString small = makeListPage(1000);
    static QString large = makeListPage(32767);
    return songs == 1000 ? small : large;
}

void BM_IndexOfPass(benchmark::State &state)
{
    const QString &page = pageFor(int(state.range(0)));
    // Each search starts after the end of the previous match, so a match is never counted twice.
    // The count should equal the song count, for example 32767.
    for (auto _ : state) {
        qsizetype count = 0;
        for (qsizetype at = page.indexOf(SongNameMarker); at >= 0;
             at = page.indexOf(SongNameMarker, at + SongNameMarker.size()))
            ++count;
        benchmark::DoNotOptimize(count);
    }
    // The size is in UTF-16 code units, not bytes, divided by a million.
    state.counters["page_MB"] = double(page.size()) / 1e6;
}

void BM_ScrapeListPage(benchmark::State &state)
{
    const QString &page = pageFor(int(state.range(0)));
    // One parser is reused for every iteration. An iteration is marked as failed when the rows are
    // missing or their number differs from the argument.
    lyrobin::SongPageParser parser(u"https://y.qq.com"_s);
    for (auto _ : state) {
        const lyrobin::ParseOutcome outcome =
            parser.parseSongPage(u"https://y.qq.com/n/yqq/playlist/1.html"_s, page);
        if (!outcome.rows || outcome.rows->size() != state.range(0))
            state.SkipWithError("wrong number of rows");
        benchmark::DoNotOptimize(outcome.rows->size());
    }
}

// The scraper alone: the five column lists, without the table rows or the header.
void BM_ScrapeColumns(benchmark::State &state)
{
    const QString &page = pageFor(int(state.range(0)));
    for (auto _ : state) {
        const lyrobin::SongColumns columns = lyrobin::scrapeListPage(page);
        // The scraper must find exactly as many songs as the page was built with.
        if (columns.songCount() != state.range(0))
            state.SkipWithError("wrong number of songs");
        benchmark::DoNotOptimize(columns.songCount());
    }
}

void BM_SplitPieces(benchmark::State &state)
{
    const QString &page = pageFor(int(state.range(0)));
    // Only the number of pieces is kept, so the timing covers the split itself.
    for (auto _ : state)
        benchmark::DoNotOptimize(lyrobin::splitPieces(page, SongNameMarker).size());
}

// FillSongTable: the rows over the column lists written into the model. The columns are
// shared, not copied: the cost is reading cells, measured below.
void BM_FillSongTable(benchmark::State &state)
{
    // The page is parsed once, before the loop, so only building the rows from the parser's
    // columns and setting them on the model is timed.
    const QString &page = pageFor(32767);
    lyrobin::SongPageParser parser(u"https://y.qq.com"_s);
    parser.parseSongPage(u"https://y.qq.com/n/yqq/playlist/1.html"_s, page);
    lyrobin::SongTableModel model;
    for (auto _ : state) {
        model.setRows(lyrobin::songTableRows(parser.columns(), true, parser.header().listTitle));
        benchmark::DoNotOptimize(model.rowCount());
    }
}

// Every cell of a 32767-row table read once as a string, as the command-line report does
// (a view reads only the rows it shows).
void BM_ReadAllCells(benchmark::State &state)
{
    const QString &page = pageFor(32767);
    lyrobin::SongPageParser parser(u"https://y.qq.com"_s);
    parser.parseSongPage(u"https://y.qq.com/n/yqq/playlist/1.html"_s, page);
    lyrobin::SongTableModel model;
    model.setRows(lyrobin::songTableRows(parser.columns(), true, parser.header().listTitle));
    // The model is filled once. Summing the string lengths of every cell in every column makes
    // sure each read has a result that is used.
    for (auto _ : state) {
        qsizetype units = 0;
        for (int r = 0; r < model.rowCount(); ++r) {
            for (int c = 0; c < lyrobin::SongTableModel::ColumnCount; ++c)
                units += model.cell(r, c).size();
        }
        benchmark::DoNotOptimize(units);
    }
}

// The one scan over the page that finds every landmark.
void BM_MarkerIndexOnly(benchmark::State &state)
{
    const QString &page = pageFor(32767);
    for (auto _ : state) {
        // The index is built again on every iteration, so the whole scan is timed. SongNameMarker
        // sits at position 2 in this list, so count(2) should be 32767.
        lyrobin::MarkerIndex index(
            page,
            {u"<ul class=\"songlist__list\">", u"</ul>", SongNameMarker, u"<div class=\"songlist__album\">",
             u"<div title=\"", u"<div class=\"songlist__time\">", u"<a class=",
             u"<div class=\"about__cont\">", u"<div class=\"data__desc_txt\" id=\"short_desc\">",
             u"<span class=\"data__cover\">", u"<span class=\"data__cover\" id=\"logo\">"});
        benchmark::DoNotOptimize(index.count(2));
    }
}

// Only 1000 and 32767 are passed as arguments, matching the two pages that pageFor holds. The
// benchmarks with no argument always use the large page.
BENCHMARK(BM_IndexOfPass)->Arg(1000)->Arg(32767)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeListPage)->Arg(1000)->Arg(32767)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeColumns)->Arg(1000)->Arg(32767)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitPieces)->Arg(32767)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkerIndexOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillSongTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAllCells)->Unit(benchmark::kMillisecond);

} // namespace

// The macro supplies a main that parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
