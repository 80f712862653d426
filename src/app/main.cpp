#include "app/aboutwindow.h"
#include "app/application.h"
#include "app/messagewindow.h"
#include "app/startup.h"
#include "app/updatecheck.h"
#include "common/addresses.h"
#include "common/commonservices.h"
#include "common/endsignals.h"
#include "common/services.h"
#include "common/settings.h"
#include "download/apiresolver.h"
#include "download/downloadlist.h"
#include "download/sitelists.h"
#include "download/songjobqueue.h"
#include "ui/mainwindow.h"
#include "ui/settingspanel.h"
#include "widgets/shadow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

int run(int argc, char *argv[])
{
    lyrobin::prepareProcessEnvironment();
    QApplication app(argc, argv);
    const lyrobin::EndSignals endSignals;
    // The desktop entry and the AppStream file carry the same id.
    QGuiApplication::setDesktopFileName(u"net.lyrobin.Lyrobin"_s);
    lyrobin::installFontSubstitutions();

    // A portable copy keeps everything beside itself; an installed one (its folder cannot
    // be written) uses the user's folders.
    const lyrobin::Places places = lyrobin::startPlaces(lyrobin::programFolder());
    lyrobin::WindowMessageService messages;
    const lyrobin::ErrorLog errorLog(places.dataFolder);
    const auto logError = [&errorLog](const QString &text) {
        errorLog.write(text);
    };
    // Nothing is read before the settings were saved once: until then, the defaults.
    const lyrobin::Settings defaults = lyrobin::defaultSettings(places, lyrobin::resolverPageAddress());
    const bool haveSettings = QFileInfo(places.settingsFile).isFile();
    lyrobin::Settings settings =
        haveSettings ? lyrobin::loadSettings(places.settingsFile, defaults, logError) : defaults;
    if (haveSettings)
        lyrobin::applyProxySettings(settings);
    if (!places.portable || settings.downloadFolder != defaults.downloadFolder)
        QDir().mkpath(settings.downloadFolder);

    const lyrobin::AppServices services{messages, errorLog, places.dataFolder, lyrobin::defaultSiteOrigin()};
    lyrobin::DownloadList downloads(settings.downloadFolder, logError);
    lyrobin::FrmMain window(services, &downloads);
    // Without a resolver page (the default build has none), songs come from the site's API.
    lyrobin::ApiResolver siteApi({lyrobin::apiOrigin(), lyrobin::streamOrigin(), {}, lyrobin::coverOrigin()}, logError);
    window.setSiteApi(&siteApi);
    // A resolver page brings no lyrics: they are asked of the site's API on their own.
    lyrobin::LyricsFetcher lyricsFetcher(lyrobin::apiOrigin(), logError);
    window.songJobs()->setLyricsFetcher(&lyricsFetcher);
    // Today's links read their lists through the same API, the page only when it fails.
    lyrobin::SiteListReader siteLists({lyrobin::apiOrigin(), services.siteOrigin, lyrobin::coverOrigin()}, logError);
    window.setListReader(&siteLists);
    QObject::connect(&window, &lyrobin::FrmMain::aboutRequested, &window, [] { lyrobin::FrmAbout::open(); });
    lyrobin::Cls_aShadow::setErrorLog(logError);

    const auto apply = [&](const lyrobin::Settings &s) {
        downloads.setFolder(s.downloadFolder);
        downloads.setMaxTransfers(s.maxTransfers);
        downloads.setWriteTags(s.writeTags);
        downloads.setLyricsOptions(s.lyrics);
        window.songJobs()->setSubmissionGap(s.submissionGapMs);
        lyricsFetcher.setGap(s.submissionGapMs);
        window.setFileNamePattern(s.fileNamePattern);
        window.songJobs()->setQualityFallback(s.qualityFallback);
        siteApi.setLoginCookie(s.loginCookie);
    };
    apply(settings);
    lyrobin::SettingsPanel *panel = window.settingsPanel();
    panel->setDefaults(defaults);
    panel->setValues(settings);
    QObject::connect(panel, &lyrobin::SettingsPanel::saved, &window, [&](const lyrobin::Settings &chosen) {
        QDir().mkpath(chosen.downloadFolder);
        if (!lyrobin::saveSettings(places.settingsFile, chosen)) {
            messages.showMessage(u"系统提示"_s, u"设置无法保存到 "_s + places.settingsFile);
            return;
        }
        const bool newResolver = chosen.resolverInUse() != settings.resolverInUse();
        settings = chosen;
        apply(settings);
        lyrobin::applyProxySettings(settings);
        if (newResolver)
            window.openResolverPage(QUrl(settings.resolverInUse()));
        window.appendNotice(u"[系统提示] 设置已保存"_s);
    });

    lyrobin::UpdateCheck updateCheck(messages, lyrobin::programVersion());
    lyrobin::StartupHooks hooks;
    hooks.dropShadow = [&window] {
        lyrobin::attachShadow(&window);
    };
    hooks.openResolverPage = [&window, &settings] {
        window.openResolverPage(QUrl(settings.resolverInUse()));
    };
    hooks.initProgressColors = [&downloads] {
        downloads.initColours();
    };
    // No update page (the default build) or the check switched off: no check, no box.
    hooks.checkForUpdate = [&updateCheck, &settings] {
        updateCheck.startIfWanted(lyrobin::updatePageAddress(), settings.checkUpdates);
    };
    if (const std::optional<QString> failure =
            lyrobin::startUp(window, places.dataFolder, settings.downloadFolder, hooks)) {
        messages.showCriticalBox(u"系统提示"_s, u"程序无法启动。\n"_s + *failure);
        return 1;
    }
    return QApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Everything the run made is gone before a signal that ended it is raised again.
    return lyrobin::exitStatusAfterSignals(run(argc, argv));
}
