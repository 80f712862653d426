#pragma once

#include "parse/textcolumn.h"

#include <array>
#include <optional>
#include <QList>
#include <QString>

namespace lyrobin {

// The five column lists a scraper produces. Entry i belongs to row i + 1; every list has
// one spare entry past the last song that is never shown.
struct SongColumns
{
    TextColumn titles;    // SongTitles
    TextColumn singers;   // SongSingers
    TextColumn albums;    // SongAlbums
    TextColumn durations; // SongDurations
    TextColumn songLinks; // SongLinks: each song's page

    // The number of songs (one less than the lists' length).
    qsizetype songCount() const { return titles.isEmpty() ? 0 : titles.size() - 1; }
};

// One row of the Song table: ID, 歌曲, 歌手, 专辑, 时长, OnlyID.
using SongRow = std::array<QString, 6>;

// The Song table's rows over scraped columns: row i (from 0) is numbered i + 1 and shows
// entry i of each column; the spare entry is never shown. Cells are read from the columns
// when asked for, so a table of any size is filled without a string per cell.
class SongRows final
{
public:
    SongRows() = default;
    // An empty singer entry shows `singerFallback` when one is given.
    SongRows(SongColumns columns, std::optional<QString> singerFallback);

    qsizetype size() const { return m_columns.songCount(); }
    bool isEmpty() const { return size() == 0; }
    // Cell `column` (ID, 歌曲, 歌手, 专辑, 时长, OnlyID) of row `row`; empty out of range.
    QString cell(qsizetype row, int column) const;
    SongRow row(qsizetype row) const;
    QList<SongRow> toList() const;

    friend bool operator==(const SongRows &a, const SongRows &b) { return a.toList() == b.toList(); }

private:
    SongColumns m_columns;
    std::optional<QString> m_singerFallback;
};

// The rows that the Song table shows for the columns: list pages fall back to the list
// title for an empty singer, top lists show each row's own singer entry.
SongRows songTableRows(SongColumns columns, bool isListPage, const QString &listTitle);

} // namespace lyrobin
