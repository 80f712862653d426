/*
 * Checks a drop shadow built from four strip windows around an owner window. Static functions give
 * each strip's geometry and its alpha picture. A fixture forces translucency support on and
 * collects error text through a static log, so it must reset both afterwards. The window tests
 * check that the strips follow the owner, re-render only the sides whose length changed, hide and
 * show with the owner and refuse a second owner. A last test covers a registry that routes chosen
 * event types of a subclassed window to a callback, along with its errors and table limit.
 */
#include "testutil.h"
#include "widgets/shadow.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

TEST(Shadow, GeometryTable)
{
    const QRect owner(100, 50, 898, 651);
    // With an 8-pixel depth around 100,50 898x651, the right strip starts at x 998 = 100 + 898 and
    // y 42 = 50 − 8, and is 651 + 16 = 667 tall. Bottom and top start at x 92 and are 898 + 8 =
    // 906 wide, and the left strip matches the owner's height.
    EXPECT_EQ(Cls_aShadow::stripGeometry(Cls_aShadow::Right, owner, 8), QRect(998, 42, 8, 667));
    EXPECT_EQ(Cls_aShadow::stripGeometry(Cls_aShadow::Bottom, owner, 8), QRect(92, 701, 906, 8));
    EXPECT_EQ(Cls_aShadow::stripGeometry(Cls_aShadow::Left, owner, 8), QRect(92, 50, 8, 651));
    EXPECT_EQ(Cls_aShadow::stripGeometry(Cls_aShadow::Top, owner, 8), QRect(92, 42, 906, 8));
}

QList<int> alphaRow(const QImage &picture, int row)
{
    QList<int> alphas;
    for (int x = 0; x < picture.width(); ++x)
        alphas << qAlpha(picture.pixel(x, row));
    return alphas;
}

QList<int> alphaColumn(const QImage &picture, int column)
{
    QList<int> alphas;
    for (int y = 0; y < picture.height(); ++y)
        alphas << qAlpha(picture.pixel(column, y));
    return alphas;
}

TEST(Shadow, StripPictures)
{
    const QImage right = Cls_aShadow::stripPicture(Cls_aShadow::Right, 8, 667, 8, 0);
    ASSERT_EQ(right.size(), QSize(8, 667));
    // Across the right strip, alpha falls by 32 per column from 255 next to the window to 31 at
    // the outer edge.
    EXPECT_EQ(alphaRow(right, 333), (QList<int>{255, 223, 191, 159, 127, 95, 63, 31}));
    // Both ends fade over 8 rows: the outermost rows are empty, the next ones faint.
    EXPECT_EQ(alphaRow(right, 666), QList<int>(8, 0));
    EXPECT_EQ(qAlpha(right.pixel(0, 665)), 31);
    EXPECT_EQ(qAlpha(right.pixel(0, 1)), 63);
    // Row 8 is past the 8-row fade, so the full alpha of 255 shows.
    EXPECT_EQ(qAlpha(right.pixel(0, 8)), 255);

    const QImage bottom = Cls_aShadow::stripPicture(Cls_aShadow::Bottom, 906, 8, 8, 0);
    // The bottom strip falls from 223 at its top row to 0 at its bottom row, while its left end
    // ramps up from 0 by about 28 per column.
    EXPECT_EQ(alphaColumn(bottom, 500), (QList<int>{223, 191, 159, 127, 95, 63, 31, 0}));
    EXPECT_EQ(alphaRow(bottom, 0).mid(0, 9), (QList<int>{0, 27, 55, 83, 111, 139, 167, 195, 223}));
    const QImage left = Cls_aShadow::stripPicture(Cls_aShadow::Left, 8, 651, 8, 0);
    // The left strip rises toward the window and the top strip rises downward to 255, so each
    // side's darkest edge faces the window.
    EXPECT_EQ(alphaRow(left, 300), (QList<int>{0, 31, 63, 95, 127, 159, 191, 223}));
    const QImage top = Cls_aShadow::stripPicture(Cls_aShadow::Top, 906, 8, 8, 0);
    EXPECT_EQ(alphaColumn(top, 500), (QList<int>{31, 63, 95, 127, 159, 191, 223, 255}));
    EXPECT_EQ(alphaRow(top, 7).mid(0, 9), (QList<int>{0, 31, 63, 95, 127, 159, 191, 223, 255}));

    // Premultiplied colour: red in the low byte.
    const QImage tinted = Cls_aShadow::stripPicture(Cls_aShadow::Left, 8, 1, 8, 0x336699);
    const QRgb pixel = tinted.pixel(7, 0); // alpha 223
    EXPECT_EQ(qAlpha(pixel), 223);
    EXPECT_EQ(QColor::fromRgba(tinted.convertToFormat(QImage::Format_ARGB32).pixel(7, 0)).red(), 0x99);
    // The raw pixel holds colour premultiplied by alpha 223: red 0x99 = 153 gives 153 × 223 / 255
    // ≈ 133.8, rounded to 134, green 102 gives 89 and blue 51 gives 45. Converting to ARGB32
    // undoes the premultiplication, giving red 0x99 back.
    EXPECT_EQ(reinterpret_cast<const QRgb *>(tinted.constScanLine(0))[7], qRgba(134, 89, 45, 223));

    EXPECT_TRUE(Cls_aShadow::stripPicture(Cls_aShadow::Right, 0, 667, 0, 0).isNull()); // Depth 0: nothing
}

class ShadowOnWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        // Forcing support lets strips be created on the offscreen test platform, which has no
        // compositing manager.
        Cls_aShadow::setSupportOverride(true);
        // Error text goes to the fixture's list instead of the default log, so tests can assert on
        // it.
        Cls_aShadow::setErrorLog([this](const QString &text) { errors << text; });
        owner.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        owner.setGeometry(100, 50, 400, 300);
    }
    void TearDown() override
    {
        // The override and the log are static, so both are reset for the tests that run after.
        Cls_aShadow::setSupportOverride(std::nullopt);
        Cls_aShadow::setErrorLog({});
    }

    // Render counts are listed in the order right, bottom, left, top.
    QList<int> renders(const Cls_aShadow &s) const
    {
        return {s.renderCount(Cls_aShadow::Right), s.renderCount(Cls_aShadow::Bottom),
                s.renderCount(Cls_aShadow::Left), s.renderCount(Cls_aShadow::Top)};
    }

    QWidget owner;
    QStringList errors;
};

TEST_F(ShadowOnWindow, FollowsTheWindowAndRendersOnlyWhatChanged)
{
    Cls_aShadow *shadow = attachShadow(&owner);
    ASSERT_NE(shadow->strip(Cls_aShadow::Right), nullptr);
    // A new shadow here starts with depth 8 and transparency 50.
    EXPECT_EQ(shadow->Depth(), 8);
    EXPECT_EQ(shadow->Transparency(), 50);
    // Strips appear only once the owner is shown, and each is rendered once.
    EXPECT_FALSE(shadow->stripsShown());
    owner.show();
    EXPECT_TRUE(shadow->stripsShown());
    const QList<int> first = renders(*shadow);
    EXPECT_EQ(first, (QList<int>{1, 1, 1, 1}));
    QWidget *right = shadow->strip(Cls_aShadow::Right);
    // For an owner at 100,50 sized 400x300, the right strip sits at x 500, y 42 and is 300 + 16 =
    // 316 tall.
    EXPECT_EQ(right->geometry(), QRect(500, 42, 8, 316));
    EXPECT_TRUE(right->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(right->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    // Input passes through the strips, they take no focus and they do not activate when shown.
    EXPECT_TRUE(right->testAttribute(Qt::WA_ShowWithoutActivating));

    owner.move(300, 200); // a pure move re-renders nothing
    EXPECT_EQ(renders(*shadow), first);
    // The strip moves by the same 200, 150: x 700 = 300 + 400 and y 192 = 200 − 8.
    EXPECT_EQ(right->geometry(), QRect(700, 192, 8, 316));

    owner.resize(500, 300); // wider: bottom and top only
    EXPECT_EQ(renders(*shadow), (QList<int>{1, 2, 1, 2}));
    owner.resize(500, 350); // taller: right and left only
    // Bottom and top lengths follow the width while right and left follow the height, so each
    // resize re-renders just that pair.
    EXPECT_EQ(renders(*shadow), (QList<int>{2, 2, 2, 2}));

    shadow->setTransparency(50); // the same value: nothing
    EXPECT_EQ(renders(*shadow), (QList<int>{2, 2, 2, 2}));
    shadow->setColor(0x336699);
    // A new colour changes every picture, so all four render again.
    EXPECT_EQ(renders(*shadow), (QList<int>{3, 3, 3, 3}));

    owner.hide();
    EXPECT_FALSE(shadow->stripsShown());
    // Hiding the owner hides the strip windows too, and showing it brings them back.
    EXPECT_FALSE(right->isVisible());
    owner.show();
    EXPECT_TRUE(right->isVisible());

    // One window per object.
    EXPECT_FALSE(shadow->Shadow(&owner));
    // A second Shadow call fails and logs one message, with CRLF between its two lines.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0),
              u"Only a single form per cShadow instance is allowed.\r\nError in Cls_aShadow.Shadow"_s);
}

TEST(ShadowSupport, NoTranslucencyNoShadowNoMessage)
{
    Cls_aShadow::setSupportOverride(false);
    QStringList errors;
    Cls_aShadow::setErrorLog([&](const QString &text) { errors << text; });
    QWidget owner;
    Cls_aShadow shadow;
    // Without support, Shadow returns false, creates no strips and logs nothing.
    EXPECT_FALSE(shadow.Shadow(&owner));
    EXPECT_EQ(shadow.strip(Cls_aShadow::Right), nullptr);
    owner.show();
    EXPECT_TRUE(errors.isEmpty());
    // Resetting before the second object makes it use real detection.
    Cls_aShadow::setSupportOverride(std::nullopt);
    Cls_aShadow::setErrorLog({});
    // The offscreen test platform has no compositing manager.
    Cls_aShadow real;
    EXPECT_FALSE(real.Shadow(&owner));
}

TEST(MessageInterception, RegistryRules)
{
    QStringList errors;
    MessageInterception registry(
        [&](const QString &routine, const QString &message) { errors << routine + u": "_s + message; });
    QWidget window, other;
    // Before any window is subclassed, adding a code fails with its own message.
    EXPECT_FALSE(registry.addMessage(&window, 5, true));
    EXPECT_EQ(errors.takeLast(), u"zMap_hWnd: Subclassing hasn't been started"_s);
    EXPECT_FALSE(registry.sc_Subclass(nullptr, {}));
    EXPECT_EQ(errors.takeLast(), u"sc_Subclass: Invalid window handle"_s);

    QList<int> seen;
    // The callback gets each listed event with a before flag; only calls where that flag is true
    // are recorded.
    ASSERT_TRUE(registry.sc_Subclass(&window, [&](QWidget *, QEvent *event, bool before) {
        if (before)
            seen << int(event->type());
    }));
    // A window can be subclassed only once.
    EXPECT_FALSE(registry.sc_Subclass(&window, {}));
    EXPECT_EQ(errors.takeLast(), u"sc_Subclass: Window handle is already subclassed"_s);
    EXPECT_FALSE(registry.addMessage(&other, 5, true));
    EXPECT_EQ(errors.takeLast(), u"zMap_hWnd: Window handle isn't subclassed"_s);

    // Codes 1 to MSG_ENTRIES fill the table in order, so code 3 sits at index 2.
    for (int code = 1; code <= MessageInterception::MSG_ENTRIES; ++code)
        ASSERT_TRUE(registry.addMessage(&window, code, true));
    EXPECT_TRUE(registry.addMessage(&window, 7, true)); // already there
    // Once the table is full, a new code fails.
    EXPECT_FALSE(registry.addMessage(&window, 999, true));
    EXPECT_EQ(errors.takeLast(),
              u"zAddMsg: Message table overflow. Either increase the value of Const MSG_ENTRIES "
              u"or use ALL_MESSAGES instead of specific message values"_s);
    EXPECT_FALSE(registry.deleteMessage(&window, 999, true));
    // The message shows the code in hex: 999 is &H3E7.
    EXPECT_EQ(errors.takeLast(), u"zDelMsg: Message &H3E7 not found in table"_s);
    // A removed code's place is taken by the next one added.
    ASSERT_TRUE(registry.deleteMessage(&window, 3, true));
    ASSERT_TRUE(registry.addMessage(&window, 999, true));
    // Code 999 takes the slot that code 3 left at index 2.
    EXPECT_EQ(registry.messages(&window, true).at(2), 999);

    // Only the listed events reach the callback, before the window's own handling.
    QEvent listed(QEvent::Type(999)), unlisted(QEvent::Type(1000));
    QCoreApplication::sendEvent(&window, &listed);
    QCoreApplication::sendEvent(&window, &unlisted);
    // Event type 1000 is not listed, so only 999 reached the callback.
    EXPECT_EQ(seen, QList<int>{999});

    ASSERT_TRUE(registry.sc_UnSubclass(&window));
    // Unsubclassing clears the window's table and detaches the callback, so a later listed event
    // is not seen.
    EXPECT_TRUE(registry.messages(&window, true).isEmpty());
    QCoreApplication::sendEvent(&window, &listed);
    EXPECT_EQ(seen, QList<int>{999});
    // Every expected error was taken from the list, so any leftover means an unexpected error.
    EXPECT_TRUE(errors.isEmpty());
}

} // namespace
} // namespace lyrobin
