// lyrobin-cli: the program's parsing path without windows, for scripts and offline checks.
#include "app/cli.h"

#include "app/application.h"
#include "app/cli_download.h"
#include "app/cli_library.h"
#include "app/cli_sync.h"
#include "common/addresses.h"
#include "common/commonservices.h"
#include "common/endsignals.h"
#include "common/settings.h"
#include "sources/linksession.h"
#include "sources/registry.h"
#include "sources/sitelists.h"
#include "parse/pagesession.h"
#include "parse/parsereport.h"
#include "parse/songpage.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Exit status 2 is for mistakes on the command line: usageError and a call with no arguments.
// Status 3 is for a page file that cannot be read, a result that cannot be written, or a LINK that
// is refused.
constexpr int ExitUsage = 2;
constexpr int ExitInput = 3;

// A printf format with seven %s, filled by printUsage in this order: site origin, source names,
// built-in source, resolver page or "none", API origin, stream origin, cover origin. Adding a %s
// or a literal percent sign here means changing printUsage's arguments to match.
const char Usage[] = "usage: lyrobin-cli parse LINK [--page FILE] [--site-origin ORIGIN] [--api-origin URL]\n"
                     "       lyrobin-cli download LINK --quality Q [--rows LIST] [--dir DIR]\n"
                     "                   [--site-origin ORIGIN] [--source NAME] [--resolver URL]\n"
                     "                   [--jobs N] [--gap MS]\n"
                     "                   [--api-origin URL] [--stream-origin URL] [--cover-origin URL]\n"
                     "                   [--cookie-file FILE] [--lyrics MODE] [--lyrics-encoding ENC]\n"
                     "                   [--name-pattern PATTERN] [--archive FILE] [--force]\n"
                     "                   [--cookie-optional] [--no-lossless-check] [--quiet]\n"
                     "       lyrobin-cli library scan DIR... [--archive FILE] [--quiet]\n"
                     "       lyrobin-cli subscribe LINK [--quality Q] [--dir DIR] [--name-pattern P]\n"
                     "                   [--archive FILE]\n"
                     "       lyrobin-cli subscriptions [--removed] [--archive FILE]\n"
                     "       lyrobin-cli unsubscribe LINK|N [--archive FILE]\n"
                     "       lyrobin-cli sync [LINK|N...] [download's options but --quality, --dir,\n"
                     "                   --name-pattern, --rows] [--archive FILE]\n"
                     "       lyrobin-cli --help | --version | parse --help | download --help\n"
                     "\n"
                     "  --verbose             also print what Qt and the browser engine report (their\n"
                     "                        start-up, the page's scripts); without it only the\n"
                     "                        command's own lines are printed\n"
                     "\n"
                     "Parses the music page at LINK as the program does and prints one JSON object:\n"
                     "{\"kind\", \"rows\", \"description\", \"listTitle\", \"coverAddress\"}.\n"
                     "  --page FILE           parse the UTF-8 file FILE as the page's markup instead of\n"
                     "                        loading LINK in the headless browser\n"
                     "  --site-origin ORIGIN  the music site's origin (default: %s)\n"
                     "  --api-origin URL      the site's API, which reads today's links (/n/ryqq/...)\n"
                     "                        before their page is loaded\n"
                     "\n"
                     "download: loads and parses LINK, resolves the chosen rows one after another and\n"
                     "downloads them, printing one line per event; exit status 1 when any song failed.\n"
                     "  --quality Q           1 M4A, 2 MP3, 3 high MP3, 4 APE, 5 FLAC\n"
                     "  --rows LIST           rows from 1, such as 1,3-5 (default: all)\n"
                     "  --dir DIR             the download folder (default: DEVAZ beside the program)\n"
                     "  --source NAME         where addresses come from: %s (default: %s)\n"
                     "  --resolver URL        the link-resolver page, short for --source page (default:\n"
                     "                        %s)\n"
                     "  --api-origin URL      the site's API, used without a resolver page (default: %s)\n"
                     "  --stream-origin URL   the only stream host to download from (default: those the\n"
                     "                        API names, then %s)\n"
                     "  --cover-origin URL    the picture host of album covers (default: %s)\n"
                     "  --lyrics MODE         none, lrc (a file beside the song), embed (in its tags) or\n"
                     "                        both (default: both)\n"
                     "  --lyrics-encoding ENC the lyrics file's encoding: utf-8 (default) or gbk\n"
                     "  --cookie-file FILE    the cookie of your own login on the site, one line, for\n"
                     "                        the site's API (never printed)\n"
                     "  --jobs N              transfers at once (default: 4)\n"
                     "  --gap MS              least milliseconds between two resolver submissions\n"
                     "                        (default: 1000)\n"
                     "  --name-pattern PATTERN the files' names from {歌名} {歌手} {专辑} {序号} {列表},\n"
                     "                        a / making folders, as 文件名 in the window (default:\n"
                     "                        {歌名})\n"
                     "  --archive FILE        the archive of saved songs, or none (default: the program's\n"
                     "                        own); a song it holds in Q or better, its file still there,\n"
                     "                        is not fetched again and prints 'present FILE'\n"
                     "  --force               fetch such songs all the same\n"
                     "  --cookie-optional     when the site refuses the login, go on without it\n"
                     "                        (else the run ends, exit status 5)\n"
                     "  --no-lossless-check   do not check FLAC and APE files for a lossy origin (each\n"
                     "                        is checked once saved: 'suspect FILE: cut-off 16.0 kHz'\n"
                     "                        when its content stops at a lossy encoder's low-pass)\n"
                     "  --quiet               print only what failed, the playlist and the last line\n"
                     "\n"
                     "library scan: reads the tags of the audio files under each DIR and points the\n"
                     "archive at where its songs are now (a song's id on the site is in its tags);\n"
                     "songs it does not know are added. Prints 'found FILE' for each, then one line.\n"
                     "\n"
                     "subscribe keeps a list (album, playlist, singer, top list) in the archive with\n"
                     "its quality (default 3), folder and names; sync reads each list (or those named)\n"
                     "through the site's API, fetches only the songs the archive lacks, rewrites the\n"
                     "list's playlist and notes the songs that left it (subscriptions --removed).\n"
                     "One line per list: 'sync TITLE: N new, F failed, R removed'. Exit status 0, 1\n"
                     "when a song failed, 3 when a list could not be read, 4 when the site limits\n"
                     "requests, 5 when it refuses the login, 6 when another sync runs.\n";

// The source this build uses when none is named: its own resolver page, if it has one.
QString builtInSource()
{
    // A build with no resolver page defaults to the site's API. Both the help text and
    // readDownloadArguments call this, so the default shown and the default used agree.
    return lyrobin::resolverPageAddress().isEmpty() ? lyrobin::SiteApiSourceName : lyrobin::ResolverPageSourceName;
}

// A mistake on the command line: its one line, and where to read more.
int usageError(const QString &error)
{
    // Returns ExitUsage so that callers can write `return usageError(...)`.
    std::fprintf(stderr, "lyrobin-cli: %s\nlyrobin-cli: see 'lyrobin-cli --help'\n", qUtf8Printable(error));
    return ExitUsage;
}

// Called with stdout for an asked-for help (exit 0) and with stderr when no arguments are given
// (exit 2).
void printUsage(FILE *to)
{
    const QString resolver = lyrobin::resolverPageAddress();
    // The source names come from the registry, joined as "a, b" for the --source line.
    QStringList sources;
    for (const lyrobin::SourceEntry &entry : lyrobin::sourceEntries())
        sources.append(entry.name);
    // The arguments follow the order of the %s in Usage; an empty resolver address is printed as
    // "none".
    std::fprintf(to, Usage, qPrintable(lyrobin::defaultSiteOrigin()), qPrintable(sources.join(u", ")),
                 qPrintable(builtInSource()), qPrintable(resolver.isEmpty() ? u"none"_s : resolver),
                 qPrintable(lyrobin::apiOrigin()), qPrintable(lyrobin::streamOrigin()),
                 qPrintable(lyrobin::coverOrigin()));
}

// The command's arguments: one LINK and "--option value" pairs of the given options.
struct CommandLine
{
    // The first argument that does not start with "--".
    QString link;
    // Pairs are kept in the order given, repeats included, so a reader that applies them in turn
    // lets the later one win.
    QList<std::pair<QString, QString>> options;
};

// Each "--x" must be in `known` and takes the next argument as its value, even one that starts
// with "--". Flags without values (--quiet, --force and the like) must already be removed by
// runCommandLine, or they count as unknown options. Example: ["L", "--rows", "1,3"] gives link "L"
// and options [("--rows", "1,3")].
std::optional<CommandLine> splitArguments(const QStringList &args, const QStringList &known, QString &error)
{
    CommandLine line;
    bool haveLink = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg.startsWith(u"--"_s)) {
            if (!known.contains(arg)) {
                error = u"unknown option "_s + arg;
                return std::nullopt;
            }
            // An option at the very end has no value to take.
            if (i + 1 >= args.size()) {
                error = arg + u" needs a value"_s;
                return std::nullopt;
            }
            line.options.append({arg, args.at(++i)});
        } else if (!haveLink) {
            line.link = arg;
            haveLink = true;
        } else {
            // Only one LINK is allowed; a second bare argument is an error.
            error = u"unexpected argument "_s + arg;
            return std::nullopt;
        }
    }
    // Every command that uses this needs a LINK, even when only options were given.
    if (!haveLink) {
        error = u"LINK is missing"_s;
        return std::nullopt;
    }
    return line;
}

// Defaults come first, from the build and the program's folder; the options then override them in
// order, each checked as it is read. The checks that span several options run after the loop. On
// any failure `error` holds one line and the result is empty.
std::optional<lyrobin::cli::DownloadArguments> readDownloadArguments(const QStringList &args, QString &error)
{
    const auto line = splitArguments(args,
                                     {u"--quality"_s, u"--rows"_s, u"--dir"_s, u"--site-origin"_s,
                                      u"--source"_s, u"--resolver"_s, u"--jobs"_s, u"--gap"_s, u"--api-origin"_s,
                                      u"--stream-origin"_s, u"--cover-origin"_s, u"--cookie-file"_s,
                                      u"--lyrics"_s, u"--lyrics-encoding"_s, u"--archive"_s,
                                      u"--name-pattern"_s},
                                     error);
    if (!line)
        return std::nullopt;
    lyrobin::cli::DownloadArguments parsed;
    parsed.link = line->link;
    parsed.siteOrigin = lyrobin::defaultSiteOrigin();
    parsed.resolver = lyrobin::resolverPageAddress();
    parsed.source = builtInSource();
    parsed.apiOrigin = lyrobin::apiOrigin();
    parsed.coverOrigin = lyrobin::coverOrigin();
    parsed.folder = lyrobin::downloadFolderOf(lyrobin::programFolder());
    parsed.archive = lyrobin::startPlaces(lyrobin::programFolder()).archiveFile;
    // A whole number from `low` to `high`, or the error `problem`.
    const auto number = [&error](const QString &value, int low, int high, int &into, const QString &problem) {
        bool ok = false;
        into = value.toInt(&ok);
        if (!ok || into < low || into > high)
            error = problem;
        return ok && into >= low && into <= high;
    };
    for (const auto &[option, value] : line->options) {
        if (option == u"--quality"_s) {
            if (!number(value, 1, 5, parsed.quality, u"--quality must be 1 to 5"_s))
                return std::nullopt;
        } else if (option == u"--rows"_s) {
            // Only the syntax is checked here; the text itself is stored and parsed again when the
            // rows are chosen. parseRowList takes comma-separated N or N-M (one to six digits, N ≥
            // 1, M ≥ N) and drops repeats in first-seen order: "1,3-5,3" gives 1,3,4,5.
            if (!lyrobin::cli::parseRowList(value)) {
                error = u"--rows takes a list such as 1,3-5"_s;
                return std::nullopt;
            }
            parsed.rows = value;
        } else if (option == u"--jobs"_s) {
            if (!number(value, 1, 64, parsed.jobs, u"--jobs must be 1 to 64"_s))
                return std::nullopt;
        } else if (option == u"--gap"_s) {
            // Zero to 600000 ms, that is up to ten minutes between two submissions.
            if (!number(value, 0, 600000, parsed.gapMs, u"--gap takes milliseconds, 0 to 600000"_s))
                return std::nullopt;
        } else if (option == u"--dir"_s) {
            parsed.folder = value;
        } else if (option == u"--site-origin"_s) {
            parsed.siteOrigin = value;
        } else if (option == u"--api-origin"_s) {
            parsed.apiOrigin = value;
        } else if (option == u"--stream-origin"_s) {
            parsed.streamOrigin = value;
        } else if (option == u"--cover-origin"_s) {
            parsed.coverOrigin = value;
        } else if (option == u"--lyrics"_s) {
            // The position in this list is cast to LyricsMode, so the list's order must follow
            // that enum's.
            const qsizetype mode = QStringList{u"none"_s, u"lrc"_s, u"embed"_s, u"both"_s}.indexOf(value);
            if (mode < 0) {
                error = u"--lyrics takes none, lrc, embed or both"_s;
                return std::nullopt;
            }
            // None stays 0, both stays 3, as long as the list above keeps its order.
            parsed.lyrics.mode = lyrobin::LyricsMode(mode);
        } else if (option == u"--lyrics-encoding"_s) {
            // Compared in lower case, so "UTF-8" and "GBK" pass, but "utf8" does not. The index is
            // cast to LyricsEncoding, as above.
            const qsizetype encoding = QStringList{u"utf-8"_s, u"gbk"_s}.indexOf(value.toLower());
            if (encoding < 0) {
                error = u"--lyrics-encoding takes utf-8 or gbk"_s;
                return std::nullopt;
            }
            parsed.lyrics.encoding = lyrobin::LyricsEncoding(encoding);
        } else if (option == u"--cookie-file"_s) {
            // Checked here, so a bad path is a usage error (exit 2) before anything is loaded.
            if (!QFileInfo(value).isFile() || !QFileInfo(value).isReadable()) {
                error = u"--cookie-file: cannot read "_s + value;
                return std::nullopt;
            }
            parsed.loginCookie = lyrobin::readLoginCookie(value);
        } else if (option == u"--name-pattern"_s) {
            // A Settings object with defaults everywhere but the pattern goes through the window's
            // own checks. Only problems on the file-name pattern's key count, so problems of the
            // other default fields cannot reject the command.
            lyrobin::Settings named;
            named.fileNamePattern = value;
            for (const lyrobin::SettingsProblem &problem : lyrobin::settingsProblems(named)) {
                if (problem.field == lyrobin::settingField(lyrobin::SettingId::FileNamePattern).key) {
                    error = u"--name-pattern: "_s + problem.text;
                    return std::nullopt;
                }
            }
            parsed.namePattern = value;
        } else if (option == u"--archive"_s) {
            // "none" becomes an empty path, which the download run takes as no archive at all.
            parsed.archive = value == u"none" ? QString() : value;
        } else if (option == u"--source"_s) {
            if (!lyrobin::findSource(value)) {
                error = u"--source: no source named "_s + value;
                return std::nullopt;
            }
            parsed.source = value;
        } else if (option == u"--resolver"_s) {
            // Sets the source too, so order matters: "--resolver X --source api" ends with the API
            // source but keeps X as the resolver.
            parsed.source = lyrobin::ResolverPageSourceName;
            parsed.resolver = value;
        } else {
            error = u"unknown option "_s + option;
            return std::nullopt;
        }
    }
    // This is reached with --source page and no --resolver, in a build that has no resolver page
    // of its own.
    if (parsed.source == lyrobin::ResolverPageSourceName && parsed.resolver.trimmed().isEmpty()) {
        error = u"--source page needs --resolver URL"_s;
        return std::nullopt;
    }
    // --quality has no default: a value of 0 here means it was never given.
    if (parsed.quality == 0) {
        error = u"--quality is missing"_s;
        return std::nullopt;
    }
    return parsed;
}

// The defaults come from the build. Without pageFile, the LINK is read through the site's API or
// the headless browser.
struct ParseArguments
{
    QString link;
    std::optional<QString> pageFile;
    QString siteOrigin = lyrobin::defaultSiteOrigin();
    QString apiOrigin = lyrobin::apiOrigin();
};

std::optional<ParseArguments> readParseArguments(const QStringList &args, QString &error)
{
    // Parse knows only these three options; download's options are unknown options here.
    const auto line = splitArguments(args, {u"--page"_s, u"--site-origin"_s, u"--api-origin"_s}, error);
    if (!line)
        return std::nullopt;
    ParseArguments parsed;
    parsed.link = line->link;
    for (const auto &[option, value] : line->options) {
        if (option == u"--page"_s) {
            parsed.pageFile = value;
        } else if (option == u"--site-origin"_s) {
            parsed.siteOrigin = value;
        } else if (option == u"--api-origin"_s) {
            parsed.apiOrigin = value;
        } else {
            error = u"unknown option "_s + option;
            return std::nullopt;
        }
    }
    return parsed;
}

// The log sink handed to the parser, the page session and the list reader: one prefixed line on
// stderr for each entry.
void logToStandardError(const QString &text)
{
    std::fprintf(stderr, "lyrobin-cli: %s\n", qUtf8Printable(text));
}

// Declared ahead because printReport, above its definition, calls it.
int printOutcome(const lyrobin::SongPageParser &parser, const lyrobin::ParseOutcome &outcome);

// The markup is taken by value so that the caller can move the file's text in. It is emptied after
// parsing, which drops the page text before the report is built and written.
int printReport(const ParseArguments &args, QString markup)
{
    lyrobin::SongPageParser parser(args.siteOrigin, logToStandardError);
    const lyrobin::ParseOutcome outcome = parser.parseSongPage(args.link, markup);
    markup = QString();
    return printOutcome(parser, outcome);
}

int printOutcome(const lyrobin::SongPageParser &parser, const lyrobin::ParseOutcome &outcome)
{
    // One JSON object and a newline. A short write or a failed flush (closed pipe, full disk)
    // becomes ExitInput rather than a silent 0.
    const QByteArray json = lyrobin::parseReportJson(parser, outcome) + '\n';
    if (std::fwrite(json.constData(), 1, size_t(json.size()), stdout) != size_t(json.size()) ||
        std::fflush(stdout)) {
        std::fprintf(stderr, "lyrobin-cli: cannot write the result\n");
        return ExitInput;
    }
    return 0;
}

// Qt's and the browser engine's own reports, dropped unless --verbose was given: every run
// would start with twenty lines of the engine's start-up.
void dropReport(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Only fatal messages still reach stderr; everything else from Qt and the engine is dropped.
    if (type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
}

} // namespace

// The function sets up the environment before QApplication exists, then dispatches on the first
// argument: download, the archive commands, or parse.
int lyrobin::cli::runCommandLine(int argc, char *argv[])
{
    bool verbose = false;
    // --verbose is found in the raw argv, before QApplication, because the message handler and the
    // engine's flags must be in place before the engine starts. It counts wherever it appears.
    for (int i = 1; i < argc; ++i)
        verbose = verbose || std::strcmp(argv[i], "--verbose") == 0;
    if (!verbose) {
        qInstallMessageHandler(dropReport);
        // The engine's own log, beside Qt's: fatal errors only.
        const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        // A --log-level the user already put in the variable is kept. Otherwise one is appended,
        // and trimmed drops the leading space when the variable was empty: "" gives
        // "--log-level=3".
        if (!flags.contains("--log-level"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray(flags + " --log-level=3").trimmed());
    }
    // No windows are shown: without a display the browser engine runs offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must run before the QApplication below, as its declaration requires.
    lyrobin::prepareProcessEnvironment();
    QApplication app(argc, argv);
    const lyrobin::EndSignals endSignals;

    // QApplication::arguments() leaves out the program's name via mid(1).
    QStringList args = QApplication::arguments().mid(1);
    args.removeAll(u"--verbose"_s);
    // Flags without values are removed wherever they stand and remembered here, because
    // splitArguments only knows options that take a value.
    const bool quiet = args.removeAll(u"--quiet"_s) > 0;
    const bool force = args.removeAll(u"--force"_s) > 0;
    const bool cookieOptional = args.removeAll(u"--cookie-optional"_s) > 0;
    // True unless --no-lossless-check was given.
    const bool checkLossless = args.removeAll(u"--no-lossless-check"_s) == 0;
    const auto asksForHelp = [](const QStringList &list) {
        return list.contains(u"--help"_s) || list.contains(u"-h"_s);
    };
    // Only --verbose or the flags above were given.
    if (args.isEmpty()) {
        printUsage(stderr);
        return ExitUsage;
    }
    // --version counts only as the first argument.
    if (args.first() == u"--version"_s) {
        std::printf("lyrobin-cli %s\n", qUtf8Printable(lyrobin::programVersion()));
        return 0;
    }
    const QString command = args.takeFirst();
    // -h or --help after download or parse shows the same full usage.
    if (command == u"--help"_s || command == u"-h"_s ||
        ((command == u"download"_s || command == u"parse"_s) && asksForHelp(args))) {
        printUsage(stdout);
        return 0;
    }
    if (command == u"download"_s) {
        QString error;
        auto parsed = readDownloadArguments(args, error);
        if (!parsed)
            return usageError(error);
        // The flags removed earlier are applied to the parsed download only now.
        parsed->quiet = quiet;
        parsed->force = force;
        parsed->cookieOptional = cookieOptional;
        parsed->checkLossless = checkLossless;
        return lyrobin::cli::runDownload(*parsed);
    }
    // These commands read --archive here, and leave their other arguments to their own runners.
    const QStringList archiveCommands = {u"library"_s, u"subscribe"_s, u"subscriptions"_s, u"unsubscribe"_s,
                                         u"sync"_s};
    if (archiveCommands.contains(command)) {
        if (asksForHelp(args)) {
            printUsage(stdout);
            return 0;
        }
        QString archive = lyrobin::startPlaces(lyrobin::programFolder()).archiveFile;
        // Each --archive pair is taken out of args; the last one given wins. "none" means no
        // archive, as in download.
        for (qsizetype i = args.indexOf(u"--archive"_s); i >= 0; i = args.indexOf(u"--archive"_s)) {
            if (i + 1 >= args.size())
                return usageError(u"--archive needs a value"_s);
            archive = args.at(i + 1) == u"none" ? QString() : args.at(i + 1);
            args.remove(i, 2);
        }
        if (command == u"library"_s)
            return lyrobin::cli::runLibrary(args, archive, quiet);
        // For sync, download options are parsed by this callback through readDownloadArguments.
        // The callback copies only cookieOptional and checkLossless onto what it parses; quiet
        // goes to the runner directly.
        return lyrobin::cli::runSubscriptionCommand(
            command, args, archive, quiet,
            [cookieOptional, checkLossless](const QStringList &line, QString &error) {
                auto parsed = readDownloadArguments(line, error);
                if (parsed) {
                    parsed->cookieOptional = cookieOptional;
                    parsed->checkLossless = checkLossless;
                }
                return parsed;
            });
    }
    // The only command left is parse.
    if (command != u"parse"_s)
        return usageError(u"unknown command "_s + command);
    QString error;
    const std::optional<ParseArguments> parsed = readParseArguments(args, error);
    if (!parsed)
        return usageError(error);

    // With --page, no browser and no API are used: the file's text goes straight to the parser.
    if (parsed->pageFile) {
        QFile file(*parsed->pageFile);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "lyrobin-cli: cannot read %s: %s\n", qUtf8Printable(*parsed->pageFile),
                         qUtf8Printable(file.errorString()));
            return ExitInput;
        }
        // Decoded piece by piece: the file's bytes and its text are never held whole at once.
        QString markup;
        // Reserved from the byte size, capped at 1 << 30 characters. UTF-8 never yields more
        // UTF-16 units than it has bytes, so this is an upper bound.
        markup.reserve(qsizetype(std::min<qint64>(file.size(), qint64(1) << 30)));
        // The decoder keeps its state between pieces, so a multi-byte character split across two
        // reads still decodes whole.
        QStringDecoder decoder(QStringDecoder::Utf8);
        // The file is read in 4 MiB pieces (1 << 22); an empty read, at end of file or on error,
        // ends the loop.
        for (QByteArray piece = file.read(1 << 22); !piece.isEmpty(); piece = file.read(1 << 22))
            markup += decoder.decode(piece);
        return printReport(*parsed, std::move(markup));
    }

    // Today's links read their list through the site's API first; other links, and those
    // the API fails on, load in the headless browser and wait as the window does. Share
    // text and short links are taken as the window takes them.
    lyrobin::PageSession page(parsed->siteOrigin, logToStandardError);
    // The session answers through the parsed, notice and refused signals connected below.
    lyrobin::LinkSession links(&page, parsed->siteOrigin);
    // Set by whichever handler ends the loop, and returned once exec comes back.
    int status = 0;
    // The page is the context object, so these handlers go away with it.
    QObject::connect(&links, &lyrobin::LinkSession::parsed, &page,
                     [&](const QString &, const lyrobin::ParseOutcome &outcome) {
                         status = printOutcome(page.parser(), outcome);
                         QCoreApplication::quit();
                     });
    QObject::connect(&links, &lyrobin::LinkSession::notice, &page, [](const QString &text) {
        // This one notice of the API's failure is turned into English; every other notice passes
        // through as given.
        logToStandardError(text == u"[系统提示] 站点接口读取失败，改为读取页面"_s ? u"the site's API failed, reading the page"_s
                                                                               : text);
    });
    QObject::connect(&links, &lyrobin::LinkSession::refused, &page, [&](const QString &why) {
        logToStandardError(u"LINK names no page of the music site"_s + (why.isEmpty() ? QString() : u" ("_s + why + u')'));
        // A refused LINK exits with ExitInput, 3.
        status = ExitInput;
        QCoreApplication::quit();
    });
    // The cover origin is always the build's, since parse has no --cover-origin option.
    lyrobin::SiteListReader lists({parsed->apiOrigin, parsed->siteOrigin, lyrobin::coverOrigin()},
                                  logToStandardError);
    links.setListReader(&lists);
    // Refused at once or not, the answer comes once the loop runs.
    QMetaObject::invokeMethod(&links, [&] { links.open(parsed->link); }, Qt::QueuedConnection);
    // Returns once the parsed or refused handler calls quit.
    QApplication::exec();
    return status;
}

