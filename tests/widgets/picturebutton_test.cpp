/*
 * Checks a button widget that shows one frame of a horizontal picture strip at a time. It covers
 * how wide a frame is for a strip and style, how auto-size and frame counts follow from that, and
 * what value each style keeps. ButtonDriver owns a button, answers its pointer probe from its own
 * over flag and logs every emitted signal as text. The parameterised scripts feed it named steps
 * and compare the look drawn after each step, the log and the final value. The remaining tests
 * read state back from the widget or from grabbed pixels: disabled input, rewritten mouse buttons,
 * the focus rectangle, caption placement and the transparency mask.
 */
#include "widgets/picturebutton.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// A strip whose frame i is filled with grey level 20 * (i + 1), so the shown frame can
// be read back from a pixel.
QImage numberedStrip(int frames, int frameWidth = 20, int height = 10)
{
    // RGB32 has no alpha channel, and the grey levels stay within 0 to 255 only for up to 12
    // frames; the tests use at most 10, whose last frame is grey 200.
    QImage strip(frames * frameWidth, height, QImage::Format_RGB32);
    for (int i = 0; i < frames; ++i) {
        // Each painter finishes when it goes out of scope at the end of its iteration, so all
        // painting is done before the strip is returned.
        QPainter painter(&strip);
        painter.fillRect(i * frameWidth, 0, frameWidth, height,
                         QColor(20 * (i + 1), 20 * (i + 1), 20 * (i + 1)));
    }
    return strip;
}

TEST(PictureButton, FrameWidthRoundsHalfToEven)
{
    // Each case is a strip width, a button style and the expected frame width. Style 0 divides by
    // 5 and style 1 by 10: 62 / 5 = 12.4 gives 12, 63 / 5 = 12.6 gives 13 and 2 / 5 = 0.4 gives 0,
    // while the ties 125 / 10 = 12.5 and 135 / 10 = 13.5 go to the even 12 and 14.
    const struct
    {
        int strip, style, expected;
    } cases[] = {{140, 0, 28}, {200, 0, 40}, {1000, 1, 100}, {1600, 0, 320}, {62, 0, 12},
                 {63, 0, 13},  {125, 1, 12}, {135, 1, 14},   {2, 0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(PictureButton::frameWidth(c.strip, c.style), c.expected)
            << c.strip << " / style " << c.style;
}

TEST(PictureButton, AutoSizeTakesOneFrameAndSnapsBack)
{
    PictureButton button;
    button.setButtonStyle(PictureButton::Toggle);
    // A 1000 by 40 strip of ten frames: with auto-size on by default, the button takes the size of
    // one 100-pixel-wide frame.
    button.setBackPicture(numberedStrip(10, 100, 40));
    EXPECT_EQ(button.size(), QSize(100, 40)); // 1500 x 600 twips
    // The ten-frame Toggle strip yields eight frames here, while the five-frame Push strip yields
    // four in the next test.
    EXPECT_EQ(button.frames().size(), 8);
    // While auto-size is on, a resize is undone and the button snaps back to one frame.
    button.resize(300, 90);
    EXPECT_EQ(button.size(), QSize(100, 40));

    button.setAutoSize(false);
    button.resize(30, 20);
    EXPECT_EQ(button.size(), QSize(30, 20));
}

TEST(PictureButton, PushStyleNeverKeepsValue)
{
    PictureButton button;
    button.setBackPicture(numberedStrip(5));
    // A Push button does not hold a value: setting true reads back false.
    button.setValue(true);
    EXPECT_FALSE(button.Value());
    EXPECT_EQ(button.frames().size(), 4);
}

// Drives a button with a pointer that the test places, and records its events.
class ButtonDriver
{
public:
    explicit ButtonDriver(int style)
    {
        button.setButtonStyle(style);
        // Toggle buttons get a ten-frame strip and every other style five, matching the frame
        // widths checked above.
        button.setBackPicture(numberedStrip(style == PictureButton::Toggle ? 10 : 5));
        // The button asks this probe whether the pointer is over it, so hovering is decided by the
        // over flag and not by the real cursor.
        button.setPointerProbe([this] { return over; });
        button.show();
        QObject::connect(&button, &PictureButton::Click, [this] { events << u"Click"_s; });
        QObject::connect(&button, &PictureButton::DBClick, [this] { events << u"DBClick"_s; });
        // Mouse and key signals pass the button or key by reference, so any handler may change it;
        // the recorder logs the number as it arrives, e.g. MouseDown1 for the left button and
        // MouseDown2 for the right.
        QObject::connect(&button, &PictureButton::MouseDown,
                         [this](int &b, int, double, double) { events << u"MouseDown%1"_s.arg(b); });
        QObject::connect(&button, &PictureButton::MouseUp,
                         [this](int &b, int, double, double) { events << u"MouseUp%1"_s.arg(b); });
        QObject::connect(&button, &PictureButton::MouseOver, [this] { events << u"MouseOver"_s; });
        QObject::connect(&button, &PictureButton::MouseOut, [this] { events << u"MouseOut"_s; });
        QObject::connect(&button, &PictureButton::KeyDown,
                         [this](int &k, int) { events << u"KeyDown%1"_s.arg(k); });
        QObject::connect(&button, &PictureButton::KeyUp,
                         [this](int &k, int) { events << u"KeyUp%1"_s.arg(k); });
        button.trackPointer(); // the first tick finds the pointer elsewhere
        // Clearing here drops whatever the first tick raised, so every script's log starts empty.
        events.clear();
    }

    // One step of a script: "in" (pointer enters), "out", "tick", "down"/"up" (left
    // button, over or outside as the pointer is), "rdown"/"rup", "dclick", "enter",
    // "space-down", "space-up". Returns the look shown afterwards.
    int step(const QString &what)
    {
        const QPoint inside(5, 5);
        const QPoint outside(-20, -20);
        // Presses and releases land inside or outside according to the over flag at that moment,
        // so "up" after "out" releases outside the button.
        const QPoint at = over ? inside : outside;
        if (what == u"in") {
            // Entering sends a real move event, so the button sees the hover at once; "out" only
            // drops the flag, and the button learns of it at the next tick, as the scripts' looks
            // show.
            over = true;
            QMouseEvent move(QEvent::MouseMove, inside, button.mapToGlobal(inside), Qt::NoButton,
                             Qt::NoButton, {});
            QApplication::sendEvent(&button, &move);
        } else if (what == u"out") {
            over = false;
        } else if (what == u"tick") {
            button.trackPointer();
        } else if (what == u"down") {
            QTest::mousePress(&button, Qt::LeftButton, {}, at);
        } else if (what == u"up") {
            QTest::mouseRelease(&button, Qt::LeftButton, {}, at);
        } else if (what == u"rdown") {
            QTest::mousePress(&button, Qt::RightButton, {}, at);
        } else if (what == u"rup") {
            QTest::mouseRelease(&button, Qt::RightButton, {}, at);
        } else if (what == u"dclick") {
            QTest::mouseDClick(&button, Qt::LeftButton, {}, at);
        } else if (what == u"enter") {
            QTest::keyPress(&button, Qt::Key_Return);
        } else if (what == u"space-down") {
            QTest::keyPress(&button, Qt::Key_Space);
        } else if (what == u"space-up") {
            QTest::keyRelease(&button, Qt::Key_Space);
        } else {
            ADD_FAILURE() << "unknown step " << qPrintable(what);
        }
        // The look is read after the step's events were delivered synchronously by sendEvent and
        // QTest.
        return button.lastDrawnState();
    }

    PictureButton button;
    bool over = false;
    QStringList events;
};

struct Script
{
    const char *name;
    int style;
    QStringList steps;
    // Holds one value per entry in steps, so it must have the same length to compare equal.
    QList<int> looks; // after each step
    QStringList events;
    bool value;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const Script &s, std::ostream *os)
{
    *os << s.name;
}

class ButtonScript : public testing::TestWithParam<Script>
{
};

TEST_P(ButtonScript, ShowsLooksAndRaisesEvents)
{
    const Script &s = GetParam();
    // A fresh driver per case keeps logs and values from carrying over between scripts.
    ButtonDriver driver(s.style);
    QList<int> looks;
    for (const QString &step : s.steps)
        looks << driver.step(step);
    EXPECT_EQ(looks, s.looks);
    EXPECT_EQ(driver.events, s.events);
    // Value is checked after the whole script: a Toggle click flips it, a double click flips it
    // again, and Push never keeps it.
    EXPECT_EQ(driver.button.Value(), s.value);
}

// The looks are lastDrawnState values: in these scripts 0 shows at rest, 1 while hovered and 2
// while held. Dragging off shows a release away from the button raising MouseUp but no Click, with
// looks that change only at a tick. Enter clicks on each press with no held look, while Space
// looks held until released. Cases are named by their name field, so names must be unique, valid
// test identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ButtonScript,
    testing::Values(
        Script{"ClickOver",
               PictureButton::Push,
               {u"in"_s, u"down"_s, u"up"_s, u"out"_s, u"tick"_s},
               {1, 2, 1, 1, 0},
               {u"MouseOver"_s, u"MouseDown1"_s, u"MouseUp1"_s, u"Click"_s, u"MouseOut"_s},
               false},
        Script{"DragOffAndBackThenReleaseOutside",
               PictureButton::Push,
               {u"in"_s, u"down"_s, u"out"_s, u"tick"_s, u"in"_s, u"tick"_s, u"out"_s, u"tick"_s, u"up"_s,
                u"tick"_s},
               {1, 2, 2, 0, 0, 2, 2, 0, 0, 0},
               {u"MouseOver"_s, u"MouseDown1"_s, u"MouseUp1"_s, u"MouseOut"_s},
               false},
        Script{"RightClickChangesNothing",
               PictureButton::Push,
               {u"in"_s, u"rdown"_s, u"rup"_s},
               {1, 1, 1},
               {u"MouseOver"_s, u"MouseDown2"_s, u"MouseUp2"_s},
               false},
        Script{"ToggleInvertsOnRelease",
               PictureButton::Toggle,
               {u"in"_s, u"down"_s, u"up"_s},
               {1, 2, 1},
               {u"MouseOver"_s, u"MouseDown1"_s, u"MouseUp1"_s, u"Click"_s},
               true},
        Script{"DoubleClickInvertsTwiceClicksOnce",
               PictureButton::Toggle,
               {u"in"_s, u"down"_s, u"up"_s, u"dclick"_s, u"up"_s},
               {1, 2, 1, 2, 1},
               {u"MouseOver"_s, u"MouseDown1"_s, u"MouseUp1"_s, u"Click"_s, u"DBClick"_s, u"MouseUp1"_s},
               false},
        Script{"EnterClicksAtOnceEveryTime",
               PictureButton::Toggle,
               {u"enter"_s, u"enter"_s, u"enter"_s},
               {0, 0, 0},
               {u"KeyDown13"_s, u"Click"_s, u"KeyDown13"_s, u"Click"_s, u"KeyDown13"_s, u"Click"_s},
               true},
        Script{"SpacePressesThenClicksOnRelease",
               PictureButton::Push,
               {u"space-down"_s, u"space-up"_s},
               {2, 0},
               {u"KeyDown32"_s, u"KeyUp32"_s, u"Click"_s},
               false}),
    [](const testing::TestParamInfo<Script> &info) { return std::string(info.param.name); });

TEST(PictureButton, DisabledShowsItsFrameAndTakesNoInput)
{
    ButtonDriver driver(PictureButton::Toggle);
    // The value is set before disabling, so the disabled look is checked on a button that is on.
    driver.button.setValue(true);
    driver.button.setEnabled(false);
    EXPECT_EQ(driver.button.lastDrawnState(), PictureButton::Disabled);
    // With the ten-frame Toggle strip, the disabled look shows frame 7.
    EXPECT_EQ(driver.button.shownFrame(), 7);
    driver.step(u"in"_s);
    driver.step(u"down"_s);
    driver.step(u"up"_s);
    driver.step(u"enter"_s);
    // Joining the log into the failure message shows which events got through.
    EXPECT_TRUE(driver.events.isEmpty()) << qPrintable(driver.events.join(u' '));
    // Disabled input leaves the value as it was set.
    EXPECT_TRUE(driver.button.Value());
}

TEST(PictureButton, HandlerCanChangeTheButtonItActsOn)
{
    ButtonDriver driver(PictureButton::Push);
    // A handler that turns a right press into a left one makes the button act as pressed.
    QObject::connect(&driver.button, &PictureButton::MouseDown,
                     [](int &button, int, double, double) { button = 1; });
    // Hovering first puts the rewritten press over the button, so it gives the pressed look.
    driver.step(u"in"_s);
    EXPECT_EQ(driver.step(u"rdown"_s), PictureButton::Pressed);
}

TEST(PictureButton, FocusRectangleOnKeysWithoutHover)
{
    ButtonDriver driver(PictureButton::Push);
    // The pointer is not over the button yet, so a key press shows the focus rectangle.
    driver.step(u"space-down"_s);
    EXPECT_TRUE(driver.button.focusRectShown());
    driver.step(u"in"_s); // a new look clears it
    EXPECT_FALSE(driver.button.focusRectShown());
    driver.step(u"space-down"_s); // hovering: no rectangle
    EXPECT_FALSE(driver.button.focusRectShown());
}

// The bounding box of the dark caption pixels in a picture of the button.
QRect captionBox(const QImage &picture)
{
    // A default QRect is empty, and uniting it with a pixel gives that pixel. The box therefore
    // grows from the first dark pixel and stays empty when no pixel is darker than grey 60.
    QRect box;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (qGray(picture.pixel(x, y)) < 60)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

TEST(PictureButton, CaptionCentredAndShiftedWhilePressed)
{
    PictureButton button;
    button.setBackPicture(QImage()); // no picture: only the caption on a cleared surface
    QImage white(500, 40, QImage::Format_RGB32);
    white.fill(Qt::white);
    // A white 500 by 40 Push strip gives 100 by 40 frames, so only the black caption falls under
    // the threshold.
    button.setBackPicture(white);
    button.setForeColor(Qt::black);
    button.setCaption(u"关于软件"_s);
    // The probe always reports the pointer over the button, so no tick changes the looks forced
    // below.
    button.setPointerProbe([] { return true; });
    button.show();

    // cMouseAction draws the given look directly, letting the test grab the normal and pressed
    // pictures without mouse events.
    button.cMouseAction(PictureButton::Normal, true);
    const QRect normal = captionBox(button.grab().toImage());
    button.cMouseAction(PictureButton::Pressed, true);
    const QRect pressed = captionBox(button.grab().toImage());
    ASSERT_FALSE(normal.isEmpty());
    // The pressed caption is drawn one pixel right of and one pixel below the normal one.
    EXPECT_EQ(pressed.topLeft(), normal.topLeft() + QPoint(1, 1));
    EXPECT_NEAR(normal.center().x(), button.width() / 2.0, 2.0);
    EXPECT_NEAR(normal.center().y(), button.height() / 2.0, 3.0);

    button.setCaption(QString());
    // An empty caption leaves no pixel under the threshold.
    EXPECT_TRUE(captionBox(button.grab().toImage()).isEmpty());
}

TEST(PictureButton, TransparentStyleCutsOutTheMaskColour)
{
    QImage strip(50, 10, QImage::Format_RGB32);
    // Magenta is the mask colour; blue faces 5 pixels wide are painted at the start of the first
    // two 10-pixel frames.
    strip.fill(QColor(255, 0, 255));
    QPainter(&strip).fillRect(0, 0, 5, 10, Qt::blue); // each frame's left half is the face
    QPainter(&strip).fillRect(10, 0, 5, 10, Qt::blue);
    PictureButton button;
    // Back style 0 is the transparent style, which builds the widget mask from the mask colour.
    button.setBackStyle(0);
    button.setBackPicture(strip);
    button.show();
    // Five frames of a 50-pixel strip give a 10 by 10 button.
    EXPECT_EQ(button.size(), QSize(10, 10));
    EXPECT_TRUE(button.mask().contains(QPoint(2, 5)));
    // Point (2, 5) lies on the blue face and stays in the mask; point (7, 5) is magenta and is cut
    // out.
    EXPECT_FALSE(button.mask().contains(QPoint(7, 5)));
}

} // namespace
} // namespace lyrobin
