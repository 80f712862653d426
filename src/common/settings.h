#pragma once

#include "common/lyricsoptions.h"

#include <functional>
#include <QList>
#include <QString>
#include <QStringList>

namespace lyrobin {

// Where the program keeps its files. A program folder that can be written is used for
// everything, as a portable copy; an installed program (its folder read-only) keeps its
// skin and error log in the user's data folder and downloads into the user's music folder.
struct Places
{
    bool portable = true;
    QString dataFolder;     // Skin.she and ErrorLog.txt
    QString downloadFolder; // "DEVAZ"
    QString settingsFile;   // Settings.ini (read only once it exists)
    QString archiveFile;    // Library.sqlite: the archive of saved songs
};

// The places for a program in `programFolder`; `writable` says whether it can be written.
Places placesFor(const QString &programFolder, bool writable);
// Whether a file can be created in `folder` (tried, not guessed from permissions).
bool folderIsWritable(const QString &folder);
// The places of the program in `programFolder` as it starts: portable when the folder can
// be written, else the user's folders (the data folder is made then). The environment
// variable LYROBIN_ARCHIVE names another archive file, or "none" for none.
Places startPlaces(const QString &programFolder);

// How requests reach the network.
enum class ProxyMode
{
    System, // the system's proxy settings
    None,
    Http,
    Socks5
};

// The fields of the settings, in the order 软件设置 shows them.
enum class SettingId
{
    DownloadFolder,
    AddressSource,
    ResolverPage,
    QualityFallback,
    LoginCookie,
    Transfers,
    SubmissionGap,
    FileNamePattern,
    Lyrics,
    LyricsTranslation,
    LyricsEncoding,
    WriteTags,
    SkipSaved,
    CheckLossless,
    CheckUpdates,
    ProxyMode,
    ProxyHost,
    ProxyPort,
};

// One field of the settings.
struct SettingField
{
    SettingId id;
    QString key;         // in Settings.ini (login/cookie names the cookie's own file)
    QString caption;     // 软件设置's words for it: a row's caption, or a check box's text
    QStringList names;   // a choice: the values Settings.ini holds, in the enum's order
    QStringList choices; // a choice: the panel's words for the same values
};

// Every field, in SettingId's order: the one table of keys, captions and choices that the
// settings file and the panel both read.
const QList<SettingField> &settingFields();
const SettingField &settingField(SettingId id);

inline const QString SiteApiSourceName = QStringLiteral("api");
inline const QString ResolverPageSourceName = QStringLiteral("page");

// The 软件设置 panel's values.
struct Settings
{
    QString downloadFolder;
    // The name of the source of addresses ("api": the site's own API; "page": the resolver
    // page in `resolverPage`; others as registered).
    QString source = SiteApiSourceName;
    QString resolverPage; // kept while another source is chosen
    int maxTransfers = 4;
    int submissionGapMs = 1000;
    bool writeTags = true;
    // A song the archive holds in the chosen quality or better, its file still there, is
    // not fetched again.
    bool skipSaved = true;
    // A FLAC or APE file saved is checked for a lossy encoder's low-pass.
    bool checkLossless = true;
    QString fileNamePattern = QStringLiteral("{歌名}");
    bool checkUpdates = true;
    ProxyMode proxyMode = ProxyMode::System;
    QString proxyHost;
    int proxyPort = 0;
    // A song's chosen quality has no address: take the best lower one that has.
    bool qualityFallback = true;
    // The cookie of the user's own browser session on the site, for the site's API. It is
    // kept in a file of its own that only the user can read, never in Settings.ini.
    QString loginCookie;
    // What is done with a song's lyrics.
    LyricsOptions lyrics;

    bool operator==(const Settings &) const = default;
};

inline constexpr int MinTransfers = 1;
inline constexpr int MaxTransfers = 16;
inline constexpr int MaxSubmissionGapMs = 60000;

// The settings a program has before anything was saved: today's behaviour.
Settings defaultSettings(const Places &places, const QString &builtInResolverPage);

// What is wrong with each field, in plain words; empty when all is well. Keys are the
// fields' names in the settings file.
struct SettingsProblem
{
    QString field;
    QString text;
};
QList<SettingsProblem> settingsProblems(const Settings &settings);

// Reads `path` over `defaults`, field by field: a field that is missing keeps its default,
// one that is damaged keeps it too and is reported to `errorLog`. A file that cannot be
// read at all gives the defaults.
Settings loadSettings(const QString &path, const Settings &defaults,
                      const std::function<void(const QString &)> &errorLog = {});
// Writes every field; false when the file cannot be written. The login cookie goes to
// loginCookieFile(path), readable by the user alone (the file is removed when the cookie is
// empty).
bool saveSettings(const QString &path, const Settings &settings);
// Where the login cookie of the settings file `settingsPath` is kept.
QString loginCookieFile(const QString &settingsPath);
// The login cookie in `path` (at most 16 KiB, one line); empty when there is none.
QString readLoginCookie(const QString &path);

// Sends every request of the program (Qt Network's) through the settings' proxy. The
// browser engine takes the proxy it finds when it starts.
void applyProxySettings(const Settings &settings);

} // namespace lyrobin
