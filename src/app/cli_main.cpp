// lyrobin-cli: the program's parsing path without windows, for scripts and offline checks.
#include "app/addresses.h"
#include "app/application.h"
#include "parse/pagebrowser.h"
#include "parse/parsereport.h"
#include "parse/songpage.h"

#include <cstdio>
#include <optional>
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

constexpr int ExitUsage = 2;
constexpr int ExitInput = 3;

const char Usage[] = "usage: lyrobin-cli parse LINK [--page FILE] [--site-origin ORIGIN]\n"
                     "\n"
                     "Parses the music page at LINK as the program does and prints one JSON object:\n"
                     "{\"kind\", \"rows\", \"description\", \"listTitle\", \"coverAddress\"}.\n"
                     "  --page FILE           parse the UTF-8 file FILE as the page's markup instead of\n"
                     "                        loading LINK in the headless browser\n"
                     "  --site-origin ORIGIN  the music site's origin (default: %s)\n";

void printUsage(FILE *to)
{
    std::fprintf(to, Usage, qPrintable(lyrobin::defaultSiteOrigin()));
}

struct ParseArguments
{
    QString link;
    std::optional<QString> pageFile;
    QString siteOrigin = lyrobin::defaultSiteOrigin();
};

std::optional<ParseArguments> readParseArguments(const QStringList &args, QString &error)
{
    ParseArguments parsed;
    bool haveLink = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == u"--page"_s || arg == u"--site-origin"_s) {
            if (i + 1 >= args.size()) {
                error = arg + u" needs a value"_s;
                return std::nullopt;
            }
            (arg == u"--page"_s ? parsed.pageFile.emplace() : parsed.siteOrigin) = args.at(++i);
        } else if (arg.startsWith(u"--"_s)) {
            error = u"unknown option "_s + arg;
            return std::nullopt;
        } else if (!haveLink) {
            parsed.link = arg;
            haveLink = true;
        } else {
            error = u"unexpected argument "_s + arg;
            return std::nullopt;
        }
    }
    if (!haveLink) {
        error = u"LINK is missing"_s;
        return std::nullopt;
    }
    return parsed;
}

int printReport(const ParseArguments &args, const QString &markup)
{
    lyrobin::SongPageParser parser(args.siteOrigin, [](const QString &text) {
        std::fprintf(stderr, "lyrobin-cli: %s\n", qUtf8Printable(text));
    });
    const lyrobin::ParseOutcome outcome = parser.parseSongPage(args.link, markup);
    const QByteArray json = lyrobin::parseReportJson(parser, outcome) + '\n';
    if (std::fwrite(json.constData(), 1, size_t(json.size()), stdout) != size_t(json.size()) ||
        std::fflush(stdout)) {
        std::fprintf(stderr, "lyrobin-cli: cannot write the result\n");
        return ExitInput;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // No windows are shown: without a display the browser engine runs offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    lyrobin::prepareProcessEnvironment();
    QApplication app(argc, argv);

    QStringList args = QApplication::arguments().mid(1);
    if (args.isEmpty() || args.first() == u"--help"_s || args.first() == u"-h"_s) {
        printUsage(args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? ExitUsage : 0;
    }
    const QString command = args.takeFirst();
    if (command != u"parse"_s) {
        std::fprintf(stderr, "lyrobin-cli: unknown command %s\n", qUtf8Printable(command));
        printUsage(stderr);
        return ExitUsage;
    }
    QString error;
    const std::optional<ParseArguments> parsed = readParseArguments(args, error);
    if (!parsed) {
        std::fprintf(stderr, "lyrobin-cli: %s\n", qUtf8Printable(error));
        printUsage(stderr);
        return ExitUsage;
    }

    if (parsed->pageFile) {
        QFile file(*parsed->pageFile);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "lyrobin-cli: cannot read %s: %s\n", qUtf8Printable(*parsed->pageFile),
                         qUtf8Printable(file.errorString()));
            return ExitInput;
        }
        return printReport(*parsed, QString::fromUtf8(file.readAll()));
    }

    // Load the link in the headless browser, wait as the window does, then parse.
    lyrobin::PageBrowser browser;
    browser.navigate(QUrl(parsed->link));
    int status = 0;
    QTimer::singleShot(2000, &browser, [&] {
        browser.readMarkup([&](const QString &markup) {
            status = printReport(*parsed, markup);
            QCoreApplication::quit();
        });
    });
    QApplication::exec();
    return status;
}
