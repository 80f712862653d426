/*
 * Runs the `library scan` command: it checks that the first argument is "scan" and that every
 * later one is an existing folder, opens the song archive and hands the folders to
 * scanForSavedSongs, then prints what came of it. Text from the archive's first callback goes to
 * standard output as "notice …", and text from its second callback goes to standard error.
 * Mistakes on the command line return ExitUsage (2), an unreadable folder or archive returns
 * ExitInput (3), and a finished scan returns 0.
 */
#include "app/cli_library.h"
#include "app/cli_lines.h"

#include "download/songscan.h"
#include "library/songarchive.h"

#include <cstdio>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace lyrobin::cli {

int runLibrary(const QStringList &args, const QString &archivePath, bool quiet)
{
    if (args.value(0) != u"scan"_s)
        return usage(args.isEmpty() ? u"library needs a command: scan"_s : u"unknown library command "_s + args.first());
    const QStringList folders = args.mid(1);
    if (folders.isEmpty())
        return usage(u"library scan needs at least one DIR"_s);
    for (const QString &folder : folders) {
        // `--archive` has already been taken out by the caller, so any token still starting with
        // "--" is an option this command does not know.
        if (folder.startsWith(u"--"_s))
            return usage(u"unknown option "_s + folder);
        if (!QFileInfo(folder).isDir()) {
            std::fprintf(stderr, "lyrobin-cli: not a folder: %s\n", qUtf8Printable(folder));
            return ExitInput;
        }
    }
    // The folders are checked before the archive, so a bad folder is reported even when no archive
    // was given.
    if (archivePath.isEmpty())
        return usage(u"library scan needs an archive (--archive FILE)"_s);
    SongArchive archive(archivePath, [&](const QString &text) { say(u"notice "_s + text); },
                        [](const QString &text) { std::fprintf(stderr, "%s\n", qUtf8Printable(text)); });
    if (!archive.isOpen()) {
        std::fprintf(stderr, "lyrobin-cli: cannot open the archive %s\n", qUtf8Printable(archivePath));
        return ExitInput;
    }
    const ScanOutcome outcome = scanForSavedSongs(archive, folders);
    // Quiet drops only the per-file "found" lines; the summary line is always printed.
    if (!quiet) {
        for (const QString &path : outcome.found)
            say(u"found "_s + path);
    }
    say(u"scan: %1 audio files, %2 with a song id, %3 found again, %4 added"_s.arg(outcome.files)
            .arg(outcome.withId)
            .arg(outcome.foundAgain)
            .arg(outcome.added));
    std::fflush(stdout);
    return 0;
}

} // namespace lyrobin::cli
