#pragma once

#include "parse/textscan.h"

#include <algorithm>
#include <optional>
#include <QList>
#include <QStringView>

namespace lyrobin {

// Cuts `text` at every occurrence of `delimiter` (exact, case-sensitive, left to right,
// without overlap) and returns all pieces. An empty text has no pieces at all; a text
// without the delimiter is a single piece. An empty delimiter never matches.
// The views point into `text`, which must outlive them.
QList<QStringView> splitPieces(QStringView text, QStringView delimiter);

namespace detail {

// The first occurrence of `needle` (not empty) at or after `from`: a scan for its first
// unit, then a comparison. Cheap for the short texts and tag-like delimiters cut piece by
// piece, where building a skip table per call would cost more than the search.
inline qsizetype findFrom(QStringView text, QStringView needle, qsizetype from)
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

} // namespace detail

// Piece `k` (from 0) of `text` cut at `delimiter`, or nothing when the text has fewer
// than k + 1 pieces. Stops scanning as soon as piece k is found, so asking for an
// early piece of a long text costs only the text up to that piece. Meant for cutting
// short texts; splitPieces() is the faster way through a long text. Inline: scrapers cut
// every song's pieces with it, mostly with short literal delimiters that the compiler
// can then compare in place.
[[gnu::always_inline]] inline std::optional<QStringView> splitPiece(QStringView text, QStringView delimiter,
                                                                    qsizetype k)
{
    if (text.isEmpty() || k < 0)
        return std::nullopt;
    if (delimiter.isEmpty())
        return k == 0 ? std::optional<QStringView>(text) : std::nullopt;
    qsizetype from = 0;
    for (qsizetype piece = 0;; ++piece) {
        const qsizetype at = detail::findFrom(text, delimiter, from);
        if (piece == k)
            return at < 0 ? text.mid(from) : text.mid(from, at - from);
        if (at < 0)
            return std::nullopt;
        from = at + delimiter.size();
    }
}

} // namespace lyrobin
