/*
 * Builds the lookup structures the MarkerIndex constructor scans with. Markers are grouped by
 * their first four units, and the groups are then placed in a fixed open-addressed table keyed by
 * that head.
 */
#include "parse/markerindex.h"

#include <algorithm>

namespace lyrobin {

QList<MarkerIndex::Group> MarkerIndex::groupMarkers() const
{
    Q_ASSERT(std::all_of(m_markers.begin(), m_markers.end(), [](QStringView m) {
        return m.size() >= 4 && m.front() == u'<' && !m.mid(1).contains(u'<');
    }));
    QList<Group> groups;
    for (int m = 0; m < m_markers.size(); ++m) {
        const QStringView marker = m_markers.at(m);
        const quint64 head = fourUnits(marker.data());
        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.head == head; });
        if (group == groups.end()) {
            groups.append(Group{head, {}});
            group = groups.end() - 1;
        }
        // Equal markers land in one group as separate candidates, so each is counted at every
        // match.
        group->candidates.append(Candidate{m, marker.size(), fourUnits(marker.data() + marker.size() - 4)});
    }
    return groups;
}

MarkerIndex::SlotTable MarkerIndex::slotTable(const QList<Group> &groups)
{
    Q_ASSERT(groups.size() < Slots);
    SlotTable table;
    for (int g = 0; g < groups.size(); ++g) {
        int slot = slotOf(groups.at(g).head);
        // Linear probing. The assertion keeps at least one slot empty, so both this loop and the
        // scan's probe loop end.
        while (table[slot].head != 0)
            slot = (slot + 1) % Slots;
        table[slot] = Slot{groups.at(g).head, g};
    }
    return table;
}

} // namespace lyrobin
