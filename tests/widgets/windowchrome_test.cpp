#include "widgets/windowchrome.h"

#include <gtest/gtest.h>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace lyrobin {
namespace {

// The main window (898×651) and a smaller one on screens of many sizes, some with a panel
// that takes part of the screen: a window that fits is centred and wholly inside the
// available area; one that does not keeps its top-left corner (title strip, link box,
// title buttons) in the area, never above or left of it.
TEST(WindowPlace, AWindowStartsInsideTheAvailableArea)
{
    struct Case
    {
        QRect area;
        QSize window;
        QPoint expected;
    };
    const QSize main(898, 651);
    const Case cases[] = {
        {{0, 0, 1920, 1080}, main, {511, 214}},
        {{0, 0, 1366, 768}, main, {234, 58}},
        {{0, 0, 898, 651}, main, {0, 0}},         // exactly the window's size
        {{0, 0, 1024, 600}, main, {63, 0}},       // too low: centred would be y = −26
        {{0, 27, 1024, 573}, main, {63, 27}},     // a panel at the top
        {{0, 0, 1024, 552}, main, {63, 0}},       // a panel at the bottom
        {{48, 0, 752, 600}, main, {48, 0}},       // too narrow and too low, a dock at the left
        {{1920, 0, 1280, 800}, main, {2111, 74}}, // a second screen to the right
        {{-1280, 200, 1280, 800}, main, {-1089, 274}},
        {{0, 0, 640, 480}, QSize(400, 300), {120, 90}},
    };
    for (const Case &c : cases) {
        const QPoint at = initialWindowPlace(c.area, c.window);
        EXPECT_EQ(at, c.expected) << c.area.x() << ',' << c.area.y() << ' ' << c.area.width() << 'x'
                                  << c.area.height();
        EXPECT_TRUE(c.area.contains(at));
        const QRect placed(at, c.window);
        if (c.window.width() <= c.area.width() && c.window.height() <= c.area.height()) {
            EXPECT_TRUE(c.area.contains(placed));
        }
    }
}

// Moved with the keyboard, the window may go partly off the area but never so far that its
// top-left corner cannot be reached again.
TEST(WindowPlace, AKeyboardMoveKeepsTheCornerInReach)
{
    const QRect area(0, 27, 1024, 573); // right() 1023, bottom() 599
    struct Case
    {
        QPoint to;
        QPoint expected;
    };
    const Case cases[] = {
        {{100, 100}, {100, 100}}, {{-30, 100}, {0, 100}},   {{100, 0}, {100, 27}},
        {{990, 100}, {923, 100}}, {{100, 590}, {100, 559}}, {{5000, -5000}, {923, 27}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keptInArea(area, c.to), c.expected) << c.to.x() << ',' << c.to.y();
    // An area smaller than the kept corner pins the window to its top-left.
    EXPECT_EQ(keptInArea(QRect(10, 10, 50, 20), QPoint(40, 40)), QPoint(10, 10));
}

} // namespace
} // namespace lyrobin
