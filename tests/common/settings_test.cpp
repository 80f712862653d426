// The settings file, the places the program keeps its files in, and the proxy.
#include "common/settings.h"
#include "fixtureserver.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

Settings someSettings(const QString &folder)
{
    Settings s;
    s.downloadFolder = QDir(folder).filePath(u"歌曲 下载"_s);
    s.resolverPage = u"https://resolver.example/qq?x=1&y=2"_s;
    s.maxTransfers = 9;
    s.submissionGapMs = 250;
    s.writeTags = false;
    s.fileNamePattern = u"{歌手} - {歌名}"_s;
    s.checkUpdates = false;
    s.proxyMode = ProxyMode::Socks5;
    s.proxyHost = u"127.0.0.1"_s;
    s.proxyPort = 1080;
    s.source = ResolverPageSourceName;
    s.qualityFallback = false;
    s.loginCookie = u"uin=o0012345678; qqmusic_key=Q_H_L_secret"_s;
    s.lyrics = {LyricsMode::File, LyricsEncoding::Gbk, true};
    return s;
}

TEST(SettingsFile, SavedValuesComeBack)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"sub/Settings.ini"_s);
    const Settings defaults = defaultSettings(placesFor(folder.path(), true), QString());
    // No file: the defaults, and nothing written.
    EXPECT_EQ(loadSettings(path, defaults), defaults);
    EXPECT_FALSE(QFileInfo::exists(path));

    const Settings chosen = someSettings(folder.path());
    ASSERT_TRUE(saveSettings(path, chosen));
    EXPECT_EQ(loadSettings(path, defaults), chosen);

    // The login cookie lives in a file of its own that only the user can read.
    const QString cookieFile = loginCookieFile(path);
    EXPECT_EQ(QFileInfo(cookieFile).path(), QFileInfo(path).path());
    EXPECT_EQ(QFileInfo(cookieFile).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_FALSE(test::readFileBytes(path).contains("Q_H_L_secret"));
    // No cookie: no file.
    Settings without = chosen;
    without.loginCookie.clear();
    ASSERT_TRUE(saveSettings(path, without));
    EXPECT_FALSE(QFileInfo::exists(cookieFile));
    EXPECT_EQ(loadSettings(path, defaults), without);
}

// The one table of fields: each in its place, keys that name one field each, and a word
// on the panel for every value a choice can hold in the file.
TEST(SettingsFile, TheTableOfFieldsHoldsTogether)
{
    QStringList keys;
    for (qsizetype i = 0; i < settingFields().size(); ++i) {
        const SettingField &field = settingFields().at(i);
        SCOPED_TRACE(qPrintable(field.key));
        EXPECT_EQ(field.id, SettingId(i));
        EXPECT_FALSE(field.caption.isEmpty());
        EXPECT_FALSE(keys.contains(field.key));
        keys << field.key;
        EXPECT_EQ(field.names.size(), field.choices.size());
    }
    EXPECT_EQ(settingFields().size(), qsizetype(SettingId::ProxyPort) + 1);
    // The settings file is written with those keys.
    QTemporaryDir folder;
    const QString path = folder.filePath(u"Settings.ini"_s);
    ASSERT_TRUE(saveSettings(path, someSettings(folder.path())));
    const QString written = QString::fromUtf8(test::readFileBytes(path));
    for (const QString &key : std::as_const(keys)) {
        if (key != settingField(SettingId::LoginCookie).key) {
            EXPECT_TRUE(written.contains(key.section(u'/', 1) + u'=')) << qPrintable(key);
        }
    }
}

// A settings file from before the choice of address source: a resolver page given there
// was the one in use; none, the site's API. A build with a page of its own starts with it.
TEST(SettingsFile, TheAddressSourceOfAnOlderFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"Settings.ini"_s);
    const Settings defaults = defaultSettings(placesFor(folder.path(), true), QString());
    EXPECT_EQ(defaults.source, SiteApiSourceName);
    EXPECT_EQ(defaultSettings(placesFor(folder.path(), true), u"http://r.example/"_s).source, ResolverPageSourceName);
    const struct
    {
        QByteArray file;
        QString source;
        QString page;
    } cases[] = {
        {"[download]\nresolverPage=http://r.example/q\n", ResolverPageSourceName, u"http://r.example/q"_s},
        {"[download]\nresolverPage=\n", SiteApiSourceName, {}},
        {"[download]\nresolverPage=http://r.example/q\naddressSource=api\n", SiteApiSourceName,
         u"http://r.example/q"_s},
        {"[download]\naddressSource=page\n", SiteApiSourceName, {}}, // a page without its address
        {"[download]\naddressSource=elsewhere\n", SiteApiSourceName, {}}, // no such source
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(test::writeFileBytes(path, c.file));
        const Settings loaded = loadSettings(path, defaults);
        EXPECT_EQ(loaded.source, c.source) << c.file.constData();
        EXPECT_EQ(loaded.resolverPage, c.page) << c.file.constData();
    }
}

TEST(SettingsFile, DamagedFieldsFallBackOneByOne)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"Settings.ini"_s);
    const Settings defaults = defaultSettings(placesFor(folder.path(), true), u"http://r.example/"_s);
    ASSERT_TRUE(test::writeFileBytes(path, "[download]\n"
                                           "transfersAtOnce=lots\n"
                                           "resolverGapMs=120\n"
                                           "resolverPage=ftp://r.example/\n"
                                           "fileNamePattern={歌手}\n"
                                           "writeTags=maybe\n"
                                           "[lyrics]\nmode=karaoke\nencoding=big5\ntranslation=yes\n"
                                           "[proxy]\nmode=warp\nport=99999\n"
                                           "\x01\xff garbage without a section\n"));
    QStringList log;
    const Settings loaded = loadSettings(path, defaults, [&](const QString &t) { log << t; });
    Settings expected = defaults;
    expected.submissionGapMs = 120; // the one good field
    EXPECT_EQ(loaded, expected);
    for (const char *key :
         {"transfersAtOnce", "resolverPage", "fileNamePattern", "writeTags", "proxy/mode", "proxy/port", "lyrics/mode",
          "lyrics/encoding", "lyrics/translation"})
        EXPECT_TRUE(log.join(u'\n').contains(QString::fromLatin1(key))) << key << qPrintable(log.join(u'\n'));

    // Not a settings file at all.
    ASSERT_TRUE(test::writeFileBytes(path, QByteArray(3000, '\0')));
    EXPECT_EQ(loadSettings(path, defaults), defaults);
}

TEST(SettingsFile, ProblemsAreNamedPerField)
{
    QTemporaryDir folder;
    const Settings good = someSettings(folder.path());
    EXPECT_TRUE(settingsProblems(good).isEmpty());
    const struct
    {
        const char *field;
        std::function<void(Settings &)> spoil;
    } cases[] = {
        {"download/folder",
         [](Settings &s) {
             s.downloadFolder = u"relative/path"_s;
         }},
        {"download/folder",
         [](Settings &s) {
             s.downloadFolder.clear();
         }},
        {"download/resolverPage",
         [](Settings &s) {
             s.resolverPage = u"resolver.example"_s;
         }},
        {"download/transfersAtOnce",
         [](Settings &s) {
             s.maxTransfers = 17;
         }},
        {"download/transfersAtOnce",
         [](Settings &s) {
             s.maxTransfers = 0;
         }},
        {"download/resolverGapMs",
         [](Settings &s) {
             s.submissionGapMs = -1;
         }},
        {"download/fileNamePattern",
         [](Settings &s) {
             s.fileNamePattern = u"{歌手}"_s;
         }},
        {"download/fileNamePattern",
         [](Settings &s) {
             s.fileNamePattern = u"{标题} - {歌名}"_s; // a name that is none of the four
         }},
        {"proxy/host",
         [](Settings &s) {
             s.proxyHost.clear();
         }},
        {"proxy/port",
         [](Settings &s) {
             s.proxyPort = 0;
         }},
        {"download/resolverPage",
         [](Settings &s) {
             s.resolverPage.clear(); // the page chosen, but no address
         }},
        {"login/cookie",
         [](Settings &s) {
             s.loginCookie = u"uin=1;\nqqmusic_key=2"_s;
         }},
    };
    for (const auto &c : cases) {
        Settings s = good;
        c.spoil(s);
        const QList<SettingsProblem> problems = settingsProblems(s);
        ASSERT_EQ(problems.size(), 1) << c.field;
        EXPECT_EQ(problems[0].field, QString::fromLatin1(c.field));
        EXPECT_FALSE(problems[0].text.isEmpty());
    }
    // Folders in the pattern, never out of the download folder.
    const struct
    {
        QString pattern;
        QString problem; // empty: none
    } patterns[] = {
        {u"{歌手}/{专辑}/{序号} {歌名}"_s, QString()},
        {u"{列表}/{歌名}"_s, QString()},
        {u"../{歌名}"_s, u"文件名不能跳出下载文件夹。"_s},
        {u"{歌手}/ .. /{歌名}"_s, u"文件名不能跳出下载文件夹。"_s},
        {u"/tmp/{歌名}"_s, u"文件名不能跳出下载文件夹。"_s},
        {u"..\\{歌名}"_s, u"文件名不能跳出下载文件夹。"_s},
        {u"{歌名}/{歌手}"_s, u"{歌名} 要在最后一个 / 之后。"_s},
    };
    for (const auto &c : patterns) {
        Settings p = good;
        p.fileNamePattern = c.pattern;
        const QList<SettingsProblem> problems = settingsProblems(p);
        EXPECT_EQ(problems.isEmpty() ? QString() : problems.first().text, c.problem) << qPrintable(c.pattern);
    }
    // No resolver at all is allowed (the program then asks for one), and the proxy's host
    // and port matter only for a proxy of one's own.
    Settings s = good;
    s.resolverPage.clear();
    s.source = SiteApiSourceName;
    s.proxyMode = ProxyMode::System;
    s.proxyHost.clear();
    EXPECT_TRUE(settingsProblems(s).isEmpty());
}

TEST(Places, PortableBesideTheProgramInstalledInTheUsersFolders)
{
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    const Places portable = placesFor(folder.path(), folderIsWritable(folder.path()));
    EXPECT_TRUE(portable.portable);
    EXPECT_EQ(portable.dataFolder, folder.path());
    EXPECT_EQ(portable.downloadFolder, QDir(folder.path()).filePath(u"DEVAZ"_s));
    EXPECT_EQ(portable.settingsFile, QDir(folder.path()).filePath(u"Settings.ini"_s));

    // A "folder" that is a file cannot be written.
    const QString file = folder.filePath(u"not-a-folder"_s);
    ASSERT_TRUE(test::writeFileBytes(file, "x"));
    EXPECT_FALSE(folderIsWritable(file));
    const Places installed = placesFor(file, false);
    EXPECT_FALSE(installed.portable);
    EXPECT_EQ(installed.dataFolder, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    EXPECT_EQ(installed.downloadFolder,
              QDir(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)).filePath(u"DEVAZ"_s));
    EXPECT_TRUE(installed.settingsFile.startsWith(
        QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)));
    QStandardPaths::setTestModeEnabled(false);
}

TEST(Proxy, RequestsGoThroughTheChosenProxy)
{
    test::FixtureServer proxy;
    Settings s;
    s.proxyMode = ProxyMode::Http;
    s.proxyHost = u"127.0.0.1"_s;
    s.proxyPort = proxy.port();
    applyProxySettings(s);
    const test::FetchResult r = test::fetch(QUrl(u"http://songs.lyrobin.invalid/song.mp3"_s), 5000);
    // The proxy was asked for the address (it has no such route, so it answers 404).
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(proxy.hits(u"http://songs.lyrobin.invalid/song.mp3"_s) + proxy.hits(u"/song.mp3"_s), 1);
    s.proxyMode = ProxyMode::None;
    applyProxySettings(s);
    EXPECT_EQ(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::DefaultProxy);
}

} // namespace
} // namespace lyrobin
