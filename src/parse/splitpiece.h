#pragma once

#include <optional>
#include <QList>
#include <QStringView>

namespace lyrobin {

// Cuts `text` at every occurrence of `delimiter` (exact, case-sensitive, left to right,
// without overlap) and returns all pieces. An empty text has no pieces at all; a text
// without the delimiter is a single piece. An empty delimiter never matches.
// The views point into `text`, which must outlive them.
QList<QStringView> splitPieces(QStringView text, QStringView delimiter);

// Piece `k` (from 0) of `text` cut at `delimiter`, or nothing when the text has fewer
// than k + 1 pieces. Stops scanning as soon as piece k is found, so asking for an
// early piece of a long text costs only the text up to that piece. Meant for cutting
// short texts; splitPieces() is the faster way through a long text.
std::optional<QStringView> splitPiece(QStringView text, QStringView delimiter, qsizetype k);

} // namespace lyrobin
