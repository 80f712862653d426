// The update page's bytes, title and "---" parts.
#include "app/updatecheck.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text =
        lyrobin::BytesToText(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    // Only a page that yields a title whose split succeeds is checked: neither the version nor any
    // address may still hold the "---" separator.
    if (const std::optional<QString> title = lyrobin::updatePageTitle(text)) {
        if (const std::optional<lyrobin::UpdateTitle> parts = lyrobin::splitUpdateTitle(*title)) {
            if (parts->version.contains(QStringLiteral("---")) ||
                (parts->address && parts->address->contains(QStringLiteral("---"))))
                std::abort();
        }
    }
    return 0;
}
