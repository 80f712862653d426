/*
 * Paints the download list's rows. The delegate reads each row's state from the model on every
 * paint: icon number, red flag, progress and bar colour. Column 0 gets a status icon cut from a
 * strip image, and column 1 gets a progress bar drawn over the cell's normal contents.
 * DownloadListView installs the delegate, fixes single-row selection, and sizes each column from
 * the model's widths once a model is attached.
 */
#include "download/downloadview.h"

#include "download/downloadlist.h"
#include "widgets/twips.h"

#include <QHeaderView>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// The side inset of the bar, turned into pixels through TwipsPerPixel in progressBarRect.
constexpr double BarInsetTwips = 80;

// The five status icons, 8 x 12 pixels each, side by side in one strip; a sharp copy at
// twice the pixels for screens that scale.
const QIcon &statusIcon(int icon)
{
    // Built once, on the first call, and shared by every later call; without the @2x image each
    // icon keeps only its 8 x 12 pixmap.
    static const QList<QIcon> icons = [] {
        const QImage strip(u":/lyrobin/status-icons.png"_s);
        const QImage sharp(u":/lyrobin/status-icons@2x.png"_s);
        QList<QIcon> list;
        for (int i = 0; i < 5; ++i) {
            // Icon i sits at x = i * 8 in the strip: the third (i = 2) spans pixels 16 to 23.
            QIcon each(QPixmap::fromImage(strip.copy(i * 8, 0, 8, 12)));
            if (!sharp.isNull()) {
                // The same slot in the @2x strip is twice as wide and tall; a device pixel ratio
                // of 2 keeps its logical size at 8 x 12, so Qt can pick it on scaled screens.
                QPixmap twice = QPixmap::fromImage(sharp.copy(i * 16, 0, 16, 24));
                twice.setDevicePixelRatio(2);
                each.addPixmap(twice);
            }
            list.append(each);
        }
        return list;
    }();
    // Icon numbers run from 1 to 5; anything else is clamped, so 0 (also what a missing role value
    // gives) shows icon 1 and 9 shows icon 5.
    return icons.at(std::clamp(icon, 1, 5) - 1);
}

} // namespace

QRectF progressBarRect(const QRect &cell)
{
    const double inset = BarInsetTwips / TwipsPerPixel;
    // A 20-pixel-high cell gives a 10-pixel bar starting 5 pixels below the cell's top.
    const double height = cell.height() / 2.0;
    return QRectF(cell.left() + inset, cell.top() + (cell.height() - height) / 2.0, cell.width() - 2 * inset,
                  height);
}

bool progressBarVisible(int cellTopInList)
{
    return cellTopInList > 3;
}

void DownloadRowDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() == 0) {
        // The icon is drawn only with HasDecoration set; decorationSize keeps it at the strip's 8
        // x 12.
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->icon = statusIcon(index.data(DownloadListModel::IconRole).toInt());
        option->decorationSize = QSize(8, 12);
    }
    // Red text applies to every column of such a row, not only to the status cell.
    if (index.data(DownloadListModel::RedRole).toBool())
        option->palette.setColor(QPalette::Text, QColor(255, 0, 0));
}

void DownloadRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    // The base paint draws text and selection first, so the bar is painted over them.
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() != 1)
        return;
    // The cell's top in the list's own coordinates: below the header.
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    // option.rect is in viewport coordinates; adding the viewport's top inside the view turns it
    // into the list's own coordinates, which progressBarVisible compares with 3.
    const int viewportTop = view ? view->viewport()->geometry().top() : 0;
    if (!progressBarVisible(option.rect.top() + viewportTop))
        return;
    const QRectF bar = progressBarRect(option.rect);
    // A cell narrower than twice the inset gives a bar of zero or negative width, which is
    // skipped.
    if (bar.width() <= 0 || bar.height() <= 0)
        return;
    painter->save();
    painter->fillRect(bar, Qt::black);
    if (index.data(DownloadListModel::RedRole).toBool() ||
        index.data(DownloadListModel::IconRole).toInt() == DownloadListModel::Error) {
        // A row that ended without its file: what arrived is no file, so no bar of progress,
        // but a red line across an empty bar.
        painter->setPen(QPen(QColor(220, 40, 40), std::max(1.0, bar.height() / 4)));
        painter->drawLine(QPointF(bar.left(), bar.center().y()), QPointF(bar.right(), bar.center().y()));
        // Restored before the early return, so the pen does not carry into later cells.
        painter->restore();
        return;
    }
    // A percentage clamped to 0..100, so 150 fills the bar; 40 on a 100-pixel bar fills 40 pixels
    // from the left and leaves the rest black.
    const double value = std::clamp(index.data(DownloadListModel::ProgressRole).toDouble(), 0.0, 100.0);
    QRectF filled = bar;
    filled.setWidth(bar.width() * value / 100.0);
    painter->fillRect(filled, QColor::fromRgb(index.data(DownloadListModel::BarColourRole).value<Rgb>()));
    painter->restore();
}

DownloadListView::DownloadListView(QWidget *parent) : QTreeView(parent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Parented to the view, which deletes it.
    setItemDelegate(new DownloadRowDelegate(this));
    // Columns keep the widths set in setModel instead of the last one stretching to fill the view.
    header()->setStretchLastSection(false);
}

void DownloadListView::setModel(QAbstractItemModel *model)
{
    QTreeView::setModel(model);
    // Set after the base setModel: only then does the header have sections to size.
    for (int c = 0; c < DownloadListModel::ColumnCount; ++c)
        setColumnWidth(c, DownloadListModel::columnWidthPixels(c));
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

} // namespace lyrobin
