#include "parse/markerindex.h"

#include "parse/textscan.h"

#include <algorithm>
#include <cstring>

namespace lyrobin {

namespace {

// Four UTF-16 code units read as one 64-bit word.
quint64 fourUnits(const QChar *at)
{
    quint64 word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

bool sameUnits(const QChar *a, const QChar *b, qsizetype count)
{
    return std::memcmp(a, b, size_t(count) * sizeof(QChar)) == 0;
}

} // namespace

MarkerIndex::MarkerIndex(QStringView text, std::initializer_list<QStringView> markers)
    : m_text(text), m_markers(markers), m_positions(qsizetype(markers.size()))
{
    Q_ASSERT(std::all_of(markers.begin(), markers.end(), [](QStringView m) {
        return m.size() >= 4 && m.front() == u'<' && !m.mid(1).contains(u'<');
    }));

    // Markers grouped by their first four units; inside a group a marker is tested by its
    // last four units before the whole comparison, so most tags cost two word compares.
    struct Candidate
    {
        qsizetype marker;
        qsizetype size;
        quint64 tail;
    };
    struct Group
    {
        quint64 head;
        QList<Candidate> candidates;
    };
    QList<Group> groups;
    for (qsizetype m = 0; m < m_markers.size(); ++m) {
        const QStringView marker = m_markers.at(m);
        const quint64 head = fourUnits(marker.data());
        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.head == head; });
        if (group == groups.end()) {
            groups.append(Group{head, {}});
            group = groups.end() - 1;
        }
        group->candidates.append(Candidate{m, marker.size(), fourUnits(marker.data() + marker.size() - 4)});
    }

    const QChar *data = text.data();
    const qsizetype size = text.size();
    for (qsizetype at = findUnit(data, 0, size, u'<'); at >= 0; at = findUnit(data, at + 1, size, u'<')) {
        if (size - at < 4)
            break;
        const quint64 head = fourUnits(data + at);
        for (const Group &group : std::as_const(groups)) {
            if (group.head != head)
                continue;
            for (const Candidate &c : group.candidates) {
                if (size - at >= c.size && fourUnits(data + at + c.size - 4) == c.tail &&
                    sameUnits(data + at, m_markers.at(c.marker).data(), c.size))
                    m_positions[c.marker].append(at);
            }
            break;
        }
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
