// The site API's answer for one song, the code of any answer and whether it refuses.
#include "sources/siteapi.h"

#include <cstdlib>
#include <QByteArray>
#include <QDateTime>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray answer = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // Any answer's code is read without harm (the site client looks at every answer's).
    (void)lyrobin::answerCode(answer);
    // So is whether it refuses (too many requests, a login), and a Retry-After made of it.
    (void)lyrobin::siteRefusal(200, answer, true);
    static const QDateTime now = QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC);
    if (const int wait = lyrobin::retryAfterSeconds(answer.left(64), now); wait < 0 || wait > 24 * 3600)
        std::abort();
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
