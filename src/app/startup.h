#pragma once

#include <functional>
#include <optional>
#include <QByteArray>
#include <QString>

namespace lyrobin {

class DownloadEngine;
class FrmMain;
class MessageService;
struct Settings;

// Start-up steps that other parts of the program provide; an empty one does nothing.
struct StartupHooks
{
    std::function<void()> dropShadow;         // step 3
    std::function<void()> openResolverPage;   // step 9
    std::function<void()> initProgressColors; // step 10
    std::function<void()> checkForUpdate;     // step 11
};

// The skin file's name in the program folder.
inline constexpr char16_t SkinFileName[] = u"Skin.she";

// The style sheet a skin file holds: the text after its first line, which must begin with
// ".SHE". Nothing for a damaged file (another first line, or text that is not UTF-8).
std::optional<QString> skinStyleSheet(const QByteArray &skinFile);

// Runs the start-up of the main window in its fixed order of eleven steps. Writes the
// skin file when neither a file nor a folder of that name exists (a present one is never
// rewritten), shows the window, applies the skin, prepares the Song table and creates the
// download folder when missing. Returns the reason when a step failed and the program
// cannot go on; the window is then not shown or hidden again.
// `dataFolder` holds the skin (the program folder of a portable copy), `downloadFolder`
// is made when missing.
std::optional<QString> startUp(FrmMain &window, const QString &dataFolder, const QString &downloadFolder,
                               const StartupHooks &hooks = {});

// The settings a start works with: what `settingsFile` holds once it exists (a damaged
// field is reported to `errorLog` and keeps its default; the proxy goes into effect), else
// `defaults` with nothing read.
Settings startSettings(const QString &settingsFile, const Settings &defaults,
                       const std::function<void(const QString &)> &errorLog = {});

// 软件设置 shows the engine's settings over `defaults`; its 保存 writes the choice to
// `settingsFile` and puts it into effect at once (engine, proxy, a resolver page opened
// when it changed), with "[系统提示] 设置已保存". A file that cannot be written changes
// nothing and says so.
void keepSettings(FrmMain &window, DownloadEngine &engine, const Settings &defaults,
                  const QString &settingsFile, MessageService &messages);

// The command-line tool's options for a sync from the window: the gap, transfers at once,
// lyrics and the lossless check of `settings`, and the login's file beside `settingsFile`
// when there is a login (the cookie itself never goes on a command line).
QStringList syncOptions(const Settings &settings, const QString &settingsFile);

} // namespace lyrobin
