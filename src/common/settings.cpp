/*
 * Keeps the program's settings. A single field table gives each setting its key in Settings.ini,
 * its caption and, for choices, the stored names in the enum's order, and the key constants below
 * are drawn from it. loadSettings reads the file over the given defaults field by field, then runs
 * settingsProblems on the result and restores the defaults of any field that fails. saveSettings
 * writes every field and stores the login cookie in a separate owner-only file beside
 * Settings.ini. placesFor and startPlaces choose where files live from whether the program folder
 * can be written, and applyProxySettings hands the proxy choice to Qt Network.
 */
#include "common/settings.h"

#include "common/commonservices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// Goes through settingField, so it relies on settingFields listing its entries in SettingId order.
const QString &keyOf(SettingId id)
{
    return settingField(id).key;
}

// Each key is copied once from the field table, so a key changed there changes both reading and
// writing.
const QString DownloadFolderKey = keyOf(SettingId::DownloadFolder);
const QString ResolverKey = keyOf(SettingId::ResolverPage);
const QString SourceKey = keyOf(SettingId::AddressSource);
const QString FallbackKey = keyOf(SettingId::QualityFallback);
const QString CookieKey = keyOf(SettingId::LoginCookie); // a field of the panel, not of the file
const QString LyricsKey = keyOf(SettingId::Lyrics);
const QString LyricsEncodingKey = keyOf(SettingId::LyricsEncoding);
const QString TranslationKey = keyOf(SettingId::LyricsTranslation);
const QString TransfersKey = keyOf(SettingId::Transfers);
const QString GapKey = keyOf(SettingId::SubmissionGap);
const QString TagsKey = keyOf(SettingId::WriteTags);
const QString SkipSavedKey = keyOf(SettingId::SkipSaved);
const QString CheckLosslessKey = keyOf(SettingId::CheckLossless);
const QString PatternKey = keyOf(SettingId::FileNamePattern);
const QString UpdatesKey = keyOf(SettingId::CheckUpdates);
const QString ProxyModeKey = keyOf(SettingId::ProxyMode);
const QString ProxyHostKey = keyOf(SettingId::ProxyHost);
const QString ProxyPortKey = keyOf(SettingId::ProxyPort);

// These refer into the function-local static table, and an index into each list is the enum's
// value: ProxyMode::Socks5 is index 3, "socks5".
const QStringList &ProxyModeNames = settingField(SettingId::ProxyMode).names;
const QStringList &SourceNames = settingField(SettingId::AddressSource).names;
const QStringList &LyricsModeNames = settingField(SettingId::Lyrics).names;
const QStringList &LyricsEncodingNames = settingField(SettingId::LyricsEncoding).names;
// This is the limit on the cookie's UTF-8 size, applied both by settingsProblems and by
// readLoginCookie, and it works out to 16384 bytes.
constexpr qint64 MaxCookieBytes = 16 * 1024;

bool isWebAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

// Writes `cookie` to `path` through a file made readable by its owner alone before a byte
// is written, then renamed over the old one; an empty cookie removes the file.
bool saveLoginCookie(const QString &path, const QString &cookie)
{
    // An empty cookie counts as saved when no file is left: either there was none, or it was
    // removed.
    if (cookie.isEmpty())
        return !QFileInfo::exists(path) || QFile::remove(path);
    // The cookie is written to a side file and then renamed, so a reader sees either the old
    // cookie or the whole new one. Any leftover .part file is removed first so that O_EXCL can
    // create it anew.
    const QByteArray temporary = QFile::encodeName(path + u".part"_s);
    ::unlink(temporary.constData());
    // O_EXCL with O_NOFOLLOW refuses an existing file or symbolic link at that name, and mode 0600
    // is set at creation, before any byte is written.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const QByteArray bytes = cookie.toUtf8() + '\n';
    // A short write counts as failure. fsync and close still run so the descriptor is released,
    // and each step's failure is folded into ok.
    bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0;
    // On any failure the partial file is removed, and the old cookie file, if there is one, stays
    // as it was.
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}

} // namespace

const QList<SettingField> &settingFields()
{
    // The entries must stay in SettingId order, because settingField indexes this list by the
    // enum's value. Within an entry, names and choices are parallel lists in the enum's order.
    static const QList<SettingField> fields = {
        {SettingId::DownloadFolder, u"download/folder"_s, u"下载文件夹"_s, {}, {}},
        {SettingId::AddressSource,
         u"download/addressSource"_s,
         u"下载地址来源"_s,
         {u"api"_s, u"page"_s},
         {u"站点接口"_s, u"解析页面"_s}},
        {SettingId::ResolverPage, u"download/resolverPage"_s, u"解析地址"_s, {}, {}},
        {SettingId::QualityFallback,
         u"download/qualityFallback"_s,
         u"所选音质不可用时自动改用较低音质"_s,
         {},
         {}},
        {SettingId::LoginCookie, u"login/cookie"_s, u"登录 Cookie（可选）"_s, {}, {}},
        {SettingId::Transfers, u"download/transfersAtOnce"_s, u"同时下载"_s, {}, {}},
        {SettingId::SubmissionGap, u"download/resolverGapMs"_s, u"解析间隔"_s, {}, {}},
        {SettingId::FileNamePattern, u"download/fileNamePattern"_s, u"文件名"_s, {}, {}},
        {SettingId::Lyrics,
         u"lyrics/mode"_s,
         u"歌词"_s,
         {u"none"_s, u"lrc"_s, u"embed"_s, u"both"_s},
         {u"不下载"_s, u"保存 .lrc 文件"_s, u"写入歌曲文件"_s, u"两者都要"_s}},
        {SettingId::LyricsTranslation, u"lyrics/translation"_s, u"附带翻译"_s, {}, {}},
        {SettingId::LyricsEncoding,
         u"lyrics/encoding"_s,
         u"歌词编码"_s,
         {u"utf-8"_s, u"gbk"_s},
         {u"UTF-8"_s, u"GBK"_s}},
        {SettingId::WriteTags, u"download/writeTags"_s, u"写入歌曲信息和封面"_s, {}, {}},
        {SettingId::SkipSaved, u"library/skipSaved"_s, u"跳过已下载的歌曲"_s, {}, {}},
        {SettingId::CheckLossless, u"library/checkLossless"_s, u"检查无损文件"_s, {}, {}},
        {SettingId::CheckUpdates, u"update/check"_s, u"启动时检查新版本"_s, {}, {}},
        {SettingId::ProxyMode,
         u"proxy/mode"_s,
         u"网络代理"_s,
         {u"system"_s, u"none"_s, u"http"_s, u"socks5"_s},
         {u"系统代理"_s, u"不用代理"_s, u"HTTP 代理"_s, u"SOCKS5 代理"_s}},
        {SettingId::ProxyHost, u"proxy/host"_s, u"代理地址"_s, {}, {}},
        {SettingId::ProxyPort, u"proxy/port"_s, u"代理端口"_s, {}, {}},
    };
    return fields;
}

const SettingField &settingField(SettingId id)
{
    // For example, SettingId::ProxyPort is the eighteenth enumerator, so it reads index 17.
    return settingFields().at(qsizetype(id));
}

bool folderIsWritable(const QString &folder)
{
    // Actually creating a file tests whether the folder can be written, including cases the
    // permission bits do not show. The probe is removed when it goes out of scope.
    QTemporaryFile probe(QDir(folder).filePath(u".lyrobin-probe-XXXXXX"_s));
    return probe.open();
}

Places startPlaces(const QString &programFolder)
{
    // The data folder is made only for an installed program; a portable one uses the program
    // folder, which already exists.
    Places places = placesFor(programFolder, folderIsWritable(programFolder));
    if (!places.portable)
        QDir().mkpath(places.dataFolder);
    // LYROBIN_ARCHIVE names another archive, or "none" for none (test runs, say).
    if (qEnvironmentVariableIsSet("LYROBIN_ARCHIVE")) {
        const QString archive = qEnvironmentVariable("LYROBIN_ARCHIVE");
        // A variable set to an empty value also gives an empty archive path, the same as "none".
        places.archiveFile = archive == u"none" ? QString() : archive;
    }
    return places;
}

Places placesFor(const QString &programFolder, bool writable)
{
    Places places;
    places.portable = writable;
    // Portable: the settings, the archive and the data all live in the program folder itself.
    if (writable) {
        places.dataFolder = programFolder;
        places.downloadFolder = downloadFolderOf(programFolder);
        places.settingsFile = pathInFolder(programFolder, u"Settings.ini"_s);
        places.archiveFile = pathInFolder(programFolder, u"Library.sqlite"_s);
        return places;
    }
    places.dataFolder =
        QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    // When no music folder is known, downloads go under the home folder instead.
    QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (music.isEmpty())
        music = QDir::homePath();
    places.downloadFolder = downloadFolderOf(QDir::toNativeSeparators(music));
    // The settings file comes from the configuration location, not from the data folder that holds
    // the archive.
    places.settingsFile = pathInFolder(
        QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)),
        u"Settings.ini"_s);
    places.archiveFile = pathInFolder(places.dataFolder, u"Library.sqlite"_s);
    return places;
}

Settings defaultSettings(const Places &places, const QString &builtInResolverPage)
{
    Settings settings;
    settings.downloadFolder = places.downloadFolder;
    settings.resolverPage = builtInResolverPage;
    // A build with a resolver page of its own uses it, as before the site's API was known.
    settings.source = builtInResolverPage.isEmpty() ? SiteApiSourceName : ResolverPageSourceName;
    return settings;
}

QList<SettingsProblem> settingsProblems(const Settings &s)
{
    QList<SettingsProblem> problems;
    // The download folder checks stop at the first failure, in this order: empty, then relative,
    // then an existing file that is not a folder. A folder that does not exist yet passes.
    if (s.downloadFolder.trimmed().isEmpty())
        problems.append({DownloadFolderKey, u"请填写下载文件夹。"_s});
    else if (QFileInfo(s.downloadFolder).isRelative())
        problems.append({DownloadFolderKey, u"请填写完整的路径。"_s});
    else if (QFileInfo(s.downloadFolder).exists() && !QFileInfo(s.downloadFolder).isDir())
        problems.append({DownloadFolderKey, u"这是一个文件，不是文件夹。"_s});
    // A malformed resolver address is reported even while the API source is chosen, since the
    // address is kept. An empty one is a problem only when the page source is chosen.
    if (!s.resolverPage.isEmpty() && !isWebAddress(s.resolverPage))
        problems.append({ResolverKey, u"请填写以 http:// 或 https:// 开头的地址。"_s});
    else if (s.source == ResolverPageSourceName && s.resolverPage.isEmpty())
        problems.append({ResolverKey, u"请填写解析地址，或改用站点接口。"_s});
    // Both ends of the range are allowed: 1 and 16 transfers pass, and so do 0 and 60000 ms of
    // gap.
    if (s.maxTransfers < MinTransfers || s.maxTransfers > MaxTransfers)
        problems.append({TransfersKey, u"请填写 1 到 16 之间的数。"_s});
    if (s.submissionGapMs < 0 || s.submissionGapMs > MaxSubmissionGapMs)
        problems.append({GapKey, u"请填写 0 到 60000 之间的毫秒数。"_s});
    // Folders may come before the name ("{歌手}/{专辑}/{歌名}"), never a way out of the download
    // folder: no leading "/", no part that is "." or "..".
    const QStringList patternParts = s.fileNamePattern.split(u'/');
    // A backslash is refused as well, so '/' is the only separator. "{歌手}/../{歌名}" is refused for
    // its ".." part, and " .. " is refused too because parts are trimmed.
    const bool leaves = s.fileNamePattern.startsWith(u'/') || s.fileNamePattern.contains(u'\\') ||
                        std::any_of(patternParts.cbegin(), patternParts.cend(), [](const QString &part) {
                            return part.trimmed() == u"." || part.trimmed() == u"..";
                        });
    if (leaves) {
        problems.append({PatternKey, u"文件名不能跳出下载文件夹。"_s});
    } else if (!s.fileNamePattern.contains(u"{歌名}"_s)) {
        problems.append({PatternKey, u"文件名里要有 {歌名}。"_s});
    } else if (!patternParts.last().contains(u"{歌名}"_s)) {
        problems.append({PatternKey, u"{歌名} 要在最后一个 / 之后。"_s});
    } else {
        // A name in braces that is none of the five would land in file names as written.
        static const QRegularExpression field(u"\\{[^{}]*\\}"_s);
        static const QStringList known = {u"{歌名}"_s, u"{歌手}"_s, u"{专辑}"_s, u"{序号}"_s, u"{列表}"_s};
        for (QRegularExpressionMatchIterator it = field.globalMatch(s.fileNamePattern); it.hasNext();) {
            const QString name = it.next().captured(0);
            if (!known.contains(name)) {
                problems.append({PatternKey, u"不认识 %1，可用 {歌名} {歌手} {专辑} {序号} {列表}。"_s.arg(name)});
                break;
            }
        }
    }
    // Host and port are checked only for HTTP and SOCKS5. The system and no-proxy modes ignore
    // both.
    if (s.proxyMode == ProxyMode::Http || s.proxyMode == ProxyMode::Socks5) {
        if (s.proxyHost.trimmed().isEmpty() || s.proxyHost.contains(u' '))
            problems.append({ProxyHostKey, u"请填写代理服务器的地址。"_s});
        if (s.proxyPort < 1 || s.proxyPort > 65535)
            problems.append({ProxyPortKey, u"端口在 1 到 65535 之间。"_s});
    }
    // Control characters such as newline and tab, and DEL, mark the cookie as more than one line.
    // The size limit counts UTF-8 bytes, so 6000 CJK characters, which take 18000 bytes, go over
    // it.
    const bool cookieBroken = std::any_of(s.loginCookie.cbegin(), s.loginCookie.cend(),
                                          [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    if (cookieBroken || s.loginCookie.toUtf8().size() > MaxCookieBytes)
        problems.append({CookieKey, u"Cookie 只能是一行文字。"_s});
    return problems;
}

Settings loadSettings(const QString &path, const Settings &defaults,
                      const std::function<void(const QString &)> &errorLog)
{
    Settings s = defaults;
    // A missing settings file gives the defaults without a log entry, which is the state before
    // the first save.
    if (!QFileInfo(path).isFile())
        return s;
    QSettings file(path, QSettings::IniFormat);
    // Only a file that exists but cannot be parsed or read is logged.
    if (file.status() != QSettings::NoError) {
        if (errorLog)
            errorLog(u"设置文件无法读取，使用默认设置: "_s + path);
        return s;
    }
    const auto damaged = [&](const QString &key) {
        if (errorLog)
            errorLog(u"设置文件中的 %1 无效，使用默认值: %2"_s.arg(key, file.value(key).toString()));
    };
    const auto readText = [&](const QString &key, QString &into) {
        if (file.contains(key))
            into = file.value(key).toString();
    };
    // The value is parsed from its text, so a non-numeric entry is reported instead of being read
    // as 0. A value out of range, such as 20 transfers, is reported and keeps the value from the
    // defaults.
    const auto readInt = [&](const QString &key, int &into, int low, int high) {
        if (!file.contains(key))
            return;
        bool ok = false;
        const int v = file.value(key).toString().toInt(&ok);
        if (ok && v >= low && v <= high)
            into = v;
        else
            damaged(key);
    };
    const auto readBool = [&](const QString &key, bool &into) {
        if (!file.contains(key))
            return;
        // The comparison ignores case, so "TRUE" and "0" are taken. Anything else, such as "yes",
        // is reported and the default stays.
        const QString v = file.value(key).toString().toLower();
        if (v == u"true" || v == u"1")
            into = true;
        else if (v == u"false" || v == u"0")
            into = false;
        else
            damaged(key);
    };
    readText(DownloadFolderKey, s.downloadFolder);
    readText(ResolverKey, s.resolverPage);
    // Only the names in the field table are accepted. Without a source key, the choice is derived
    // from the resolver key when that key is present.
    if (file.contains(SourceKey)) {
        const qsizetype source = SourceNames.indexOf(file.value(SourceKey).toString().toLower());
        if (source >= 0)
            s.source = SourceNames.at(source);
        else
            damaged(SourceKey);
    } else if (file.contains(ResolverKey)) {
        // Saved before there was a choice: a resolver page given was the one in use.
        s.source = s.resolverPage.isEmpty() ? SiteApiSourceName : ResolverPageSourceName;
    }
    readBool(FallbackKey, s.qualityFallback);
    // Stores the index of the name, converted to the target enum. For example, "LRC" lowercases to
    // "lrc", which is index 1, LyricsMode::File.
    const auto readName = [&](const QString &key, const QStringList &names, auto &into) {
        if (!file.contains(key))
            return;
        const qsizetype at = names.indexOf(file.value(key).toString().toLower());
        if (at >= 0)
            into = std::remove_reference_t<decltype(into)>(at);
        else
            damaged(key);
    };
    readName(LyricsKey, LyricsModeNames, s.lyrics.mode);
    readName(LyricsEncodingKey, LyricsEncodingNames, s.lyrics.encoding);
    readBool(TranslationKey, s.lyrics.translation);
    readInt(TransfersKey, s.maxTransfers, MinTransfers, MaxTransfers);
    readInt(GapKey, s.submissionGapMs, 0, MaxSubmissionGapMs);
    readBool(TagsKey, s.writeTags);
    readBool(SkipSavedKey, s.skipSaved);
    readBool(CheckLosslessKey, s.checkLossless);
    readText(PatternKey, s.fileNamePattern);
    readBool(UpdatesKey, s.checkUpdates);
    if (file.contains(ProxyModeKey)) {
        const qsizetype mode = ProxyModeNames.indexOf(file.value(ProxyModeKey).toString().toLower());
        if (mode >= 0)
            s.proxyMode = ProxyMode(mode);
        else
            damaged(ProxyModeKey);
    }
    readText(ProxyHostKey, s.proxyHost);
    // Port 0, the default, is accepted here; settingsProblems refuses it only for HTTP or SOCKS5.
    readInt(ProxyPortKey, s.proxyPort, 0, 65535);
    // The cookie comes only from its own file, never from Settings.ini; a missing file gives an
    // empty cookie.
    s.loginCookie = readLoginCookie(loginCookieFile(path));
    // Text fields that do not hold together fall back one by one as well.
    for (const SettingsProblem &problem : settingsProblems(s)) {
        damaged(problem.field);
        if (problem.field == DownloadFolderKey)
            s.downloadFolder = defaults.downloadFolder;
        else if (problem.field == ResolverKey) {
            s.resolverPage = defaults.resolverPage;
            s.source = defaults.source;
        }
        else if (problem.field == PatternKey)
            s.fileNamePattern = defaults.fileNamePattern;
        else if (problem.field == ProxyHostKey || problem.field == ProxyPortKey) {
            s.proxyMode = defaults.proxyMode;
            s.proxyHost = defaults.proxyHost;
            s.proxyPort = defaults.proxyPort;
        }
    }
    return s;
}

bool saveSettings(const QString &path, const Settings &s)
{
    // The folder is made first, because an installed program's configuration folder may not exist
    // yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings file(path, QSettings::IniFormat);
    file.setValue(DownloadFolderKey, s.downloadFolder);
    file.setValue(ResolverKey, s.resolverPage);
    file.setValue(SourceKey, s.source);
    file.setValue(FallbackKey, s.qualityFallback);
    file.setValue(LyricsKey, LyricsModeNames.at(qsizetype(s.lyrics.mode)));
    file.setValue(LyricsEncodingKey, LyricsEncodingNames.at(qsizetype(s.lyrics.encoding)));
    file.setValue(TranslationKey, s.lyrics.translation);
    file.setValue(TransfersKey, s.maxTransfers);
    file.setValue(GapKey, s.submissionGapMs);
    file.setValue(TagsKey, s.writeTags);
    file.setValue(SkipSavedKey, s.skipSaved);
    file.setValue(CheckLosslessKey, s.checkLossless);
    file.setValue(PatternKey, s.fileNamePattern);
    file.setValue(UpdatesKey, s.checkUpdates);
    file.setValue(ProxyModeKey, ProxyModeNames.at(qsizetype(s.proxyMode)));
    file.setValue(ProxyHostKey, s.proxyHost);
    file.setValue(ProxyPortKey, s.proxyPort);
    // sync writes to disk now, so status reflects any write error. Because of the &&, the cookie
    // file is written only when Settings.ini succeeded.
    file.sync();
    return file.status() == QSettings::NoError && saveLoginCookie(loginCookieFile(path), s.loginCookie);
}

QString loginCookieFile(const QString &settingsPath)
{
    return QFileInfo(settingsPath).dir().filePath(u"LoginCookie.txt"_s);
}

QString readLoginCookie(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reading one byte past the limit tells a file of exactly 16384 bytes from a longer one, and a
    // longer file gives no cookie rather than a cut one. Only the first line is kept, trimmed,
    // which drops the newline that saveLoginCookie adds.
    const QByteArray bytes = file.read(MaxCookieBytes + 1);
    if (bytes.size() > MaxCookieBytes)
        return {};
    return QString::fromUtf8(bytes).section(u'\n', 0, 0).trimmed();
}

void applyProxySettings(const Settings &s)
{
    // System mode clears any application proxy before turning system configuration on. The other
    // modes turn system configuration off first, so the explicit proxy set afterwards is the one
    // used. The quint16 cast relies on the port being between 1 and 65535, which settingsProblems
    // checks.
    switch (s.proxyMode) {
    case ProxyMode::System:
        QNetworkProxy::setApplicationProxy(QNetworkProxy::DefaultProxy);
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        break;
    case ProxyMode::None:
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        break;
    case ProxyMode::Http:
    case ProxyMode::Socks5:
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(
            s.proxyMode == ProxyMode::Http ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy,
            s.proxyHost, quint16(s.proxyPort)));
        break;
    }
}

} // namespace lyrobin
