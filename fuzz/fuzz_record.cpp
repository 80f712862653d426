// The download record's file, read back whatever it holds.
#include "download/downloadrecord.h"

#include <cstdlib>
#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const lyrobin::RecordContents contents = lyrobin::readRecord(bytes);
    if (contents.history.size() > lyrobin::DownloadRecord::MaxHistory)
        std::abort();
    for (const lyrobin::KeptSong &song : contents.unfinished) {
        if (song.job.stem.isEmpty() || song.job.stem.contains(QLatin1Char('/')) ||
            !lyrobin::qualityByCode(song.job.quality))
            std::abort();
    }
    // What was read is written and read again as it was.
    const lyrobin::RecordContents again = lyrobin::readRecord(lyrobin::writeRecord(contents));
    if (again.unfinished.size() != contents.unfinished.size() ||
        again.history.size() != contents.history.size())
        std::abort();
    return 0;
}
