// The description of bytes kept for a later run, read back whatever it holds.
#include "download/partialfolder.h"

#include <cstdlib>
#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<lyrobin::KeptTransfer> kept = lyrobin::readKeptTransfer(bytes);
    if (!kept)
        return 0;
    // Only what a transfer could go on from: a target, a file to check a resume against, and
    // counts that fit it.
    if (kept->key.isEmpty() || kept->identity.validator().isEmpty() || kept->identity.total <= 0 ||
        kept->headSize < 0 || kept->replaced < 0 || kept->replaced > kept->identity.total)
        std::abort();
    // What was read is written and read again as it was.
    const std::optional<lyrobin::KeptTransfer> again =
        lyrobin::readKeptTransfer(lyrobin::writeKeptTransfer(*kept));
    if (!again || again->key != kept->key || again->identity.etag != kept->identity.etag ||
        again->identity.lastModified != kept->identity.lastModified ||
        again->identity.total != kept->identity.total || again->headSize != kept->headSize ||
        again->replaced != kept->replaced || again->taggedKind != kept->taggedKind ||
        again->tagError != kept->tagError || again->bytes != kept->bytes || again->digest != kept->digest)
        std::abort();
    return 0;
}
