#include "parse/markerindex.h"

#include <algorithm>

namespace lyrobin {

MarkerIndex::MarkerIndex(QStringView text, std::initializer_list<QStringView> markers)
    : m_text(text), m_markers(markers), m_positions(qsizetype(markers.size()))
{
    Q_ASSERT(std::all_of(markers.begin(), markers.end(), [](QStringView m) {
        return m.size() > 1 && m.front() == u'<' && !m.mid(1).contains(u'<');
    }));
    // Dispatch on the character after '<' so most tags are rejected by one comparison.
    const qsizetype markerCount = m_markers.size();
    const QChar *data = text.data();
    const qsizetype size = text.size();
    qsizetype at = text.indexOf(u'<');
    while (at >= 0) {
        if (at + 1 < size) {
            const QChar next = data[at + 1];
            for (qsizetype m = 0; m < markerCount; ++m) {
                const QStringView marker = m_markers.at(m);
                if (marker[1] == next && at + marker.size() <= size &&
                    QStringView(data + at, marker.size()) == marker) {
                    m_positions[m].append(at);
                }
            }
        }
        at = text.indexOf(u'<', at + 1);
    }
}

QList<qsizetype> MarkerIndex::positionsIn(int m, qsizetype begin, qsizetype end) const
{
    const QList<qsizetype> &all = m_positions.at(m);
    const auto first = std::lower_bound(all.begin(), all.end(), begin);
    const qsizetype markerSize = m_markers.at(m).size();
    QList<qsizetype> inside;
    for (auto it = first; it != all.end() && *it + markerSize <= end; ++it)
        inside.append(*it);
    return inside;
}

std::optional<qsizetype> MarkerIndex::firstFrom(int m, qsizetype from) const
{
    const QList<qsizetype> &all = m_positions.at(m);
    const auto it = std::lower_bound(all.begin(), all.end(), from);
    if (it == all.end())
        return std::nullopt;
    return *it;
}

QList<QStringView> piecesFromIndex(const MarkerIndex &index, int m, QStringView range)
{
    QList<QStringView> pieces;
    if (range.isEmpty())
        return pieces;
    const qsizetype begin = range.data() - index.text().data();
    const qsizetype end = begin + range.size();
    const qsizetype markerSize = index.marker(m).size();
    const QList<qsizetype> inside = index.positionsIn(m, begin, end);
    pieces.reserve(inside.size() + 1);
    qsizetype from = begin;
    for (qsizetype at : inside) {
        pieces.append(index.text().mid(from, at - from));
        from = at + markerSize;
    }
    pieces.append(index.text().mid(from, end - from));
    return pieces;
}

} // namespace lyrobin
