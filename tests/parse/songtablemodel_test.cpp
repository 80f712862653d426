/*
 * Checks the song table model's six header captions and the title column's width. It also loads
 * 40,001 values per column, more rows than a 16-bit counter holds, and reads the last row back.
 * Cells outside the rows or columns give empty text, and clear() empties the model. The tester
 * fails the test at once if the model breaks the item-model rules while it changes.
 */
#include "parse/songtablemodel.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

TEST(SongTableModel, CaptionsWidthsAndManyRows)
{
    SongTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QStringList captions = {u"ID"_s, u"歌曲"_s, u"歌手"_s, u"专辑"_s, u"时长"_s, u"OnlyID"_s};
    for (int c = 0; c < SongTableModel::ColumnCount; ++c)
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), captions[c]);
    EXPECT_EQ(SongTableModel::columnWidthTwips(SongTableModel::TitleColumn), 3500);

    // More rows than a 16-bit counter holds.
    SongColumns columns;
    for (int i = 0; i <= 40000; ++i) { // 40000 songs and the spare
        const QString n = QString::number(i);
        for (TextColumn *column : {&columns.titles, &columns.singers, &columns.albums, &columns.durations})
            column->append(n);
        columns.songLinks.append(QString(u"/"_s + n));
    }
    model.setRows(songTableRows(columns, false, {}));
    // Each column got 40,001 values, but only 40,000 become rows; the spare at index 40000 is left
    // out, as the cell check below expects.
    EXPECT_EQ(model.rowCount(), 40000);
    // Row 39999 holds the 40,000th song: its ID cell reads "40000", while its OnlyID cell is
    // songLinks[39999], "/39999".
    EXPECT_EQ(model.data(model.index(39999, 0)).toString(), u"40000"_s);
    EXPECT_EQ(model.data(model.index(39999, 5)).toString(), u"/39999"_s);
    EXPECT_EQ(model.cell(40000, 0), u""_s); // the spare
    EXPECT_EQ(model.cell(-1, 1), u""_s);
    EXPECT_EQ(model.cell(0, SongTableModel::ColumnCount), u""_s);

    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace
} // namespace lyrobin
