/*
 * Tests MotionControl, which eases a widget's position or size toward a target given in twips and
 * steps a colour toward a target colour. Most tests start a run with 移动, SizeSmly or ColorSmly and
 * then drive it by calling moveTick, sizeTick or colourTick by hand. They then check where the
 * widget ends up, the isMoving, isSizing and isColouring flags, and how many completion signals
 * fired. One test calls no ticks and lets each instance's own timer run through the event loop.
 */
#include "testutil.h"
#include "widgets/motioncontrol.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QWidget>

namespace lyrobin {
namespace {

// Twips of a widget's position.
QPoint twipsPos(const QWidget &w)
{
    // At 15 twips per pixel, a widget at (100, 50) gives (1500, 750).
    return w.pos() * 15;
}

TEST(MotionControl, TargetWithinOnePixelArrivesOnFirstTick)
{
    QWidget parent;
    QWidget child(&parent);
    child.move(100, 50); // 1500, 750 twips
    MotionControl motion;
    QSignalSpy complete(&motion, &MotionControl::MoveSmlyComplete);
    // The target is 10 twips right and 10 twips up, less than a pixel each way, so one tick
    // finishes the move.
    motion.移动(&child, 1510, 740, 10);
    motion.moveTick();
    EXPECT_EQ(complete.count(), 1);
    EXPECT_FALSE(motion.isMoving());
    EXPECT_EQ(child.pos(), QPoint(101, 49)); // 1510 / 15 and 740 / 15, rounded
}

TEST(MotionControl, LongSlideEasesAndArrives)
{
    QWidget parent;
    QWidget panel(&parent);
    // 41 px is 615 twips, so the distance to -9150 twips is 9765 twips.
    panel.move(100, 41);
    MotionControl motion;
    QSignalSpy complete(&motion, &MotionControl::MoveSmlyComplete);
    motion.移动(&panel, 1500, -9150, 10);
    QList<int> tops;
    for (int tick = 0; tick < 200 && motion.isMoving(); ++tick) {
        motion.moveTick();
        tops << panel.y();
    }
    EXPECT_EQ(complete.count(), 1);
    // 1500 twips is 100 px and -9150 twips is -610 px.
    EXPECT_EQ(panel.pos(), QPoint(100, -610));
    // A tenth of the remaining distance per tick: about 61 ticks for 9765 twips, and
    // the first steps are the largest.
    EXPECT_GE(tops.size(), 55);
    EXPECT_LE(tops.size(), 70);
    EXPECT_GT(41 - tops.at(0), tops.at(0) - tops.at(1));
}

TEST(MotionControl, BadIntervalIsIgnoredAndRunningMoveGoesOn)
{
    QWidget parent;
    QWidget child(&parent);
    MotionControl motion;
    motion.移动(&child, 3000, 0, 10);
    // Intervals of 0, 1001 and -5 must each be refused, so the first move keeps its target and no
    // size or colour run starts.
    for (int interval : {0, 1001, -5}) {
        motion.移动(&child, 0, 6000, interval);
        motion.SizeSmly(&child, 600, 600, interval);
        motion.ColorSmly(0, 255, 1, interval);
    }
    EXPECT_FALSE(motion.isSizing());
    EXPECT_FALSE(motion.isColouring());
    while (motion.isMoving())
        motion.moveTick();
    // The move ends at its first target, (3000, 0), and not at any rejected one.
    EXPECT_EQ(twipsPos(child), QPoint(3000, 0));
}

TEST(MotionControl, RetargetTurnsFromWhereItStandsWithOneCompletion)
{
    QWidget parent;
    QWidget child(&parent);
    MotionControl motion;
    QSignalSpy complete(&motion, &MotionControl::MoveSmlyComplete);
    motion.移动(&child, 3000, 3000, 10);
    for (int i = 0; i < 5; ++i)
        motion.moveTick();
    const QPoint midway = child.pos();
    EXPECT_GT(midway.x(), 0);
    // The new target is taken from the midway point, and only one completion is expected for both
    // targets together.
    motion.移动(&child, 0, 3000, 10); // back on x, on to the same y
    motion.moveTick();
    EXPECT_LT(child.x(), midway.x());
    EXPECT_GT(child.y(), midway.y());
    while (motion.isMoving())
        motion.moveTick();
    EXPECT_EQ(complete.count(), 1);
    EXPECT_EQ(twipsPos(child), QPoint(0, 3000));
}

TEST(MotionControl, OneAxisMoveCompletes)
{
    QWidget parent;
    QWidget child(&parent);
    child.move(10, 20);
    MotionControl motion;
    QSignalSpy complete(&motion, &MotionControl::MoveSmlyComplete);
    // 150 twips is 10 px, which equals the current x, so only y moves, to 3000 twips (200 px).
    motion.移动(&child, 150, 3000, 10);
    while (motion.isMoving())
        motion.moveTick();
    EXPECT_EQ(complete.count(), 1);
    EXPECT_EQ(child.pos(), QPoint(10, 200));
}

TEST(MotionControl, TwoInstancesRunOnTheirOwnTimers)
{
    QWidget parent;
    QWidget a(&parent), b(&parent);
    MotionControl first, second;
    first.移动(&a, 0, 9150, 10);
    second.移动(&b, 0, -9150, 10);
    // No ticks are called by hand; waitUntil runs the event loop, so each instance's timer must
    // bring its widget to the target.
    ASSERT_TRUE(test::waitUntil([&] { return !first.isMoving() && !second.isMoving(); }, 5000));
    EXPECT_EQ(a.pos(), QPoint(0, 610));
    EXPECT_EQ(b.pos(), QPoint(0, -610));
}

TEST(MotionControl, SizeEasesToTarget)
{
    QWidget parent;
    QWidget child(&parent);
    child.resize(10, 10);
    MotionControl motion;
    QSignalSpy complete(&motion, &MotionControl::SizeSmlyComplete);
    motion.SizeSmly(&child, 1500, 600, 10);
    while (motion.isSizing())
        motion.sizeTick();
    // 1500 by 600 twips is 100 by 40 px.
    EXPECT_EQ(child.size(), QSize(100, 40));
    EXPECT_EQ(complete.count(), 1);
}

TEST(MotionControl, ColourSteps)
{
    // In each case, ticks is the largest number of colourTick calls, reported is the list of
    // ColorSmlyIng values in order, and complete says whether ColorSmlyComplete fires once. In the
    // 0x00ff00 to 0xff0000 case with step 128, the middle byte falls from 0xff to 0x7f and the top
    // byte rises from 0x00 to 0x80, which gives 0x807f00. The next tick reaches the target.
    const struct
    {
        const char *name;
        quint32 start, target;
        int step, ticks;
        QList<quint32> reported;
        bool complete;
    } cases[] = {
        {"pure red by 100", 0, 255, 100, 5, {100, 200, 255}, true},
        {"already there", 0x123456, 0x123456, 5, 3, {0x123456}, true},
        {"step 0 never arrives", 0, 0x0000ff, 0, 3, {0, 0, 0}, false},
        {"down and up at once", 0x00ff00, 0xff0000, 128, 5, {0x807f00, 0xff0000}, true},
    };
    for (const auto &c : cases) {
        MotionControl motion;
        QList<quint32> reported;
        int completions = 0;
        QObject::connect(&motion, &MotionControl::ColorSmlyIng, [&](quint32 colour) { reported << colour; });
        QObject::connect(&motion, &MotionControl::ColorSmlyComplete, [&] { ++completions; });
        motion.ColorSmly(c.start, c.target, c.step, 10);
        // The loop stops as soon as colouring ends, so a case may use fewer ticks than allowed, as
        // the "pure red" case does with three of five.
        for (int i = 0; i < c.ticks && motion.isColouring(); ++i)
            motion.colourTick();
        EXPECT_EQ(reported, c.reported) << c.name;
        EXPECT_EQ(completions, c.complete ? 1 : 0) << c.name;
    }
}

} // namespace
} // namespace lyrobin
