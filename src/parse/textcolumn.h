#pragma once

#include <initializer_list>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace lyrobin {

// A list of texts kept back to back in one string, with the end of each value beside it.
// Appending a value costs no allocation of its own, which matters when one page gives
// hundreds of thousands of short values; a value becomes a QString only when asked for.
class TextColumn final
{
public:
    TextColumn() = default;
    explicit TextColumn(const QStringList &values);
    TextColumn(std::initializer_list<QStringView> values);

    qsizetype size() const { return m_ends.size(); }
    bool isEmpty() const { return m_ends.isEmpty(); }

    // Value `i`, 0 <= i < size(); valid until the column changes.
    QStringView at(qsizetype i) const
    {
        const qsizetype begin = i == 0 ? 0 : m_ends.at(i - 1);
        return QStringView(m_text).sliced(begin, m_ends.at(i) - begin);
    }
    // Value `i` as a string; empty when `i` is out of range.
    QString value(qsizetype i) const { return i >= 0 && i < size() ? at(i).toString() : QString(); }

    void append(QStringView value)
    {
        m_text.append(value);
        m_ends.append(m_text.size());
    }
    // Appends `value` with every `unit` left out.
    void appendWithout(QStringView value, QChar unit);

    // Drops values past `n` or adds empty ones up to it.
    void resize(qsizetype n);
    // Room for `values` values of `units` UTF-16 units in all.
    void reserve(qsizetype values, qsizetype units);

    QStringList toList() const;

    friend bool operator==(const TextColumn &, const TextColumn &) = default;

private:
    QString m_text;
    QList<qsizetype> m_ends;
};

} // namespace lyrobin
