#pragma once

#include "parse/textscan.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <QList>
#include <QStringView>

namespace lyrobin {

// Where several tag markers occur in one text, found in a single pass: each marker's
// first two positions and its number of occurrences.
//
// Every marker must be at least four units long, begin with '<' and hold no further
// '<': the pass visits each '<' of the text once and tests the markers there. Such
// markers can never overlap one another or themselves, so the positions are exactly
// those that cutting the text at each marker (left to right, without overlap) would find.
class MarkerIndex final
{
public:
    MarkerIndex(QStringView text, std::initializer_list<QStringView> markers)
        : MarkerIndex(text, markers, [](int, qsizetype) {})
    {}

    // Also calls `handleMarker(m, position)` for every occurrence, in text order, while the
    // pass is there: a caller can read the markup around it while it is in the cache.
    template <typename OnMarker>
    MarkerIndex(QStringView text, std::initializer_list<QStringView> markers, OnMarker handleMarker);

    QStringView text() const { return m_text; }
    QStringView marker(int m) const { return m_markers.at(m); }
    // The number of occurrences of marker `m`.
    qsizetype count(int m) const { return m_found.at(m).count; }
    // The start of the first and of the second occurrence of marker `m`; -1 when there
    // are fewer.
    qsizetype first(int m) const { return m_found.at(m).first; }
    qsizetype second(int m) const { return m_found.at(m).second; }

private:
    // Markers grouped by their first four units; inside a group a marker is tested by its
    // last four units before the whole comparison, so most tags cost two word compares.
    struct Candidate
    {
        int marker;
        qsizetype size;
        quint64 tail;
    };
    struct Group
    {
        quint64 head;
        QList<Candidate> candidates;
    };
    // Groups found by head in an open-addressed table: most tags of a page start like no
    // marker and cost one probe.
    static constexpr int Slots = 64;
    struct Slot
    {
        quint64 head = 0; // 0: empty (a head starts with '<', so it is never 0)
        int group = -1;
    };
    using SlotTable = std::array<Slot, Slots>;
    static int slotOf(quint64 head) { return int((head * 0x9E3779B97F4A7C15ull) >> 58); }
    static SlotTable slotTable(const QList<Group> &groups);

    static quint64 fourUnits(const QChar *at)
    {
        quint64 word;
        std::memcpy(&word, at, sizeof word);
        return word;
    }
    QList<Group> groupMarkers() const;

    struct Found
    {
        qsizetype first = -1;
        qsizetype second = -1;
        qsizetype count = 0;
    };

    QStringView m_text;
    QList<QStringView> m_markers;
    QList<Found> m_found;
};

template <typename OnMarker>
MarkerIndex::MarkerIndex(QStringView text, std::initializer_list<QStringView> markers, OnMarker handleMarker)
    : m_text(text), m_markers(markers), m_found(qsizetype(markers.size()))
{
    const QList<Group> groups = groupMarkers();
    const QChar *data = text.data();
    const qsizetype size = text.size();
    const SlotTable table = slotTable(groups);
    Found *const occurrences = m_found.data();
    // A tag whose head some markers share: tests those markers. Kept out of the scan loop
    // so that the loop over the many other tags stays small.
    const auto testGroup = [&](const Group &group, qsizetype at) __attribute__((noinline))
    {
        for (const Candidate &c : group.candidates) {
            if (size - at >= c.size && fourUnits(data + at + c.size - 4) == c.tail &&
                std::memcmp(data + at, m_markers.at(c.marker).data(), size_t(c.size) * sizeof(QChar)) == 0) {
                Found &found = occurrences[c.marker];
                if (found.count == 0)
                    found.first = at;
                else if (found.count == 1)
                    found.second = at;
                ++found.count;
                handleMarker(c.marker, at);
            }
        }
    };
    forEachUnit(
        data, size, u'<', [&](qsizetype at) __attribute__((always_inline)) {
            if (size - at < 4)
                return false;
            const quint64 head = fourUnits(data + at);
            int slot = slotOf(head);
            while (table[slot].head != head) {
                if (table[slot].head == 0)
                    return true;
                slot = (slot + 1) % Slots;
            }
            testGroup(groups.at(table[slot].group), at);
            return true;
        });
}

} // namespace lyrobin
