// The site's lyrics: read as text, merged with a translation, made into a file's bytes.
#include "download/lyrics.h"

#include <cstdlib>
#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // The first half is the lyrics, the second their translation.
    const qsizetype half = bytes.size() / 2;
    const lyrobin::SiteLyrics lyric = lyrobin::readSiteLyrics(bytes.first(half));
    const lyrobin::SiteLyrics translation = lyrobin::readSiteLyrics(bytes.sliced(half));
    if (lyric.error.isEmpty() == lyric.text.isEmpty() && !lyric.text.isEmpty())
        std::abort();
    const QString merged = lyrobin::withTranslation(lyric.text, translation.text);
    // Nothing of the original is lost, and nothing beyond the two is made up.
    if (merged.size() < lyric.text.size() - lyric.text.count(QLatin1Char('\r')) ||
        merged.size() > lyric.text.size() + translation.text.size() + 1)
        std::abort();
    (void)lyrobin::hasTimeTags(merged);
    bool lossy = false;
    const QByteArray gbk = lyrobin::encodeLyrics(merged, lyrobin::LyricsEncoding::Gbk, &lossy);
    const QByteArray utf8 = lyrobin::encodeLyrics(merged, lyrobin::LyricsEncoding::Utf8);
    if (!merged.trimmed().isEmpty() && (gbk.isEmpty() || utf8.isEmpty()))
        std::abort();
    return 0;
}
