/*
 * Builds, resizes and converts TextColumn values, keeping each value's end offset in step with the
 * shared text.
 */
#include "parse/textcolumn.h"

namespace lyrobin {

TextColumn::TextColumn(const QStringList &values)
{
    for (const QString &value : values)
        append(value);
}

TextColumn::TextColumn(std::initializer_list<QStringView> values)
{
    for (QStringView value : values)
        append(value);
}

void TextColumn::appendWithout(QStringView value, QChar unit)
{
    // Copies the runs between occurrences of `unit` one by one: "a-b-" without '-' appends "a",
    // "b" and "", giving "ab" as one value.
    for (qsizetype from = 0;;) {
        const qsizetype at = value.indexOf(unit, from);
        m_text.append(value.sliced(from, (at < 0 ? value.size() : at) - from));
        if (at < 0)
            break;
        from = at + 1;
    }
    // Only one end is recorded, so the whole input stays a single value.
    m_ends.append(m_text.size());
}

void TextColumn::resize(qsizetype n)
{
    if (n < size()) {
        // Value n - 1 ends where the text is cut; n == 0 is handled on its own since there is no
        // value before it.
        m_text.truncate(n == 0 ? 0 : m_ends.at(n - 1));
        m_ends.resize(n);
        return;
    }
    m_ends.reserve(n);
    // Each added end equals the text's current length, so every new value is empty.
    while (m_ends.size() < n)
        m_ends.append(m_text.size());
}

void TextColumn::reserve(qsizetype values, qsizetype units)
{
    m_ends.reserve(values);
    m_text.reserve(units);
}

QStringList TextColumn::toList() const
{
    QStringList list;
    list.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        list.append(at(i).toString());
    return list;
}

} // namespace lyrobin
