/*
 * Serves the Song table's cells straight from the scraped column lists instead of copying them
 * into strings per cell. cell() maps a table column to one of the five lists, row() and toList()
 * build whole rows by calling cell() for each column, and songTableRows() decides whether an empty
 * singer shows the list title.
 */
#include "parse/songrows.h"

#include "parse/songtablemodel.h"

namespace lyrobin {

SongRows::SongRows(SongColumns columns, std::optional<QString> singerFallback)
    : m_columns(std::move(columns)), m_singerFallback(std::move(singerFallback))
{}

QString SongRows::cell(qsizetype row, int column) const
{
    // size() is the lists' length minus one, so the spare last entry is never reached: with four
    // title entries, rows 0 to 2 show and row 3 returns empty.
    if (row < 0 || row >= size())
        return {};
    switch (column) {
    case SongTableModel::IdColumn:
        // The ID is not stored; it comes from the row's position, counted from 1.
        return QString::number(row + 1);
    case SongTableModel::TitleColumn:
        return m_columns.titles.value(row);
    case SongTableModel::SingerColumn:
        // The fallback applies only when one was given; value() also gives an empty text when the
        // singer list is shorter than the title list.
        if (m_singerFallback && m_columns.singers.value(row).isEmpty())
            return *m_singerFallback;
        return m_columns.singers.value(row);
    case SongTableModel::AlbumColumn:
        return m_columns.albums.value(row);
    case SongTableModel::DurationColumn:
        return m_columns.durations.value(row);
    case SongTableModel::SongIdColumn:
        return m_columns.songLinks.value(row);
    }
    // Any column outside the six, ColumnCount included, gives an empty cell.
    return {};
}

SongRow SongRows::row(qsizetype row) const
{
    SongRow cells;
    // The cell index doubles as the column number, so the row's order follows the Column enum.
    for (int c = 0; c < int(cells.size()); ++c)
        cells[size_t(c)] = cell(row, c);
    return cells;
}

QList<SongRow> SongRows::toList() const
{
    QList<SongRow> rows;
    rows.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        rows.append(row(i));
    return rows;
}

SongRows songTableRows(SongColumns columns, bool isListPage, const QString &listTitle)
{
    return SongRows(std::move(columns), isListPage ? std::optional<QString>(listTitle) : std::nullopt);
}

} // namespace lyrobin
