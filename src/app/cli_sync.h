#pragma once

#include "app/cli_download.h"

#include <functional>
#include <optional>
#include <QString>
#include <QStringList>

namespace lyrobin::cli {

// Reads `download`'s arguments (LINK first, then "--option value" pairs).
using DownloadArgumentReader =
    std::function<std::optional<DownloadArguments>(const QStringList &args, QString &error)>;

// Exit statuses of `sync` beyond 0 (nothing failed), 1 (a song failed), 2 (a mistake on the
// command line) and 3 (a list could not be read).
inline constexpr int ExitRateLimited = 4;  // the site limits requests: the sync stopped
inline constexpr int ExitLoginExpired = 5; // the site refused the login
inline constexpr int ExitSyncRunning = 6;  // another sync holds the archive's subscriptions

// Runs `lyrobin-cli subscribe | subscriptions | unsubscribe | sync` with the arguments after
// the command; `archive` is the archive file (empty: none). Returns the exit status.
int runSubscriptionCommand(const QString &command, const QStringList &args, const QString &archive, bool quiet,
                           const DownloadArgumentReader &readDownload);

} // namespace lyrobin::cli
