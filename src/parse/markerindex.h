#pragma once

#include <initializer_list>
#include <optional>
#include <QList>
#include <QStringView>

namespace lyrobin {

// Positions of several tag markers in one text, found in a single pass.
//
// Every marker must be at least four units long, begin with '<' and hold no further
// '<': the pass visits each '<' of
// the text once and tests the markers there. Such markers can never overlap one another
// or themselves, so the positions are exactly those that cutting the text at each marker
// (left to right, without overlap) would find.
class MarkerIndex final
{
public:
    MarkerIndex(QStringView text, std::initializer_list<QStringView> markers);

    QStringView text() const { return m_text; }
    QStringView marker(int m) const { return m_markers.at(m); }
    // Start positions of marker `m`, ascending.
    const QList<qsizetype> &positions(int m) const { return m_positions.at(m); }
    // Start positions of marker `m` that lie inside [begin, end).
    QList<qsizetype> positionsIn(int m, qsizetype begin, qsizetype end) const;
    // The first position of marker `m` at or after `from`.
    std::optional<qsizetype> firstFrom(int m, qsizetype from) const;

private:
    QStringView m_text;
    QList<QStringView> m_markers;
    QList<QList<qsizetype>> m_positions;
};

// The pieces of `range` (a view into `index.text()`) cut at marker `m`, exactly as
// splitPieces() would form them, but from the index's positions.
QList<QStringView> piecesFromIndex(const MarkerIndex &index, int m, QStringView range);

} // namespace lyrobin
