// Where the audio of a song file lies, whatever the file holds: inside the file, or nothing.
#include "library/audiodigest.h"

#include <cstdlib>
#include <QBuffer>
#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;
    const std::optional<lyrobin::AudioSpan> span = lyrobin::audioSpan(buffer, bytes.size());
    if (span && (span->offset < 0 || span->length < 0 || span->offset + span->length > bytes.size()))
        std::abort();
    return 0;
}
