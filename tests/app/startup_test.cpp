#include "app/application.h"
#include "app/startup.h"
#include "common/commonservices.h"
#include "common/settings.h"
#include "sources/downloadengine.h"
#include "sources/registry.h"
#include "sources/resolverpage.h"
#include "sources/siteapisource.h"
#include "fixtureserver.h"
#include "siteapistandin.h"
#include "testutil.h"
#include "ui/mainwindow.h"
#include "ui/settingspanel.h"
#include "widgets/picturebutton.h"


#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QTableView>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// Qt's own texts speak Chinese: the line edit's menu, the folder picker's buttons.
TEST(QtTexts, AreChinese)
{
    ASSERT_TRUE(installQtTranslations()) << "Qt's translations (qt6-translations-l10n) are missing";
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), u"撤消(&U)"_s);
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "&Choose"), u"&Choose"_s);
}

TEST(SkinStyleSheet, AcceptsOnlyTheSkinFormat)
{
    EXPECT_EQ(skinStyleSheet(".SHE 1\nQWidget { color: red; }"), u"QWidget { color: red; }"_s);
    EXPECT_EQ(skinStyleSheet(".SHE"), u""_s);
    EXPECT_EQ(skinStyleSheet("QWidget { color: red; }"), std::nullopt);
    EXPECT_EQ(skinStyleSheet(""), std::nullopt);
    EXPECT_EQ(skinStyleSheet(".SHE\n\xff\xfe broken"), std::nullopt);
}

class StartUp : public testing::Test
{
protected:
    void TearDown() override { qApp->setStyleSheet(QString()); }

    std::optional<QString> start(const QString &folder)
    {
        const ErrorLog log(folder);
        const AppServices services{messages, log, folder, u"https://y.qq.com"_s};
        DownloadEngine engine(downloadFolderOf(folder), {});
        FrmMain window(services, &engine);
        QStringList order;
        const StartupHooks hooks{[&] { order << u"shadow"_s; }, [&] { order << u"resolver"_s; },
                                 [&] { order << u"colours"_s; },
                                 [&] {
                                     order << u"update"_s;
                                 }};
        std::optional<QString> failure = startUp(window, folder, downloadFolderOf(folder), hooks);
        if (!failure) {
            EXPECT_EQ(order, (QStringList{u"shadow"_s, u"resolver"_s, u"colours"_s, u"update"_s}));
            EXPECT_TRUE(window.isVisible());
            EXPECT_TRUE(window.sideBarButton(0)->Value());
        }
        return failure;
    }

    test::RecordingMessageService messages;
};

TEST_F(StartUp, FirstStartWritesSkinAndFolderSecondWritesNothing)
{
    QTemporaryDir folder;
    ASSERT_EQ(start(folder.path()), std::nullopt);
    const QString skin = folder.filePath(u"Skin.she"_s);
    EXPECT_EQ(test::readFileBytes(skin),
              test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/../resources/Skin.she")));
    EXPECT_TRUE(QFileInfo(folder.filePath(u"DEVAZ"_s)).isDir());
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              (QStringList{u"DEVAZ"_s, u"Skin.she"_s}));

    // The user's edit stays, and an edited skin is the one applied.
    ASSERT_TRUE(test::writeFileBytes(skin, ".SHE mine\nQLabel { color: green; }"));
    ASSERT_EQ(start(folder.path()), std::nullopt);
    EXPECT_EQ(test::readFileBytes(skin), QByteArray(".SHE mine\nQLabel { color: green; }"));
    EXPECT_EQ(qApp->styleSheet(), u"QLabel { color: green; }"_s);
    EXPECT_TRUE(messages.messages.isEmpty());
}

TEST_F(StartUp, FolderOrDamagedFileOfTheNamesIsKept)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"Skin.she"_s)); // a folder counts as present
    ASSERT_TRUE(test::writeFileBytes(folder.filePath(u"DEVAZ"_s), "not a folder"));
    ASSERT_EQ(start(folder.path()), std::nullopt);
    EXPECT_TRUE(QFileInfo(folder.filePath(u"Skin.she"_s)).isDir());
    EXPECT_TRUE(qApp->styleSheet().isEmpty());

    QTemporaryDir other;
    ASSERT_TRUE(test::writeFileBytes(other.filePath(u"Skin.she"_s), "damaged"));
    ASSERT_EQ(start(other.path()), std::nullopt);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(test::readFileBytes(other.filePath(u"Skin.she"_s)), QByteArray("damaged"));
}

TEST_F(StartUp, UnwritableFolderEndsWithTheReason)
{
    QTemporaryDir parent;
    const QString missing = parent.filePath(u"gone"_s);
    const std::optional<QString> failure = start(missing);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains(u"Skin.she"_s)) << qPrintable(*failure);

    // The skin file is there but the download folder cannot be made: a read-only file
    // system stops root too.
    QTemporaryDir folder;
    test::SmallDisk disk(folder.path(), 64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "this machine does not let the test mount a small tmpfs";
    ASSERT_TRUE(test::writeFileBytes(folder.filePath(u"Skin.she"_s), ".SHE\n"));
    ASSERT_TRUE(disk.makeReadOnly());
    const std::optional<QString> folderFailure = start(folder.path());
    ASSERT_TRUE(folderFailure.has_value());
    EXPECT_TRUE(folderFailure->contains(u"DEVAZ"_s)) << qPrintable(*folderFailure);
}

// The places a start chooses: a portable copy keeps everything beside itself; an installed
// one (its folder read-only, as under /usr) puts the skin in the user's data folder and the
// download folder (made with its parents) in the user's music folder, and writes nothing
// beside itself.
TEST_F(StartUp, ThePlacesFollowWhetherTheProgramFolderCanBeWritten)
{
    QTemporaryDir portable;
    const Places here = startPlaces(portable.path());
    EXPECT_TRUE(here.portable);
    EXPECT_EQ(here.dataFolder, portable.path());
    EXPECT_EQ(here.settingsFile, QDir(portable.path()).filePath(u"Settings.ini"_s));
    EXPECT_EQ(here.downloadFolder, QDir(portable.path()).filePath(u"DEVAZ"_s));

    QTemporaryDir program, home;
    test::SmallDisk disk(program.path(), 64 * 1024);
    if (!disk.mounted() || !disk.makeReadOnly())
        GTEST_SKIP() << "this machine does not let the test mount a read-only tmpfs";
    const QByteArray oldData = qgetenv("XDG_DATA_HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(u"data"_s)));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s)));
    ASSERT_TRUE(QDir().mkpath(home.filePath(u"config"_s)));
    ASSERT_TRUE(test::writeFileBytes(home.filePath(u"config/user-dirs.dirs"_s),
                                     "XDG_MUSIC_DIR=\"" + QFile::encodeName(home.filePath(u"Music"_s)) + "\"\n"));
    ASSERT_TRUE(QDir().mkpath(home.filePath(u"Music"_s)));
    const Places places = startPlaces(program.path());
    qputenv("XDG_DATA_HOME", oldData);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(places.downloadFolder, home.filePath(u"Music/DEVAZ"_s));
    EXPECT_FALSE(places.portable);
    EXPECT_TRUE(places.dataFolder.startsWith(home.filePath(u"data/"_s))) << qPrintable(places.dataFolder);
    EXPECT_TRUE(places.settingsFile.startsWith(home.filePath(u"config/"_s))) << qPrintable(places.settingsFile);
    EXPECT_TRUE(QFileInfo(places.dataFolder).isDir());

    const ErrorLog log(places.dataFolder);
    const AppServices services{messages, log, places.dataFolder, u"https://y.qq.com"_s};
    DownloadEngine engine(places.downloadFolder, {});
    FrmMain window(services, &engine);
    EXPECT_EQ(startUp(window, places.dataFolder, places.downloadFolder), std::nullopt);
    EXPECT_TRUE(QFileInfo(QDir(places.dataFolder).filePath(u"Skin.she"_s)).isFile());
    EXPECT_TRUE(QFileInfo(places.downloadFolder).isDir());
    EXPECT_TRUE(QDir(program.path()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(places.settingsFile)); // nothing saved, nothing written
}

// The start reads Settings.ini only once it exists; 保存 writes it and puts the choice into
// effect at once, or changes nothing when it cannot be written.
TEST_F(StartUp, SettingsAreReadOnceSavedAndSavingPutsThemIntoEffect)
{
    QTemporaryDir folder;
    const QString settingsFile = QDir(folder.path()).filePath(u"Settings.ini"_s);
    Settings defaults;
    defaults.downloadFolder = downloadFolderOf(folder.path());
    defaults.proxyMode = ProxyMode::Http; // seen in the application's proxy once applied
    defaults.proxyHost = u"127.0.0.1"_s;
    defaults.proxyPort = 9;
    QNetworkProxy::setApplicationProxy(QNetworkProxy::DefaultProxy);
    QStringList problems;
    const auto log = [&problems](const QString &text) {
        problems << text;
    };
    EXPECT_EQ(startSettings(settingsFile, defaults, log), defaults);
    EXPECT_FALSE(QFileInfo::exists(settingsFile)); // nothing saved, nothing written
    EXPECT_NE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::HttpProxy); // nor applied

    const ErrorLog errorLog(folder.path());
    const AppServices services{messages, errorLog, folder.path(), u"https://y.qq.com"_s};
    DownloadEngine engine(defaults.downloadFolder, {});
    engine.apply(defaults);
    FrmMain window(services, &engine);
    useChosenSource(engine, defaults);
    keepSettings(window, engine, defaults, settingsFile, messages);
    EXPECT_EQ(window.settingsPanel()->values(), defaults);

    Settings chosen = defaults;
    chosen.downloadFolder = QDir(folder.path()).filePath(u"elsewhere"_s);
    chosen.maxTransfers = 7;
    chosen.submissionGapMs = 0;
    chosen.writeTags = false;
    chosen.fileNamePattern = u"{歌手} - {歌名}"_s;
    chosen.qualityFallback = false;
    window.settingsPanel()->setValues(chosen);
    QTest::mouseClick(window.settingsPanel()->saveButton(), Qt::LeftButton);
    EXPECT_EQ(engine.settings(), chosen);
    EXPECT_EQ(engine.list()->folder(), chosen.downloadFolder);
    EXPECT_TRUE(QFileInfo(chosen.downloadFolder).isDir());
    EXPECT_EQ(engine.list()->maxTransfers(), 7);
    EXPECT_FALSE(engine.list()->writesTags());
    EXPECT_EQ(engine.jobs()->submissionGap(), 0);
    EXPECT_TRUE(qobject_cast<SiteApiSource *>(engine.source()));
    EXPECT_EQ(window.notices().last(), u"[系统提示] 设置已保存"_s);
    EXPECT_EQ(window.settingsPanel()->statusText(), u"设置已保存"_s);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::DefaultProxy);
    EXPECT_EQ(startSettings(settingsFile, defaults, log), chosen); // what the next start reads
    EXPECT_EQ(QNetworkProxy::applicationProxy().type(), QNetworkProxy::HttpProxy);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::DefaultProxy);
    EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join(u'\n'));
    // Another source of addresses: the resolver page is opened at once.
    chosen.source = ResolverPageSourceName;
    chosen.resolverPage = u"http://127.0.0.1:9/resolver"_s;
    window.settingsPanel()->setValues(chosen);
    QTest::mouseClick(window.settingsPanel()->saveButton(), Qt::LeftButton);
    const auto *page = qobject_cast<ResolverPage *>(engine.source());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->home(), QUrl(chosen.resolverPage));
    // Its own field changed: a page at the new address.
    chosen.resolverPage = u"http://127.0.0.1:9/other"_s;
    window.settingsPanel()->setValues(chosen);
    QTest::mouseClick(window.settingsPanel()->saveButton(), Qt::LeftButton);
    test::spinFor(10); // the page given up goes on the next turn of the loop
    ASSERT_TRUE(qobject_cast<ResolverPage *>(engine.source()));
    EXPECT_EQ(qobject_cast<ResolverPage *>(engine.source())->home(), QUrl(chosen.resolverPage));

    // A settings file that cannot be written: a message, and what is in effect stays.
    const QString blocked = QDir(folder.path()).filePath(u"file/Settings.ini"_s);
    ASSERT_TRUE(test::writeFileBytes(QDir(folder.path()).filePath(u"file"_s), "not a folder"));
    FrmMain second(services, &engine);
    keepSettings(second, engine, defaults, blocked, messages);
    Settings refused = chosen;
    refused.maxTransfers = 2;
    second.settingsPanel()->setValues(refused);
    QTest::mouseClick(second.settingsPanel()->saveButton(), Qt::LeftButton);
    EXPECT_EQ(engine.list()->maxTransfers(), 7);
    ASSERT_FALSE(messages.messages.isEmpty());
    EXPECT_EQ(messages.messages.last(), (test::Message{u"系统提示"_s, u"设置无法保存到 "_s + blocked}));

    // A download folder that cannot be made: nothing saved, and the panel says why.
    const QByteArray before = test::readFileBytes(settingsFile);
    Settings unreachable = chosen;
    unreachable.downloadFolder = QDir(folder.path()).filePath(u"file/songs"_s);
    window.settingsPanel()->setValues(unreachable);
    QTest::mouseClick(window.settingsPanel()->saveButton(), Qt::LeftButton);
    EXPECT_EQ(window.settingsPanel()->statusText(), u"无法创建下载文件夹: "_s + unreachable.downloadFolder);
    EXPECT_EQ(test::readFileBytes(settingsFile), before);
    EXPECT_EQ(engine.list()->folder(), chosen.downloadFolder);
}

// A login cookie saved in 软件设置 is tried with one request, and the line beside the
// buttons says what the site made of it; saving it unchanged asks nothing.
TEST_F(StartUp, ASavedCookieIsTriedOnceAndTheVerdictShown)
{
    QTemporaryDir folder;
    test::FixtureServer server;
    test::SiteApiStandIn api(server);
    Settings defaults;
    defaults.downloadFolder = downloadFolderOf(folder.path());
    const ErrorLog errorLog(folder.path());
    const AppServices services{messages, errorLog, folder.path(), u"https://y.qq.com"_s};
    DownloadEngine engine(defaults.downloadFolder, {api.apiOrigin(), server.origin(), {}, {}, server.origin()});
    engine.apply(defaults);
    FrmMain window(services, &engine);
    keepSettings(window, engine, defaults, QDir(folder.path()).filePath(u"Settings.ini"_s), messages);
    SettingsPanel *panel = window.settingsPanel();
    const auto save = [&](const QString &cookie, const QString &said) {
        Settings chosen = defaults;
        chosen.loginCookie = cookie;
        panel->setValues(chosen);
        QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
        EXPECT_TRUE(test::waitUntil([&] { return panel->statusText() == said; }, 20000))
            << qPrintable(panel->statusText());
    };
    save(u"uin=o0012345678; qqmusic_key=Q_key"_s, u"设置已保存 · 站点已接受此 Cookie"_s);
    EXPECT_EQ(api.unsignedRequests(), 1);
    save(u"uin=o0012345678; qqmusic_key=Q_key"_s, u"设置已保存"_s); // the same cookie: not asked again
    api.takeLogins(false);
    save(u"uin=o0087654321; qqmusic_key=Q_other"_s, u"设置已保存 · 站点没有认出此 Cookie 的登录"_s);
    save({}, u"设置已保存"_s);
    EXPECT_EQ(api.unsignedRequests(), 2);
}

// A dark desktop theme (its palettes for the application and for widget classes, as a
// platform theme gives them) does not reach the windows, which keep the skin's light colours:
// dark text on the light backgrounds the skin paints. A theme changed later is overridden too.
TEST(OwnPalette, ADarkThemeDoesNotReachTheWindows)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(50, 50, 50));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    const auto darken = [&dark] {
        QApplication::setPalette(dark);
        for (const char *name : {"QAbstractItemView", "QCheckBox", "QLabel", "QRadioButton", "QHeaderView"})
            QApplication::setPalette(dark, name);
    };
    const auto readable = [](const QWidget *widget, QPalette::ColorRole text, QPalette::ColorRole ground) {
        const QPalette p = widget->palette();
        return p.color(text).lightness() < 100 && p.color(ground).lightness() > 180;
    };
    darken();
    useOwnPalette();
    QTemporaryDir folder;
    test::RecordingMessageService messages;
    const ErrorLog errorLog(folder.path());
    const AppServices services{messages, errorLog, folder.path(), u"https://y.qq.com"_s};
    DownloadEngine engine(downloadFolderOf(folder.path()), {});
    const auto check = [&] {
        FrmMain window(services, &engine);
        EXPECT_TRUE(readable(window.songTableView(), QPalette::Text, QPalette::Base));
        EXPECT_TRUE(readable(window.songTableView()->horizontalHeader(), QPalette::ButtonText, QPalette::Button));
        EXPECT_TRUE(readable(window.listTitleLabel(), QPalette::WindowText, QPalette::Window));
        const QList<QCheckBox *> boxes = window.settingsPanel()->findChildren<QCheckBox *>();
        ASSERT_FALSE(boxes.isEmpty());
        for (const QCheckBox *box : boxes)
            EXPECT_TRUE(readable(box, QPalette::WindowText, QPalette::Window)) << qPrintable(box->text());
    };
    check();
    // The theme switched to dark while the program runs.
    darken();
    QEvent themeChanged(QEvent::ThemeChange);
    QCoreApplication::sendEvent(qApp, &themeChanged);
    test::spinFor(20);
    check();
}

} // namespace
} // namespace lyrobin
