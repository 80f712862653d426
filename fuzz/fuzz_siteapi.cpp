// The site API's answer for one song, and the code of any answer.
#include "sources/siteapi.h"

#include <cstdlib>
#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray answer = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // Any answer's code is read without harm (the site client looks at every answer's).
    (void)lyrobin::answerCode(answer);
    const lyrobin::ApiSong song = lyrobin::readSongAnswer(answer);
    if (!song.error.isEmpty())
        return 0;
    // What is read back is never a way out of the stream host.
    for (const QString &path : song.paths) {
        if (path.startsWith(QLatin1Char('/')) || path.contains(QStringLiteral("://")) ||
            path.section(QLatin1Char('?'), 0, 0).split(QLatin1Char('/')).contains(QStringLiteral("..")))
            std::abort();
        for (const QString &address : lyrobin::streamAddresses(path, song.hosts, QStringLiteral("https://h.test")))
            if (!address.startsWith(QStringLiteral("http")))
                std::abort();
    }
    return 0;
}
