/*
 * Splits a whole text with one QStringMatcher, so its skip table is built once per call rather
 * than once per piece.
 */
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
        // The search goes on past the whole delimiter, so "a,b," cut at "," gives "a", "b" and "".
        from = at + delimiter.size();
    }
    pieces.append(text.mid(from));
    return pieces;
}

} // namespace lyrobin
