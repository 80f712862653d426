/*
 * Times splitPieces over generated pages of 1000 and 32767 songs, where each song is one delimited
 * span followed by 800 filler characters. Throughput counts two bytes per UTF-16 character of the
 * page.
 */
#include "parse/splitpiece.h"

#include <benchmark/benchmark.h>

#include <QString>

using namespace Qt::StringLiterals;

namespace {

QString makePage(int songs)
{
    QString page;
    page.reserve(songs * 1000);
    for (int i = 0; i < songs; ++i) {
        // The delimiter searched for occurs exactly once per song, inside each appended row.
        page += u"<li><span class=\"songlist__songname_txt\"><a title=\"歌曲 "_s + QString::number(i) +
                u"\" href=\"https://y.qq.com/n/yqq/song/x.html\">歌曲</a></span>"_s + QString(800, u'.');
    }
    return page;
}

void BM_SplitPieces(benchmark::State &state)
{
    const QString page = makePage(int(state.range(0)));
    for (auto _ : state) {
        const QList<QStringView> pieces = lyrobin::splitPieces(page, u"<span class=\"songlist__songname_txt\">"_s);
        benchmark::DoNotOptimize(pieces.size());
    }
    state.SetBytesProcessed(state.iterations() * page.size() * 2);
}
BENCHMARK(BM_SplitPieces)->Arg(1000)->Arg(32767)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
