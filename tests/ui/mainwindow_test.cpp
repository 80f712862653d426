#include "common/commonservices.h"
#include "download/downloaddialog.h"
#include "sources/downloadengine.h"
#include "parse/songtablemodel.h"
#include "testutil.h"
#include "ui/mainwindow.h"
#include "ui/settingspanel.h"
#include "widgets/motioncontrol.h"
#include "widgets/picturebutton.h"
#include "testsources.h"

#include <gtest/gtest.h>
#include "download/downloadview.h"
#include "widgets/twips.h"
#include <QListWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

class MainWindowTest : public testing::Test
{
protected:
    MainWindowTest()
        : log(folder.path()), services{messages, log, folder.path(), u"https://y.qq.com"_s},
          engine(downloadFolderOf(folder.path()), {}), window(services, &engine)
    {
        window.show();
        window.selectFirstSideBarButton();
    }

    // A widget's geometry in twips, relative to its parent.
    static QRect twips(const QWidget *w) { return QRect(w->pos() * 15, w->size() * 15); }

    void clickSideBar(int i)
    {
        QTest::mouseClick(window.sideBarButton(i), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return !window.panelMotion(0)->isMoving() && !window.panelMotion(1)->isMoving() &&
                       !window.panelMotion(2)->isMoving();
            },
            5000));
    }

    QList<bool> selected() const
    {
        return {window.sideBarButton(0)->Value(), window.sideBarButton(1)->Value(),
                window.sideBarButton(2)->Value()};
    }

    QTemporaryDir folder;
    test::RecordingMessageService messages;
    const ErrorLog log;
    const AppServices services;
    DownloadEngine engine;
    FrmMain window;
};

TEST_F(MainWindowTest, LayoutRuleAtDesignSize)
{
    EXPECT_EQ(window.size(), QSize(898, 651));
    // Centred on the screen; on one smaller than the window (the headless screen is
    // 800×600) its top-left corner, with the title strip and the link box, stays on it.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_GE(window.pos().x(), area.left());
    EXPECT_GE(window.pos().y(), area.top());
    if (area.width() >= 898 && area.height() >= 651) {
        EXPECT_EQ(window.geometry().center(), area.center());
    }
    EXPECT_EQ(window.windowTitle(), u"Lyrobin Btea 2.0.0"_s);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(twips(window.sideBar()), QRect(0, 0, 1500, 9765));
    EXPECT_EQ(twips(window.topBar()), QRect(1500, 0, 11970, 615));
    EXPECT_EQ(twips(window.panel(0)), QRect(1500, 615, 11970, 9150));
    EXPECT_EQ(twips(window.panel(1)), QRect(1500, 9765, 11970, 9150));
    EXPECT_EQ(twips(window.titleButton(0)), QRect(11370, 0, 600, 600));
    EXPECT_EQ(twips(window.titleButton(1)), QRect(10770, 0, 600, 600));
    EXPECT_EQ(twips(window.titleButton(2)), QRect(10170, 0, 600, 600));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(twips(window.sideBarButton(i)), QRect(0, 2520 + 600 * i, 1500, 600));
    EXPECT_EQ(twips(window.aboutButton()), QRect(0, 8880, 1500, 600));
    EXPECT_EQ(twips(window.parseButton()), QRect(7125, 195, 390, 330));
    EXPECT_EQ(twips(window.songTableView()), QRect(120, 3120, 11775, 4455));
}

TEST_F(MainWindowTest, TooSmallWindowSkipsNegativeSteps)
{
    window.resize(60, 30); // narrower than the side bar, lower than the top bar
    EXPECT_EQ(twips(window.sideBar()), QRect(0, 0, 1500, 450));
    EXPECT_EQ(twips(window.topBar()), QRect(1500, 0, 11970, 615)); // left as it was
    EXPECT_EQ(window.titleButton(0)->x(), 60 - 100 - 40);
    window.resize(898, 651);
    EXPECT_EQ(twips(window.panel(0)), QRect(1500, 615, 11970, 9150));
}

// On a 1024×600 screen with a panel (a work area 573 high) the window is fitted to it: the
// lists give up the height, and 关于软件, the notice log, the summary line and the resume
// button stay within their panels. Back at the design's size, the design's places.
TEST_F(MainWindowTest, FittedToALowScreenEverythingIsInReach)
{
    const QRect area(0, 27, 1024, 573);
    window.fitTo(area);
    EXPECT_EQ(window.height(), 573);
    EXPECT_GE(window.y(), area.top());
    EXPECT_LE(window.geometry().bottom(), area.bottom());
    const auto within = [](const QWidget *widget) {
        const QWidget *panel = widget->parentWidget();
        return widget->geometry().top() >= 0 && widget->geometry().bottom() < panel->height();
    };
    EXPECT_TRUE(within(window.aboutButton()));
    EXPECT_TRUE(within(window.songTableView()));
    EXPECT_TRUE(within(window.findChild<QListWidget *>()));
    EXPECT_TRUE(within(window.downloadView()));
    EXPECT_TRUE(within(window.downloadSummary()));
    EXPECT_TRUE(within(window.resumeButton()));
    EXPECT_TRUE(within(window.settingsPanel()));
    EXPECT_LT(window.songTableView()->height(), twipsToPixels(4455));

    window.resize(898, FrmMain::DesignHeight);
    EXPECT_EQ(twips(window.aboutButton()), QRect(0, 8880, 1500, 600));
    EXPECT_EQ(twips(window.songTableView()), QRect(120, 3120, 11775, 4455));
    EXPECT_EQ(twips(window.findChild<QListWidget *>()), QRect(120, 7680, 11775, 1290));
    EXPECT_EQ(twips(window.downloadView()), QRect(120, 120, 11745, 8415));
    EXPECT_EQ(twips(window.downloadSummary()), QRect(120, 8565, 11745, 270));
}

TEST_F(MainWindowTest, PanelSwitch)
{
    EXPECT_EQ(selected(), (QList<bool>{true, false, false}));

    clickSideBar(1); // 下载记录
    EXPECT_EQ(selected(), (QList<bool>{false, true, false}));
    EXPECT_EQ(twips(window.panel(0)).top(), -9150);
    EXPECT_EQ(twips(window.panel(1)).top(), 615);

    clickSideBar(2); // 软件设置 comes up the same way; the download list goes down
    EXPECT_EQ(selected(), (QList<bool>{false, false, true}));
    EXPECT_EQ(twips(window.panel(2)).top(), 615);
    EXPECT_EQ(twips(window.panel(1)).top(), 9765);
    EXPECT_EQ(twips(window.panel(0)).top(), -9150);

    clickSideBar(1);
    EXPECT_EQ(twips(window.panel(2)).top(), 9765);
    clickSideBar(1); // the selected button stays selected
    EXPECT_EQ(selected(), (QList<bool>{false, true, false}));
    EXPECT_EQ(twips(window.panel(1)).top(), 615);

    // A size change brings panel 0 back without changing the selection.
    window.resize(900, 651);
    window.resize(898, 651);
    EXPECT_EQ(twips(window.panel(0)).top(), 615);
    EXPECT_EQ(selected(), (QList<bool>{false, true, false}));

    window.switchPanel(1);
    clickSideBar(0); // 音乐解析 slides both back
    EXPECT_EQ(selected(), (QList<bool>{true, false, false}));
    EXPECT_EQ(twips(window.panel(0)).top(), 615);
    EXPECT_EQ(twips(window.panel(1)).top(), 9765);
}

TEST_F(MainWindowTest, DragAreasAreTheSurfacesOnly)
{
    QSignalSpy drags(&window, &FrmMain::dragRequested);
    const auto press = [&](QWidget *w, QPoint at) {
        QTest::mousePress(w, Qt::LeftButton, {}, at);
        QTest::mouseRelease(w, Qt::LeftButton, {}, at);
    };
    press(window.sideBar(), QPoint(50, 20));
    press(window.topBar(), QPoint(600, 20));
    QTest::mousePress(window.sideBar(), Qt::RightButton, {}, QPoint(50, 500));
    EXPECT_EQ(drags.count(), 3);
    press(window.titleLabel(), QPoint(5, 5));
    press(window.linkBox(), QPoint(5, 5));
    press(window.parseButton(), QPoint(5, 5));
    press(window.sideBarButton(2), QPoint(5, 5));
    press(window.panel(0), QPoint(5, 5));
    EXPECT_EQ(drags.count(), 3);
}

TEST_F(MainWindowTest, SongTableRightPressPopsUpTheMenu)
{
    QSignalSpy requested(&window, &FrmMain::songTableMenuRequested);
    QWidget *viewport = window.songTableView()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(requested.count(), 0);
    QTest::mousePress(viewport, Qt::RightButton, {}, QPoint(10, 10)); // on an empty table too
    EXPECT_EQ(requested.count(), 1);
    QMenu *menu = window.songTableMenu();
    EXPECT_EQ(menu->title(), u"ListView"_s);
    QStringList captions;
    for (const QAction *action : menu->actions())
        captions << action->text();
    EXPECT_EQ(captions, (QStringList{u"QVQ"_s, u"下载选中歌曲"_s, u"下载全部歌曲"_s}));
    menu->actions().at(0)->trigger(); // does nothing
    EXPECT_TRUE(messages.messages.isEmpty());
    menu->actions().at(2)->trigger(); // nothing to download yet
    EXPECT_EQ(messages.messages, (QList<test::Message>{{u"系统提示"_s, u"没有可下载的歌曲。"_s}}));
    EXPECT_EQ(FrmDownFile::instance(), nullptr);
    menu->hide();
}

TEST_F(MainWindowTest, SeveralSelectedRowsMakeOneBatchDialog)
{
    SongColumns columns;
    for (int i = 0; i <= 5; ++i) { // five songs and the spare
        for (TextColumn *column :
             {&columns.titles, &columns.singers, &columns.albums, &columns.durations, &columns.songLinks})
            column->append(i < 5 ? u"t%1"_s.arg(i) : QString());
    }
    window.songTable()->setRows(songTableRows(columns, false, {}));
    QTableView *view = window.songTableView();
    const auto click = [view](int row, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers,
                          view->visualRect(view->model()->index(row, 1)).center());
    };
    click(1, {});
    click(3, Qt::ShiftModifier);
    click(4, Qt::ControlModifier);
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 4);
    // No resolver page yet: the settings are shown instead of a dialog.
    QTest::mouseClick(window.batchButton(0), Qt::LeftButton);
    EXPECT_EQ(FrmDownFile::instance(), nullptr);
    EXPECT_EQ(messages.messages,
              (QList<test::Message>{{u"系统提示"_s, u"还没有设置解析地址，请在“软件设置”里填写。"_s}}));
    EXPECT_EQ(selected(), (QList<bool>{false, false, true}));
    messages.messages.clear();

    test::useResolverPage(engine, QUrl(u"http://127.0.0.1:9/resolver"_s));
    QTest::mouseClick(window.batchButton(0), Qt::LeftButton);
    FrmDownFile *dialog = FrmDownFile::instance();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isBatch());
    EXPECT_EQ(dialog->title(), u"共 4 首歌曲"_s);
    EXPECT_EQ(window.batchButton(0)->Caption(), u"下载选中歌曲"_s);
    EXPECT_EQ(window.batchButton(1)->Caption(), u"下载全部歌曲"_s);

    // The same check of the choice as for one song.
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    EXPECT_EQ(messages.messages, (QList<test::Message>{{u"系统提示 "_s, u"请选择音质下载。"_s}}));
    dialog->close();

    view->clearSelection();
    QTest::mouseClick(window.batchButton(0), Qt::LeftButton);
    EXPECT_EQ(messages.messages.last(), (test::Message{u"系统提示"_s, u"请先选择要下载的歌曲。"_s}));
    EXPECT_EQ(FrmDownFile::instance(), nullptr);
}

TEST_F(MainWindowTest, TitleButtons)
{
    QTest::mouseClick(window.titleButton(1), Qt::LeftButton);
    EXPECT_FALSE(window.isMinimized());
    QTest::mouseClick(window.titleButton(2), Qt::LeftButton);
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
    window.showNormal();

    // The close button ends the event loop of the program.
    QTimer::singleShot(0, [&] { QTest::mouseClick(window.titleButton(0), Qt::LeftButton); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

// Alt+F7 moves the window with the arrow keys until Esc; its corner stays on the screen.
TEST_F(MainWindowTest, AltF7MovesTheWindowWithTheKeys)
{
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_F7, Qt::AltModifier);
    ASSERT_TRUE(window.movingByKeyboard());
    const QPoint start = window.pos();
    QTest::keyClick(&window, Qt::Key_Down);
    QTest::keyClick(&window, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(window.pos(), start + QPoint(0, 11));
    for (int i = 0; i < 200; ++i)
        QTest::keyClick(&window, Qt::Key_Up);
    EXPECT_EQ(window.pos().y(), window.screen()->availableGeometry().top());
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.movingByKeyboard());
    const QPoint end = window.pos();
    QTest::keyClick(&window, Qt::Key_Left);
    EXPECT_EQ(window.pos(), end);
}

// Songs an earlier run left unfinished: a notice and a button under the download list,
// which asks for them once.
TEST_F(MainWindowTest, UnfinishedSongsAreOfferedOnce)
{
    window.offerResume(0);
    EXPECT_TRUE(window.resumeButton()->isHidden());
    QStringList titles;
    for (int i = 1; i <= 34; ++i)
        titles.append(u"歌%1"_s.arg(i));
    window.offerResume(34, titles);
    EXPECT_FALSE(window.resumeButton()->isHidden());
    EXPECT_EQ(window.resumeButton()->text(), u"继续上次未完成的下载 (34 首)"_s);
    // Which songs: the first twenty, then how many more.
    const QStringList listed = window.resumeButton()->toolTip().split(u'\n');
    EXPECT_EQ(listed.size(), 21);
    EXPECT_EQ(listed.first(), u"歌1"_s);
    EXPECT_EQ(listed.at(19), u"歌20"_s);
    EXPECT_EQ(listed.last(), u"…还有 14 首"_s);
    EXPECT_EQ(window.notices().last(), u"[系统提示] 上次有 34 首歌曲没有下载完，可在“下载记录”里继续"_s);
    QSignalSpy asked(&window, &FrmMain::resumeRequested);
    clickSideBar(1);
    QTest::mouseClick(window.resumeButton(), Qt::LeftButton);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_TRUE(window.resumeButton()->isHidden());
}

// 软件设置: each field says what is wrong as it is edited, "保存" only with nothing wrong,
// "恢复默认" puts the defaults back.
TEST_F(MainWindowTest, SettingsPanelChecksAsYouType)
{
    SettingsPanel *panel = window.settingsPanel();
    Settings defaults;
    defaults.downloadFolder = downloadFolderOf(folder.path());
    panel->setDefaults(defaults);
    panel->setValues(defaults);
    EXPECT_TRUE(panel->saveButton()->isEnabled());
    QSignalSpy saved(panel, &SettingsPanel::saved);

    // The site's API by default: the resolver's address waits, greyed, for the page to be chosen.
    EXPECT_EQ(panel->sourceBox()->currentText(), u"站点接口"_s);
    EXPECT_FALSE(panel->resolverEdit()->isEnabled());
    panel->sourceBox()->setCurrentIndex(panel->sourceBox()->findData(ResolverPageSourceName));
    EXPECT_TRUE(panel->resolverEdit()->isEnabled());
    EXPECT_FALSE(panel->fallbackBox()->isEnabled());
    EXPECT_EQ(panel->problemText(u"download/resolverPage"_s), u"请填写解析地址，或改用站点接口。"_s);
    EXPECT_FALSE(panel->saveButton()->isEnabled());
    EXPECT_EQ(panel->statusText(), u"有 1 项需要修改（解析地址），改好后才能保存"_s); // why 保存 waits
    // The login cookie is shown masked.
    EXPECT_EQ(panel->cookieEdit()->echoMode(), QLineEdit::Password);
    panel->resolverEdit()->setText(u"resolver.example/qq"_s);
    EXPECT_EQ(panel->problemText(u"download/resolverPage"_s), u"请填写以 http:// 或 https:// 开头的地址。"_s);
    EXPECT_FALSE(panel->saveButton()->isEnabled());
    panel->resolverEdit()->setText(u"https://resolver.example/qq"_s);
    EXPECT_TRUE(panel->problemText(u"download/resolverPage"_s).isEmpty());

    panel->transfersBox()->setValue(20);
    EXPECT_FALSE(panel->problemText(u"download/transfersAtOnce"_s).isEmpty());
    panel->transfersBox()->setValue(8);
    // A proxy of one's own needs its host and port.
    panel->proxyBox()->setCurrentIndex(int(ProxyMode::Http));
    EXPECT_TRUE(panel->proxyHostEdit()->isEnabled());
    EXPECT_FALSE(panel->problemText(u"proxy/host"_s).isEmpty());
    panel->proxyHostEdit()->setText(u"127.0.0.1"_s);
    panel->proxyPortBox()->setValue(3128);
    EXPECT_TRUE(panel->saveButton()->isEnabled());

    // A preset fills 文件名; a pattern that would leave the download folder waits.
    auto *presets = panel->findChild<QComboBox *>(u"patternPresets"_s);
    ASSERT_NE(presets, nullptr);
    presets->setCurrentIndex(2);
    emit presets->activated(2);
    EXPECT_EQ(panel->values().fileNamePattern, u"{歌手}/{专辑}/{序号} {歌名}"_s);
    EXPECT_EQ(presets->currentIndex(), 0);
    Settings typed = panel->values();
    typed.fileNamePattern = u"../{歌名}"_s;
    panel->setValues(typed);
    EXPECT_EQ(panel->problemText(u"download/fileNamePattern"_s), u"文件名不能跳出下载文件夹。"_s);
    EXPECT_FALSE(panel->saveButton()->isEnabled());
    typed.fileNamePattern = u"{列表}/{歌名}"_s;
    panel->setValues(typed);
    EXPECT_TRUE(panel->saveButton()->isEnabled());

    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    ASSERT_EQ(saved.count(), 1);
    const Settings chosen = saved.first().first().value<Settings>();
    EXPECT_EQ(chosen.fileNamePattern, u"{列表}/{歌名}"_s);
    EXPECT_EQ(chosen.resolverPage, u"https://resolver.example/qq"_s);
    EXPECT_EQ(chosen.source, ResolverPageSourceName);
    EXPECT_EQ(chosen.maxTransfers, 8);
    EXPECT_EQ(chosen.proxyMode, ProxyMode::Http);
    EXPECT_EQ(chosen.proxyPort, 3128);

    // 恢复默认 asks before it clears what was typed.
    QTest::mouseClick(panel->defaultsButton(), Qt::LeftButton);
    EXPECT_EQ(panel->values().maxTransfers, 8);
    EXPECT_EQ(panel->defaultsButton()->text(), u"确定恢复默认"_s);
    QTest::mouseClick(panel->defaultsButton(), Qt::LeftButton);
    EXPECT_EQ(panel->values(), defaults);
    EXPECT_EQ(panel->defaultsButton()->text(), u"恢复默认"_s);
}

} // namespace
} // namespace lyrobin
