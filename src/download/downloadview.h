#pragma once

#include <QRectF>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace lyrobin {

// The bar inside a cell: inset 80 twips at each side, half the cell's height, centred
// vertically (in pixels of the cell's coordinates).
QRectF progressBarRect(const QRect &cell);
// A bar shows only when its cell's top lies more than 3 pixels below the list's top edge.
bool progressBarVisible(int cellTopInList);

// Draws each row's progress bar in cell 1 (a failed or stopped row's as an empty bar
// crossed by a red line) and the row's status icon in cell 0. Bars
// drawn by the view follow scrolling, the keys and column widths by themselves.
class DownloadRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// The download list `lstDownload`: a report view of the download list model.
class DownloadListView final : public QTreeView
{
    Q_OBJECT

public:
    explicit DownloadListView(QWidget *parent = nullptr);
    void setModel(QAbstractItemModel *model) override;
};

} // namespace lyrobin
