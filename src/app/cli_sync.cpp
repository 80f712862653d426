/*
 * Carries out the subscription commands on one SongArchive. `subscribe` stores a list link with
 * its quality, folder and name pattern; `subscriptions` prints them numbered from 1; `unsubscribe`
 * removes one by link or number; `sync` runs runDownload on each chosen list and records what it
 * came to. All of them name a subscription through findSubscription, and they check their options
 * through the DownloadArgumentReader, so they are checked exactly as `download` checks them.
 * runSubscriptionCommand opens the archive once and passes it to the command.
 */
#include "app/cli_sync.h"
#include "app/cli_lines.h"

#include "common/endsignals.h"
#include "library/songarchive.h"
#include "sources/sitelists.h"

#include <cstdio>
#include <QLockFile>

using namespace Qt::StringLiterals;

namespace lyrobin::cli {

namespace {

// The subscription `which` names: its link, or its number as `subscriptions` lists it.
std::optional<Subscription> findSubscription(const QList<Subscription> &all, const QString &which)
{
    // An exact link match is tried first, so a token is read as a number only when no stored link
    // equals it.
    for (const Subscription &s : all) {
        if (s.link == which)
            return s;
    }
    bool number = false;
    const qint64 n = which.toLongLong(&number);
    // Numbers count from 1, as `subscriptions` prints them: "2" gives all.at(1), while "0" or
    // anything past the count gives nothing.
    if (number && n >= 1 && n <= all.size())
        return all.at(n - 1);
    return std::nullopt;
}

QString nameOf(const Subscription &s)
{
    // A list that has not been read yet has no title, so its link names it.
    return s.title.isEmpty() ? s.link : s.title;
}

int subscribe(SongArchive &archive, const QStringList &args, const DownloadArgumentReader &readDownload)
{
    // The options are those of `download`, checked the same way.
    QString error;
    QStringList checked = args;
    // When no quality is given, "--quality 3" is added, so the stored quality is what the reader
    // makes of 3.
    if (!checked.contains(u"--quality"_s))
        checked << u"--quality"_s << u"3"_s;
    const std::optional<DownloadArguments> parsed = readDownload(checked, error);
    if (!parsed)
        return usage(error);
    // This runs after the reader, so bad values are reported by the reader first; only tokens
    // starting with "--" are checked, which leaves option values through.
    for (const QString &option : args) {
        if (option.startsWith(u"--"_s) && option != u"--quality"_s && option != u"--dir"_s &&
            option != u"--name-pattern"_s)
            return usage(u"subscribe takes --quality, --dir and --name-pattern, not "_s + option);
    }
    const std::optional<ApiListLink> list = apiListLink(parsed->link);
    if (!list) {
        std::fprintf(stderr, "lyrobin-cli: LINK is no list the site's API reads (/n/ryqq/...)\n");
        return ExitInput;
    }
    Subscription s;
    s.link = parsed->link;
    s.kind = apiListKindName(list->kind);
    s.quality = parsed->quality;
    // The folder and pattern are stored only when given; when they are empty, sync leaves them out
    // and the reader's defaults at that time apply.
    s.folder = args.contains(u"--dir"_s) ? parsed->folder : QString();
    s.pattern = args.contains(u"--name-pattern"_s) ? parsed->namePattern : QString();
    const std::optional<Subscription> stored = archive.subscribe(s);
    if (!stored) {
        std::fprintf(stderr, "lyrobin-cli: the subscription could not be written to %s\n",
                     qUtf8Printable(archive.path()));
        return ExitInput;
    }
    say(u"subscribed %1 %2"_s.arg(stored->id).arg(stored->link));
    return 0;
}

int list(const SongArchive &archive, const QStringList &args)
{
    // "--removed" may appear anywhere, and any other token is refused.
    const bool removed = args.contains(u"--removed"_s);
    for (const QString &arg : args) {
        if (arg != u"--removed"_s)
            return usage(u"unexpected argument "_s + arg);
    }
    const QList<Subscription> all = archive.subscriptions();
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Subscription &s = all.at(i);
        QString line = u"%1 %2 %3 quality %4"_s.arg(i + 1).arg(s.link, s.kind).arg(s.quality);
        if (!s.title.isEmpty())
            line += u" \""_s + s.title + u'"';
        // An invalid time means the list was never synced.
        if (s.checked.isValid())
            line += u", checked %1: %2 new, %3 failed, %4 removed"_s.arg(s.checked.toString(Qt::ISODate))
                        .arg(s.found)
                        .arg(s.failed)
                        .arg(s.removed);
        else
            line += u", never checked"_s;
        // A gone list shows "gone" instead of its last error.
        if (s.gone)
            line += u", gone"_s;
        else if (!s.error.isEmpty())
            line += u", failed: "_s + s.error;
        say(line);
        if (removed) {
            for (const ListSong &song : archive.removedSongs(s.id))
                say(u"  removed %1 %2 %3"_s.arg(song.mid, song.removed.toString(Qt::ISODate), song.title));
        }
    }
    return 0;
}

int unsubscribe(SongArchive &archive, const QStringList &args)
{
    if (args.size() != 1)
        return usage(u"unsubscribe takes one LINK or number"_s);
    const std::optional<Subscription> s = findSubscription(archive.subscriptions(), args.first());
    if (!s) {
        std::fprintf(stderr, "lyrobin-cli: no such subscription: %s\n", qUtf8Printable(args.first()));
        return ExitInput;
    }
    if (!archive.unsubscribe(s->id)) {
        std::fprintf(stderr, "lyrobin-cli: the subscription could not be removed\n");
        return ExitInput;
    }
    say(u"unsubscribed "_s + s->link);
    return 0;
}

int sync(SongArchive &archive, const QStringList &args, const DownloadArgumentReader &readDownload)
{
    // LINKs first, then `download`'s options for every list.
    QStringList links;
    qsizetype i = 0;
    // Links run up to the first token starting with "--"; everything from there on is options and
    // their values.
    for (; i < args.size() && !args.at(i).startsWith(u"--"_s); ++i)
        links.append(args.at(i));
    const QStringList options = args.mid(i);
    // These four come from each subscription, so giving them here is refused.
    for (const QString &option : options) {
        if (option == u"--quality"_s || option == u"--dir"_s || option == u"--name-pattern"_s ||
            option == u"--rows"_s)
            return usage(u"sync takes each list's "_s + option + u" from its subscription"_s);
    }
    const QList<Subscription> all = archive.subscriptions();
    QList<Subscription> chosen;
    for (const QString &link : std::as_const(links)) {
        const std::optional<Subscription> s = findSubscription(all, link);
        if (!s) {
            std::fprintf(stderr, "lyrobin-cli: no such subscription: %s\n", qUtf8Printable(link));
            return ExitInput;
        }
        chosen.append(*s);
    }
    // Without links, every subscription is synced.
    if (links.isEmpty())
        chosen = all;
    // Checked once, before any list is read.
    QString error;
    // A placeholder link and quality let the shared options be checked once, before the lock is
    // taken and before any list is read.
    if (!readDownload(QStringList{u"https://y.qq.com/"_s, u"--quality"_s, u"2"_s} + options, error))
        return usage(error);

    // One sync at a time on one archive.
    QLockFile lock(archive.path() + u".sync-lock"_s);
    lock.setStaleLockTime(0);
    // tryLock(0) does not wait; the lock is held until this function returns and `lock` is
    // destroyed.
    if (!lock.tryLock(0)) {
        say(u"sync: another sync is running"_s);
        return ExitSyncRunning;
    }
    int status = 0;
    // Taken by value so that this copy can be updated and handed to recordSync.
    for (Subscription s : chosen) {
        if (endSignalCaught())
            break; // ended by a signal: no further list
        if (s.gone) {
            say(u"sync %1: skipped, the list is gone"_s.arg(nameOf(s)));
            continue;
        }
        // "--source api" makes the list be read through the site's API, and the archive lets songs
        // already saved be skipped.
        QStringList runArgs = {s.link, u"--quality"_s, QString::number(s.quality), u"--source"_s, u"api"_s,
                               u"--archive"_s, archive.path()};
        if (!s.folder.isEmpty())
            runArgs << u"--dir"_s << s.folder;
        if (!s.pattern.isEmpty())
            runArgs << u"--name-pattern"_s << s.pattern;
        std::optional<DownloadArguments> run = readDownload(runArgs + options, error);
        if (!run) {
            say(u"sync %1: failed, %2"_s.arg(nameOf(s), error));
            // The highest status wins, so a list that could not be read (3) outranks a failed song
            // (1).
            status = std::max(status, ExitInput);
            continue;
        }
        SyncOutcome outcome;
        // runDownload's own return value is not used; the outcome it fills in is what gets
        // recorded.
        run->sync = &outcome;
        run->quiet = true;
        runDownload(*run);
        // The time is set before any branch, so even a failed read is recorded as checked.
        s.checked = QDateTime::currentDateTimeUtc();
        if (!outcome.title.isEmpty())
            s.title = outcome.title;
        // The site refuses for now: no list after this one is read.
        if (outcome.rateLimited || outcome.loginExpired) {
            s.error = outcome.rateLimited ? u"rate limited"_s : u"login expired"_s;
            // Only this list is recorded, and the lists after it keep their old record.
            archive.recordSync(s);
            say(outcome.rateLimited ? u"sync %1: stopped, the site limits requests; try again later"_s.arg(nameOf(s))
                                    : u"sync %1: stopped, the login has expired (--cookie-optional goes on without it)"_s.arg(nameOf(s)));
            return outcome.rateLimited ? ExitRateLimited : ExitLoginExpired;
        }
        if (!outcome.listError.isEmpty()) {
            s.error = outcome.listError;
            // An empty list is marked gone, and the gone check above skips it on later syncs; its
            // counts are reset so that no old figures stay.
            s.gone = outcome.listEmpty;
            s.found = s.failed = s.removed = 0;
            archive.recordSync(s);
            say(outcome.listEmpty ? u"sync %1: the list is gone (the site lists no song); skipped from now on"_s.arg(nameOf(s))
                                  : u"sync %1: the list could not be read: %2"_s.arg(nameOf(s), outcome.listError));
            status = std::max(status, ExitInput);
            continue;
        }
        // The third field is left empty for each song.
        QList<ListSong> songs;
        for (const auto &[mid, title] : std::as_const(outcome.songs))
            songs.append({mid, title, {}});
        const QList<ListSong> left = archive.updateListSongs(s.id, songs);
        s.found = outcome.fresh;
        s.failed = outcome.failed;
        // The number of songs that updateListSongs returns is recorded as the removed count.
        s.removed = int(left.size());
        s.error.clear();
        archive.recordSync(s);
        say(u"sync %1: %2 new, %3 failed, %4 removed"_s.arg(nameOf(s)).arg(s.found).arg(s.failed).arg(s.removed));
        // A failed song gives status 1 unless a higher status was already set.
        if (s.failed > 0)
            status = std::max(status, 1);
    }
    return status;
}

} // namespace

int runSubscriptionCommand(const QString &command, const QStringList &args, const QString &archivePath, bool quiet,
                           const DownloadArgumentReader &readDownload)
{
    Q_UNUSED(quiet)
    if (archivePath.isEmpty())
        return usage(command + u" needs an archive (--archive FILE)"_s);
    // The archive is opened once here and shared by whichever command runs.
    SongArchive archive(
        archivePath, [](const QString &text) { say(u"notice "_s + text); },
        [](const QString &text) { std::fprintf(stderr, "%s\n", qUtf8Printable(text)); });
    if (!archive.isOpen()) {
        std::fprintf(stderr, "lyrobin-cli: cannot open the archive %s\n", qUtf8Printable(archivePath));
        return ExitInput;
    }
    if (command == u"subscribe"_s)
        return subscribe(archive, args, readDownload);
    if (command == u"subscriptions"_s)
        return list(archive, args);
    if (command == u"unsubscribe"_s)
        return unsubscribe(archive, args);
    // Any command name other than the three above runs sync.
    return sync(archive, args, readDownload);
}

} // namespace lyrobin::cli
