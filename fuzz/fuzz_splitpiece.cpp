// splitPiece against splitPieces: the first byte sets the delimiter's length.
#include "parse/splitpiece.h"

#include <cstdlib>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The delimiter takes 0 to 7 bytes after the first, capped by what is left: with a first byte
    // of 10 and six bytes in all, it takes 2.
    const size_t delimiterBytes = std::min<size_t>(data[0] % 8, size - 1);
    const QString delimiter =
        QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(delimiterBytes));
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1 + delimiterBytes),
                                           qsizetype(size - 1 - delimiterBytes));
    const QList<QStringView> pieces = lyrobin::splitPieces(text, delimiter);
    // Indices run two past the last piece, so splitPiece must give nothing there and match
    // splitPieces at every index before.
    for (qsizetype k = 0; k < pieces.size() + 2; ++k) {
        const std::optional<QStringView> piece = lyrobin::splitPiece(text, delimiter, k);
        if (piece.has_value() != (k < pieces.size()) || (piece && *piece != pieces.at(k)))
            std::abort();
    }
    return 0;
}
