// The file-name sanitiser: nothing illegal left, at most 200 bytes, whole characters, and
// a second pass changes nothing.
#include "download/resolver.h"

#include <cstdlib>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString once = lyrobin::SafeFileName(text);
    for (QChar c : once) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringView(u"\\/:*?<>|\"").contains(c))
            std::abort();
    }
    if (once.toUtf8().size() > lyrobin::MaxStemBytes)
        std::abort();
    if (!once.isEmpty() && once.back().isHighSurrogate() && !text.isEmpty())
        std::abort();
    QString again = once;
    if (lyrobin::SafeFileName(again) != once)
        std::abort();
    return 0;
}
