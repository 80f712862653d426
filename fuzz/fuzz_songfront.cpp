// A song body's first bytes: its container, and its front tagged while it streams in.
#include "download/songfile.h"

#include <cstdlib>
#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)lyrobin::sniffAudio(body);
    static const lyrobin::SongTags tags{QStringLiteral("晴天"),
                                        QStringLiteral("周杰伦"),
                                        QStringLiteral("叶惠美"),
                                        3,
                                        {QByteArray("\xFF\xD8\xFF\xE0jpeg"), 1, 1, 24}, {}};
    // Half of it first, as it arrives, then all of it.
    for (const bool ended : {false, true}) {
        const QByteArrayView start(body.constData(), ended ? body.size() : body.size() / 2);
        const lyrobin::HeadRewrite front = lyrobin::rewriteSongHead(start, ended, tags);
        if (ended && !front.ready)
            std::abort(); // the whole body always decides
        if (front.ready && (front.replaced < 0 || front.replaced > start.size()))
            std::abort();
        if (!front.head.isEmpty() && front.taggedKind == lyrobin::AudioKind::Unknown)
            std::abort();
    }
    return 0;
}
