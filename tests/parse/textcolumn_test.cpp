/*
 * Checks that TextColumn keeps each appended value as its own entry, empty ones included. It also
 * checks that appendWithout drops the given character, that value() outside the range gives empty
 * text, that equality compares value by value, and that resize cuts off values or pads with empty
 * ones.
 */
#include "parse/textcolumn.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

TEST(TextColumn, KeepsValuesApartIncludingEmptyOnes)
{
    TextColumn column;
    column.append(u"七里香");
    column.append(QStringView());
    column.appendWithout(u" a b  c ", u' ');
    // A value made only of spaces still takes an entry, as an empty one.
    column.appendWithout(u"   ", u' ');
    column.append(u"last");
    EXPECT_EQ(column.toList(), (QStringList{u"七里香"_s, u""_s, u"abc"_s, u""_s, u"last"_s}));
    EXPECT_EQ(column.value(4), u"last"_s);
    EXPECT_EQ(column.value(5), u""_s);
    EXPECT_EQ(column.value(-1), u""_s);

    // Values that join to the same text are still different columns.
    EXPECT_NE((TextColumn{u"ab", u""}), (TextColumn{u"a", u"b"}));
    EXPECT_EQ((TextColumn{u"a", u"b"}), TextColumn(QStringList{u"a"_s, u"b"_s}));
}

TEST(TextColumn, ResizeDropsOrAddsEmptyValues)
{
    TextColumn column{u"one", u"two", u"three"};
    column.resize(2);
    EXPECT_EQ(column.toList(), (QStringList{u"one"_s, u"two"_s}));
    column.append(u"new"); // no trace of the dropped value
    column.resize(5);
    EXPECT_EQ(column.toList(), (QStringList{u"one"_s, u"two"_s, u"new"_s, u""_s, u""_s}));
    column.resize(0);
    EXPECT_TRUE(column.isEmpty());
    column.append(u"x");
    EXPECT_EQ(column.toList(), QStringList{u"x"_s});
}

} // namespace
} // namespace lyrobin
