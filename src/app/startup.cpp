/*
 * Drives the main window's start-up, loads and keeps settings, and builds the command-line options
 * for a sync. startUp runs its steps in a fixed order and returns a reason at the first step that
 * cannot be done; caller-supplied hooks fill the optional steps. keepSettings wires the settings
 * panel's save to the settings file, the download engine and a login check. skinStyleSheet turns a
 * skin file into the application's style sheet.
 */
#include "app/startup.h"

#include "common/commonservices.h"
#include "common/messageservice.h"
#include "common/settings.h"
#include "sources/downloadengine.h"
#include "sources/loginprobe.h"
#include "sources/registry.h"
#include "ui/mainwindow.h"
#include "ui/settingspanel.h"

#include <filesystem>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

void run(const std::function<void()> &step)
{
    // An empty hook is skipped, since calling an empty std::function would throw.
    if (step)
        step();
}

std::optional<QString> writeMissingResource(const QString &path, const QString &resource)
{
    // Anything already at the path, even a folder of that name, counts as present and is left as
    // it is.
    if (targetExists(path))
        return std::nullopt;
    QString reason;
    if (extractResourceFile(path, resource, &reason))
        return std::nullopt;
    return u"无法写入文件“%1”：%2"_s.arg(path, reason);
}

std::optional<QString> createMissingFolder(const QString &path)
{
    if (targetExists(path))
        return std::nullopt;
    std::error_code error;
    // create_directory makes only the last level, so a missing parent folder fails here, with the
    // system's reason in the returned text.
    if (std::filesystem::create_directory(std::filesystem::path(path.toStdU16String()), error))
        return std::nullopt;
    return u"无法创建文件夹“%1”：%2"_s.arg(path, QString::fromLocal8Bit(error.message()));
}

void applySkin(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // An unreadable file, or one that skinStyleSheet rejects, leaves the current style sheet
    // untouched.
    if (const std::optional<QString> sheet = skinStyleSheet(file.readAll()))
        qApp->setStyleSheet(*sheet);
}

} // namespace

std::optional<QString> skinStyleSheet(const QByteArray &skinFile)
{
    if (!skinFile.startsWith(".SHE"))
        return std::nullopt;
    const qsizetype lineEnd = skinFile.indexOf('\n');
    // The first line is the ".SHE" header and is dropped, so a file holding only that line gives
    // an empty sheet. For example, ".SHE" then a newline then "QLabel{color:red}" yields
    // "QLabel{color:red}".
    const QByteArray body = lineEnd < 0 ? QByteArray() : skinFile.mid(lineEnd + 1);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString sheet = decoder.decode(body);
    // Invalid UTF-8 anywhere rejects the whole sheet rather than applying a partly decoded one.
    if (decoder.hasError())
        return std::nullopt;
    return sheet;
}

std::optional<QString> startUp(FrmMain &window, const QString &dataFolder, const QString &downloadFolder,
                               const StartupHooks &hooks)
{
    // 1. The closed skin library of the original design has no counterpart: no file.
    // 2. The skin file.
    const QString skinPath = pathInFolder(dataFolder, QString::fromUtf16(SkinFileName));
    // The skin is written before the window is shown, so this failure returns with the window
    // never shown.
    if (auto failure = writeMissingResource(skinPath, u":/lyrobin/Skin.she"_s))
        return failure;
    // 3. The main window's drop shadow.
    run(hooks.dropShadow);
    // 4. Borderless (set when the window was made), shown as a normal window.
    window.show();
    // 5. The first side-bar button.
    window.selectFirstSideBarButton();
    // 6. The skin; a damaged or unreadable file leaves the windows with their own look.
    applySkin(skinPath);
    // 7. The Song table.
    window.prepareSongTable();
    // 8. The download folder.
    if (auto failure = createMissingFolder(downloadFolder)) {
        // The window was already shown at step 4, so it is hidden again before the failure is
        // reported.
        window.hide();
        return failure;
    }
    // 9. The link-resolver page.
    run(hooks.openResolverPage);
    // 10. The download progress-bar colours.
    run(hooks.initProgressColors);
    // 11. The update check.
    run(hooks.checkForUpdate);
    return std::nullopt;
}

Settings startSettings(const QString &settingsFile, const Settings &defaults,
                       const std::function<void(const QString &)> &errorLog)
{
    // Nothing is read before the settings were saved once: until then, the defaults.
    if (!QFileInfo(settingsFile).isFile())
        return defaults;
    const Settings settings = loadSettings(settingsFile, defaults, errorLog);
    // The proxy is applied only from a saved file; returning the defaults above leaves it as it
    // is.
    applyProxySettings(settings);
    return settings;
}

void keepSettings(FrmMain &window, DownloadEngine &engine, const Settings &defaults,
                  const QString &settingsFile, MessageService &messages)
{
    SettingsPanel *panel = window.settingsPanel();
    panel->setDefaults(defaults);
    panel->setValues(engine.settings());
    // A login cookie saved is tried at once with one request to the site's API.
    auto *probe = new LoginProbe(engine.origins().api, panel);
    // The window is the connection's context, so the handler ends with it. The engine and message
    // service are captured by reference and must outlive the window.
    QObject::connect(panel, &SettingsPanel::saved, &window,
                     [&window, &engine, panel, probe, settingsFile, &messages](const Settings &chosen) {
                         // A folder that cannot be made is not saved as the download folder.
                         if (!QDir().mkpath(chosen.downloadFolder)) {
                             panel->setStatus(u"无法创建下载文件夹: "_s + chosen.downloadFolder, true);
                             return;
                         }
                         if (!saveSettings(settingsFile, chosen)) {
                             panel->setStatus(u"设置无法保存"_s, true);
                             messages.showMessage(u"系统提示"_s, u"设置无法保存到 "_s + settingsFile);
                             return;
                         }
                         // Both comparisons read the engine's old settings, so they must run
                         // before apply replaces them.
                         const bool newSource = sourceChanged(engine.settings(), chosen);
                         const bool newLogin = chosen.loginCookie != engine.settings().loginCookie;
                         engine.apply(chosen);
                         applyProxySettings(chosen);
                         if (newSource)
                             useChosenSource(engine, chosen);
                         window.appendNotice(u"[系统提示] 设置已保存"_s);
                         panel->setStatus(u"设置已保存"_s);
                         // The cookie is checked only when it changed and is not empty; otherwise
                         // the plain saved status stays.
                         if (!newLogin || chosen.loginCookie.isEmpty())
                             return;
                         panel->setStatus(u"设置已保存，正在检查 Cookie..."_s);
                         // The probe is a child of the panel, so one probe serves every save and
                         // is deleted with the panel.
                         probe->probe(chosen.loginCookie, [panel](LoginVerdict verdict) {
                             panel->setStatus(u"设置已保存 · "_s + loginVerdictText(verdict),
                                              verdict != LoginVerdict::Taken);
                         });
                     });
}

QStringList syncOptions(const Settings &settings, const QString &settingsFile)
{
    // The lyrics mode and encoding are indices into the field's names; an index past the list
    // gives an empty argument. For example, a gap of 500 and 3 transfers start "--gap 500 --jobs
    // 3".
    QStringList options = {u"--gap"_s,
                           QString::number(settings.submissionGapMs),
                           u"--jobs"_s,
                           QString::number(settings.maxTransfers),
                           u"--lyrics"_s,
                           settingField(SettingId::Lyrics).names.value(qsizetype(settings.lyrics.mode)),
                           u"--lyrics-encoding"_s,
                           settingField(SettingId::LyricsEncoding).names.value(qsizetype(settings.lyrics.encoding))};
    if (!settings.checkLossless)
        options << u"--no-lossless-check"_s;
    if (!settings.loginCookie.isEmpty())
        options << u"--cookie-file"_s << loginCookieFile(settingsFile);
    return options;
}

} // namespace lyrobin
