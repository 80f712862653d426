/*
 * Tests that WindowMessageService puts each message in its own visible, non-modal, frameless
 * FrmMsgbox, sets both the window title and the title text from the message title, offsets the two
 * windows from each other, and closes each one through its OK button.
 */
#include "app/messagewindow.h"
#include "testutil.h"
#include "widgets/picturebutton.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QPointer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// Hidden boxes left over from other tests are skipped, so the counts below see only what is on
// screen now.
QList<FrmMsgbox *> openMessageWindows()
{
    QList<FrmMsgbox *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<FrmMsgbox *>(widget); box && box->isVisible())
            windows.append(box);
    }
    return windows;
}

TEST(WindowMessageService, EachMessageGetsItsOwnNonModalWindow)
{
    WindowMessageService service;
    service.showMessage(u"系统提示"_s, u"解析的地址不能为空！"_s);
    service.showMessage(u"系统提示"_s, u"<b>not bold</b>"_s);
    // Both calls returned at once and left two windows open.
    QList<FrmMsgbox *> windows = openMessageWindows();
    ASSERT_EQ(windows.size(), 2);
    for (FrmMsgbox *window : windows) {
        EXPECT_EQ(window->windowTitle(), u"系统提示"_s);
        EXPECT_EQ(window->titleText(), u"系统提示"_s);
        EXPECT_FALSE(window->isModal());
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    }
    // The second stands a step off the first, not exactly on it.
    EXPECT_NE(windows.at(0)->pos(), windows.at(1)->pos());

    // QPointer turns null only when the box is destroyed, so the wait proves OK deletes the window
    // rather than merely hiding it.
    QPointer<FrmMsgbox> first = windows.at(0);
    QTest::mouseClick(first->okButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return first.isNull(); }));
    windows = openMessageWindows();
    ASSERT_EQ(windows.size(), 1);
    QTest::mouseClick(windows.at(0)->okButton(), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([] { return openMessageWindows().isEmpty(); }));
}

} // namespace
} // namespace lyrobin
