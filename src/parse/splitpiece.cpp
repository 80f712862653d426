#include "parse/splitpiece.h"

#include "parse/textscan.h"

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

namespace {

// The first occurrence of `needle` at or after `from`: a scan for its first unit, then a
// comparison. Cheap for the short texts and tag-like delimiters cut piece by piece, where
// building a skip table per call would cost more than the search.
qsizetype findFrom(QStringView text, QStringView needle, qsizetype from)
{
    const char16_t first = needle.front().unicode();
    const qsizetype last = text.size() - needle.size();
    const QChar *data = text.data();
    for (qsizetype at = findUnit(data, from, last + 1, first); at >= 0;
         at = findUnit(data, at + 1, last + 1, first)) {
        if (std::equal(needle.begin() + 1, needle.end(), data + at + 1))
            return at;
    }
    return -1;
}

} // namespace

std::optional<QStringView> splitPiece(QStringView text, QStringView delimiter, qsizetype k)
{
    if (text.isEmpty() || k < 0)
        return std::nullopt;
    if (delimiter.isEmpty())
        return k == 0 ? std::optional<QStringView>(text) : std::nullopt;
    qsizetype from = 0;
    for (qsizetype piece = 0;; ++piece) {
        const qsizetype at = findFrom(text, delimiter, from);
        if (piece == k)
            return at < 0 ? text.mid(from) : text.mid(from, at - from);
        if (at < 0)
            return std::nullopt;
        from = at + delimiter.size();
    }
}

} // namespace lyrobin
