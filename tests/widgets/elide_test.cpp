#include "widgets/elide.h"

#include <gtest/gtest.h>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// A text wider than its room ends in "…" within it, the whole text in the tooltip; one that
// fits is shown as it is.
TEST(ElidedText, LongTextsEndInAnEllipsisWithinTheirRoom)
{
    QLabel label;
    const QString longTitle = u"华语经典 · 一首接一首听不完的老歌，从清晨到深夜，从青春到白头"_s;
    setElidedText(&label, longTitle, 120);
    EXPECT_TRUE(label.text().endsWith(u'…')) << qPrintable(label.text());
    EXPECT_LE(label.width(), 120 + 2 * label.margin() + 4);
    EXPECT_EQ(label.toolTip(), longTitle);
    setElidedText(&label, u"成都"_s, 120);
    EXPECT_EQ(label.text(), u"成都"_s);
    EXPECT_TRUE(label.toolTip().isEmpty());
}

} // namespace
} // namespace lyrobin
