// Today's pages: the data block and the markup rows over arbitrary page text.
#include "parse/pagedata.h"
#include "parse/songpage.h"

#include <cstdlib>
#include <QString>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString page = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    lyrobin::SongPageParser parser(u"https://y.qq.com"_s);
    // The same parser is reused for all three link kinds, so state left by one parse meets the
    // next.
    for (const QString &link :
         {u"https://y.qq.com/n/ryqq/songDetail/1"_s, u"https://y.qq.com/n/ryqq/playlist/1"_s,
          u"https://y.qq.com/n/ryqq_v2/toplist/1"_s}) {
        const lyrobin::ParseOutcome outcome = parser.parseSongPage(link, page);
        const lyrobin::SongColumns &c = parser.columns();
        const qsizetype n = c.titles.size();
        // All five column lists must keep one length, whatever the page holds.
        if (c.singers.size() != n || c.albums.size() != n || c.durations.size() != n ||
            c.songLinks.size() != n)
            std::abort();
        // Rows or the notice that there are none, never both.
        if (bool(outcome.rows) == outcome.notices.contains(u"[系统提示] 页面中没有找到歌曲列表"_s))
            std::abort();
        // There is one row fewer than column entries: with three titles, exactly two rows are
        // expected.
        if (outcome.rows && outcome.rows->size() != n - 1)
            std::abort();
        parser.takeCoverAddress();
    }
    // The extracted data block, when found, must be bounded by braces, whatever text surrounds it.
    if (const std::optional<QString> json = lyrobin::initialDataJson(page)) {
        if (!json->startsWith(u'{') || !json->endsWith(u'}'))
            std::abort();
    }
    return 0;
}
