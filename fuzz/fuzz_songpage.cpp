// The classifier with each scraper and the list header over arbitrary page text.
#include "parse/songpage.h"

#include <cstdlib>
#include <QString>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString page = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    lyrobin::SongPageParser parser(u"https://y.qq.com"_s);
    for (const QString &link :
         {u"https://y.qq.com/n/yqq/song/1.html"_s, u"https://y.qq.com/n/yqq/playlist/1.html"_s,
          u"https://y.qq.com/n/yqq/toplist/1.html"_s}) {
        const lyrobin::ParseOutcome outcome = parser.parseSongPage(link, page);
        const lyrobin::SongColumns &c = parser.columns();
        const qsizetype n = c.titles.size();
        // Columns exist once a list was scraped: one entry per song plus the spare.
        const bool scraped =
            outcome.kind == lyrobin::PageKind::List || outcome.kind == lyrobin::PageKind::TopList;
        if ((scraped && n < 1) || c.singers.size() != n || c.albums.size() != n || c.durations.size() != n ||
            c.songLinks.size() != n)
            std::abort();
        if (outcome.rows && outcome.kind != lyrobin::PageKind::Song && outcome.rows->size() != n - 1)
            std::abort();
        parser.takeCoverAddress();
    }
    lyrobin::ListHeader header;
    lyrobin::readListHeader(page, header);
    return 0;
}
