// A song body's first bytes: its container, and its front tagged while it streams in.
#include "download/songfile.h"

#include <cstdlib>
#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)lyrobin::sniffAudio(body);
    static const lyrobin::SongTags tags = [] {
        lyrobin::SongTags t;
        t.title = QStringLiteral("晴天");
        t.artist = QStringLiteral("周杰伦");
        t.album = QStringLiteral("叶惠美");
        t.track = 3;
        t.cover = {QByteArray("\xFF\xD8\xFF\xE0jpeg"), 1, 1, 24};
        t.albumArtist = t.artist;
        t.trackCount = 11;
        t.disc = 1;
        t.date = QStringLiteral("2003-07-31");
        t.genre = QStringLiteral("流行");
        t.songMid = QStringLiteral("0039MnYb0qxYhV");
        t.songNumber = 97773;
        return t;
    }();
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
