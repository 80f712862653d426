// The resolver answer's five blocks.
#include "download/resolver.h"

#include <cstdlib>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString markup = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const lyrobin::ResolvedLinks links = lyrobin::readResolverResult(markup);
    // No link may be longer than the input or keep a leftover "amp;", so entities such as &amp;
    // must come out decoded.
    for (const QString &link : links) {
        if (link.size() > markup.size() || link.contains(QStringLiteral("amp;")))
            std::abort();
    }
    return 0;
}
