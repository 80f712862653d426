#include "parse/splitpiece.h"

#include <QStringMatcher>

namespace lyrobin {

QList<QStringView> splitPieces(QStringView text, QStringView delimiter)
{
    QList<QStringView> pieces;
    if (text.isEmpty())
        return pieces;
    if (delimiter.isEmpty()) {
        pieces.append(text);
        return pieces;
    }
    const QStringMatcher matcher(delimiter);
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = matcher.indexIn(text, from);
        if (at < 0)
            break;
        pieces.append(text.mid(from, at - from));
        from = at + delimiter.size();
    }
    pieces.append(text.mid(from));
    return pieces;
}

std::optional<QStringView> splitPiece(QStringView text, QStringView delimiter, qsizetype k)
{
    if (text.isEmpty() || k < 0)
        return std::nullopt;
    if (delimiter.isEmpty())
        return k == 0 ? std::optional<QStringView>(text) : std::nullopt;
    const QStringMatcher matcher(delimiter);
    qsizetype from = 0;
    for (qsizetype piece = 0;; ++piece) {
        const qsizetype at = matcher.indexIn(text, from);
        if (piece == k)
            return at < 0 ? text.mid(from) : text.mid(from, at - from);
        if (at < 0)
            return std::nullopt;
        from = at + delimiter.size();
    }
}

qsizetype countOccurrences(QStringView text, QStringView delimiter)
{
    if (text.isEmpty() || delimiter.isEmpty())
        return 0;
    const QStringMatcher matcher(delimiter);
    qsizetype count = 0;
    for (qsizetype at = matcher.indexIn(text, 0); at >= 0; at = matcher.indexIn(text, at + delimiter.size()))
        ++count;
    return count;
}

} // namespace lyrobin
