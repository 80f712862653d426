/*
 * Tests the about window and the message box through their accessors, driving them with simulated
 * mouse input. FrmAbout::open() hands back the one live about window and builds a new one once the
 * old is closed and destroyed. The new-version button shows only for the https address among those
 * tried, and an injected opener records what a click would open. The message box cuts long text to
 * its label and emits dragRequested only for presses on its title strip.
 */
#include "app/aboutwindow.h"
#include "app/messagewindow.h"
#include "app/updatecheck.h"
#include "testutil.h"
#include "widgets/picturebutton.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

TEST(FrmAbout, SingleInstanceRebuiltAfterClosing)
{
    FrmAbout *first = FrmAbout::open();
    EXPECT_EQ(FrmAbout::open(), first);
    EXPECT_EQ(first->size(), QSize(461, 331));
    EXPECT_TRUE(first->windowFlags() & Qt::FramelessWindowHint);
    QPointer<FrmAbout> watch = first;
    QTest::mouseClick(first->okButton(), Qt::LeftButton);
    // Closing destroys the window later, so the test waits for the QPointer to clear instead of
    // checking at once.
    ASSERT_TRUE(test::waitUntil([&] { return watch.isNull(); }));
    EXPECT_EQ(FrmAbout::instance(), nullptr);
    FrmAbout *second = FrmAbout::open();
    ASSERT_NE(second, nullptr);
    // The picture is a circle of about 109 pixels.
    const QRegion circle = second->picture()->mask();
    // The centre and a point near the top edge lie inside the mask; a corner and a point past the
    // diameter lie outside.
    EXPECT_TRUE(circle.contains(QPoint(55, 55)));
    EXPECT_TRUE(circle.contains(QPoint(55, 2)));
    EXPECT_FALSE(circle.contains(QPoint(4, 4)));
    EXPECT_FALSE(circle.contains(QPoint(120, 55)));
    second->close();
}

TEST(FrmAbout, NewVersionButtonOpensOnlyWebAddresses)
{
    QList<QUrl> opened;
    FrmAbout::setOpener([&](const QUrl &url) { opened << url; });
    FrmAbout *about = FrmAbout::open();
    for (const QString &address :
         {u""_s, u"ftp://example.com/x"_s, u"javascript:alert(1)"_s, u"file:///etc"_s}) {
        setNewVersionAddress(address);
        // open() returns the same window as about, so each address is checked on the live window.
        EXPECT_TRUE(FrmAbout::open()->newVersionButton()->isHidden()) << qPrintable(address);
        EXPECT_FALSE(FrmAbout::OpenAddress(address));
    }
    EXPECT_TRUE(opened.isEmpty());
    setNewVersionAddress(u"https://example.com/lyrobin/2.0.1"_s);
    ASSERT_TRUE(FrmAbout::open()->newVersionButton()->isVisible());
    QTest::mouseClick(about->newVersionButton(), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(u"https://example.com/lyrobin/2.0.1"_s)});
    about->close();
    setNewVersionAddress(QString());
    FrmAbout::setOpener([](const QUrl &) {});
}

TEST(FrmMsgbox, LayoutDragAreaAndCutMessage)
{
    const QString longText = QString(u"这是一条很长的消息"_s).repeated(8);
    FrmMsgbox box(u"系统提示"_s, longText);
    box.show();
    EXPECT_EQ(box.size(), QSize(332, 163));
    EXPECT_EQ(box.messageText(), longText);
    EXPECT_NE(box.messageLabel()->text(), longText);
    EXPECT_TRUE(box.messageLabel()->text().endsWith(u'…'));
    EXPECT_LE(box.messageLabel()->fontMetrics().horizontalAdvance(box.messageLabel()->text()),
              box.messageLabel()->width());
    EXPECT_EQ(box.okButton()->Caption(), u"确定"_s);
    EXPECT_EQ(box.okButton()->geometry(), QRect(110, 123, 106, 31));

    QSignalSpy drags(&box, &FrmMsgbox::dragRequested);
    QTest::mousePress(box.titleStrip(), Qt::LeftButton, {}, QPoint(10, 10));
    // A right press on the strip also counts as a drag.
    QTest::mousePress(box.titleStrip(), Qt::RightButton, {}, QPoint(300, 30));
    EXPECT_EQ(drags.count(), 2);
    QTest::mousePress(box.titleLabel(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mousePress(box.messageLabel(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(5, 150));
    EXPECT_EQ(drags.count(), 2);

    // The outline follows the window's edge.
    const QImage picture = box.grab().toImage();
    // Edge pixels carry the outline colour, while a pixel just inside stays white.
    EXPECT_EQ(QColor(picture.pixel(0, 150)), QColor(85, 118, 189));
    EXPECT_EQ(QColor(picture.pixel(331, 162)), QColor(85, 118, 189));
    EXPECT_EQ(QColor(picture.pixel(20, 150)), QColor(Qt::white));
}

} // namespace
} // namespace lyrobin
