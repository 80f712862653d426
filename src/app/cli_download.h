#pragma once

#include "common/lyricsoptions.h"

#include <optional>
#include <utility>
#include <QList>
#include <QString>

namespace lyrobin::cli {

// What a sync's run of one list came to.
struct SyncOutcome
{
    QString title;
    QList<std::pair<QString, QString>> songs; // the list's songs in order: mid, title
    int fresh = 0;       // saved now
    int failed = 0;
    QString listError;   // the list could not be read
    bool listEmpty = false; // the site answered that the list holds no song
    bool rateLimited = false; // the site limits requests: the sync stops
    bool loginExpired = false;
};

struct DownloadArguments
{
    QString link;
    int quality = 0;
    std::optional<QString> rows; // "1,3-5"; all rows when absent
    QString folder;              // the download folder
    QString siteOrigin;
    QString source;       // the registered source of addresses by name
    QString resolver;     // the link-resolver page, for the source "page"
    QString apiOrigin;    // the site API's origin
    QString streamOrigin; // when set, the only stream host
    QString coverOrigin;  // the album covers' picture host; empty: no covers
    QString loginCookie;  // the user's own login on the site; empty: none
    LyricsOptions lyrics;
    int jobs = 0;   // transfers at once; 0: the program's own figure
    int gapMs = -1; // least time between two resolver submissions; -1: the program's own
    bool quiet = false; // only what failed, the playlist and the last line
    QString archive;    // the archive of saved songs; empty: none
    QString namePattern = QStringLiteral("{歌名}"); // the files' names, as 文件名 in 软件设置
    bool force = false; // fetch songs the archive holds all the same
    bool cookieOptional = false; // an expired login: go on without it instead of ending
    bool checkLossless = true;   // FLAC and APE files saved are checked for a lossy origin
    // A sync: the list through the site's API alone (no page fallback), nothing printed but
    // what failed, and what it came to filled in here.
    SyncOutcome *sync = nullptr;
};

// Row numbers (from 1) of a list such as "1,3-5", in order and without repeats; nothing
// for a malformed list.
std::optional<QList<int>> parseRowList(const QString &list);

// Runs `lyrobin-cli download`: loads and parses the link, resolves the chosen rows one
// after another and downloads them. Returns the exit status.
int runDownload(const DownloadArguments &args);

} // namespace lyrobin::cli
