#include "download/downloadlist.h"
#include "download/downloadview.h"

#include <gtest/gtest.h>
#include <QHeaderView>
#include <QTest>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

TEST(ProgressBarRect, InsetHalfHeightCentred)
{
    const QRectF bar = progressBarRect(QRect(229, 40, 103, 20));
    EXPECT_DOUBLE_EQ(bar.left(), 229 + 80.0 / 15);
    EXPECT_DOUBLE_EQ(bar.width(), 103 - 160.0 / 15);
    EXPECT_DOUBLE_EQ(bar.height(), 10);
    EXPECT_DOUBLE_EQ(bar.top(), 45);
    EXPECT_FALSE(progressBarVisible(3));
    EXPECT_TRUE(progressBarVisible(4));
}

TEST(DownloadListView, CaptionsWidthsAndPressOnBarSelectsRow)
{
    TransferRecords records;
    DownloadListModel model(&records);
    for (int i = 0; i < 3; ++i)
        records.addRow(u"/k%1"_s.arg(i), u" row"_s, rgbOf(255, 204, 51));
    records.setProgress(u"/k1"_s, 512, 2048);
    records.setProgress(u"/k2"_s, 2048, 2048); // full, then failed
    records.setFailed(u"/k2"_s, {FailureKind::NotAudio});
    DownloadListView view;
    view.setModel(&model);
    view.resize(783, 581);
    view.show();
    QStringList captions;
    QList<int> widths;
    for (int c = 0; c < DownloadListModel::ColumnCount; ++c) {
        captions << model.headerData(c, Qt::Horizontal).toString();
        widths << view.columnWidth(c);
    }
    EXPECT_EQ(captions, (QStringList{u"程序"_s, u"状态"_s, u"进度"_s, u"剩余"_s, u"状态"_s, u"信息"_s}));
    EXPECT_EQ(widths, (QList<int>{229, 103, 84, 74, 89, 185}));
    EXPECT_EQ(model.index(0, 2).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);

    // The bar of row 1 is drawn in its cell: a press on it focuses the list and selects the row.
    const QRect cell = view.visualRect(model.index(1, 1));
    const QPoint onBar = progressBarRect(cell).center().toPoint();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onBar);
    EXPECT_EQ(view.currentIndex().row(), 1);
    EXPECT_TRUE(view.selectionModel()->isRowSelected(1, {}));

    // The bar's colour shows in the filled quarter, black in the rest.
    const QImage picture = view.viewport()->grab().toImage();
    const QRectF bar = progressBarRect(cell);
    EXPECT_EQ(QColor(picture.pixel(QPointF(bar.left() + bar.width() * 0.1, bar.center().y()).toPoint())),
              QColor(255, 204, 51));
    EXPECT_EQ(QColor(picture.pixel(QPointF(bar.left() + bar.width() * 0.9, bar.center().y()).toPoint())),
              QColor(Qt::black));
    // A failed row's bar is not full, though all its bytes had come: a red line across.
    const QRectF failed = progressBarRect(view.visualRect(model.index(2, 1)));
    EXPECT_EQ(
        QColor(picture.pixel(QPointF(failed.left() + failed.width() * 0.5, failed.center().y()).toPoint())),
        QColor(220, 40, 40));
    EXPECT_EQ(
        QColor(picture.pixel(QPointF(failed.left() + failed.width() * 0.5, failed.top() + 1).toPoint())),
        QColor(Qt::black));

    // Widening the column widens the bar with it.
    view.setColumnWidth(1, 200);
    EXPECT_DOUBLE_EQ(progressBarRect(view.visualRect(model.index(1, 1))).width(), 200 - 160.0 / 15);
}

} // namespace
} // namespace lyrobin
