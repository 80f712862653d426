// Today's lists through the site's API: a list answer of each kind, and pasted text.
#include "sources/sitelists.h"
#include "parse/linkintake.h"

#include <cstdlib>
#include <QByteArray>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    using lyrobin::ApiListKind;
    for (const ApiListKind kind : {ApiListKind::Album, ApiListKind::Playlist, ApiListKind::Singer, ApiListKind::TopList,
                                   ApiListKind::Song}) {
        const lyrobin::ApiListPage page = lyrobin::readListAnswer({kind, QStringLiteral("A1"), 0}, bytes,
                                                                  u"https://y.qq.com", u"https://y.gtimg.cn");
        // The columns hold the same number of songs, and every song link is the site's.
        const lyrobin::SongColumns &c = page.columns;
        if (c.singers.size() != c.titles.size() || c.songLinks.size() != c.titles.size() ||
            page.songs != c.titles.size())
            std::abort();
        for (qsizetype i = 0; i < c.songLinks.size(); ++i) {
            if (!c.songLinks.at(i).isEmpty() &&
                !c.songLinks.at(i).startsWith(u"https://y.qq.com/n/ryqq/songDetail/"))
                std::abort();
        }
    }
    // Pasted text: a link taken is on the site origin, or a short link to follow.
    const QString text = QString::fromUtf8(bytes.first(std::min<qsizetype>(bytes.size(), 4096)));
    if (const std::optional<lyrobin::PastedLink> link = lyrobin::pastedSiteLink(text, u"https://y.qq.com")) {
        if (!link->short_ && !link->link.startsWith(u"https://y.qq.com/"))
            std::abort();
        if (link->short_ && !link->link.startsWith(u"http"))
            std::abort();
    }
    return 0;
}
