#include "parse/songtablemodel.h"

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {
// Indexed by the Column enum, so the order must match it.
constexpr int WidthsTwips[SongTableModel::ColumnCount] = {600, 3500, 1500, 2800, 1000, 2000};
} // namespace

SongTableModel::SongTableModel(QObject *parent) : QAbstractTableModel(parent) {}

int SongTableModel::columnWidthTwips(int column)
{
    // A column outside the enum gets width 0 rather than reading past the array.
    return column >= 0 && column < ColumnCount ? WidthsTwips[column] : 0;
}

void SongTableModel::setRows(SongRows rows)
{
    // The reset brackets the swap so attached views drop every index before the rows change and
    // ask again afterwards.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void SongTableModel::clear()
{
    setRows({});
}

QString SongTableModel::cell(int row, int column) const
{
    return m_rows.cell(row, column);
}

int SongTableModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: any valid parent has no children. SongRows counts in qsizetype, so the
    // count is capped at the largest int that Qt's int-based API can take.
    return parent.isValid() ? 0 : int(std::min<qsizetype>(m_rows.size(), std::numeric_limits<int>::max()));
}

int SongTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SongTableModel::data(const QModelIndex &index, int role) const
{
    // Tooltip requests get the same text as the display.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    return cell(index.row(), index.column());
}

QVariant SongTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QString captions[ColumnCount] = {u"ID"_s,   u"歌曲"_s, u"歌手"_s,
                                                  u"专辑"_s, u"时长"_s, u"OnlyID"_s};
    // A section outside the six gives an empty value.
    return section >= 0 && section < ColumnCount ? QVariant(captions[section]) : QVariant();
}

Qt::ItemFlags SongTableModel::flags(const QModelIndex &index) const
{
    // Cells can be selected but carry no edit flag, so views cannot change them.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace lyrobin
