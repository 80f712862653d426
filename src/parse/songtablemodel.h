#pragma once

#include "parse/songrows.h"

#include <QAbstractTableModel>

namespace lyrobin {

// The Song table: six text columns ("ID", "歌曲", "歌手", "专辑", "时长", "OnlyID"), any
// number of rows. Rows are replaced as a whole by each parse that writes the table.
class SongTableModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SongTableModel)

public:
    enum Column
    {
        IdColumn,
        TitleColumn,
        SingerColumn,
        AlbumColumn,
        DurationColumn,
        SongIdColumn, // "OnlyID": the song's page link, which the resolver takes
        ColumnCount
    };

    explicit SongTableModel(QObject *parent = nullptr);

    // Column widths in twips, as the table is set up.
    static int columnWidthTwips(int column);

    // FillSongTable: removes all rows, then writes `rows`.
    void setRows(SongRows rows);
    void clear();
    const SongRows &rows() const { return m_rows; }
    QString cell(int row, int column) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    SongRows m_rows;
};

} // namespace lyrobin
