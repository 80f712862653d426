#include "app/cli_download.h"

#include "common/commonservices.h"
#include "download/downloader.h"
#include "download/resolver.h"
#include "download/resolverpage.h"
#include "parse/pagebrowser.h"
#include "parse/songpage.h"

#include <cstdio>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace lyrobin::cli {

namespace {

constexpr int ParseWaitMs = 2000;
constexpr int AnswerWaitMs = 15000;

void say(const QString &line)
{
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

// The download command as a chain of steps on the event loop.
class DownloadRun final : public QObject
{
public:
    explicit DownloadRun(const DownloadArguments &args) : m_args(args)
    {
        m_downloader = new Downloader([](const QString &notice) { say(u"notice "_s + notice); },
                                      [](const QString &entry) { say(u"error-log "_s + entry); }, this);
        connect(m_downloader, &Downloader::DownloadProgress, this,
                [](qint64 read, qint64 total, const QString &key) {
                    say(u"progress %1 %2/%3"_s.arg(key).arg(read).arg(total));
                });
        connect(m_downloader, &Downloader::DownloadComplete, this, [this](qint64 total, const QString &key) {
            say(u"done %1 %2 bytes"_s.arg(key).arg(total));
            ++m_finished;
            maybeEnd();
        });
        connect(m_downloader, &Downloader::DownloadError, this, [this](const QString &key) {
            say(u"failed "_s + key);
            ++m_failed;
            ++m_finished;
            maybeEnd();
        });
        m_answerDeadline.setSingleShot(true);
        m_answerDeadline.setInterval(AnswerWaitMs);
        connect(&m_answerDeadline, &QTimer::timeout, this, [this] {
            if (!m_waiting)
                return;
            m_waiting = false;
            say(u"failed %1: the resolver did not answer"_s.arg(m_rows.at(m_next).at(1)));
            ++m_failed;
            ++m_next;
            resolveNext();
        });
        connect(&m_resolver, &ResolverPage::documentCompleted, this, [this] {
            if (m_waiting && m_resolver.answerReady())
                readAnswer();
        });
    }

    int exec()
    {
        m_resolver.navigate(QUrl(m_args.resolver));
        m_page.navigate(QUrl(m_args.link));
        QTimer::singleShot(ParseWaitMs, this,
                           [this] { m_page.readMarkup([this](const QString &m) { parse(m); }); });
        return QCoreApplication::exec();
    }

private:
    void parse(const QString &markup)
    {
        SongPageParser parser(m_args.siteOrigin, [](const QString &text) { say(u"error-log "_s + text); });
        const ParseOutcome outcome = parser.parseSongPage(m_args.link, markup);
        const SongRows rows = outcome.rows.value_or(SongRows());
        if (rows.isEmpty()) {
            std::fprintf(stderr, "lyrobin-cli: the page holds no songs\n");
            QCoreApplication::exit(1);
            return;
        }
        QList<int> chosen;
        if (m_args.rows) {
            chosen = *parseRowList(*m_args.rows);
        } else {
            for (int i = 1; i <= rows.size(); ++i)
                chosen << i;
        }
        for (int n : chosen) {
            if (n > rows.size()) {
                say(u"failed row %1: the page has %2 rows"_s.arg(n).arg(rows.size()));
                ++m_failed;
                continue;
            }
            m_rows.append(rows.row(n - 1));
        }
        resolveNext();
    }

    void resolveNext()
    {
        if (m_next >= m_rows.size()) {
            m_resolving = false;
            maybeEnd();
            return;
        }
        const SongRow &row = m_rows.at(m_next);
        say(u"resolving %1 %2"_s.arg(row.at(1), row.at(5)));
        m_waiting = true;
        m_resolver.submit(row.at(5));
        m_answerDeadline.start();
    }

    void readAnswer()
    {
        m_waiting = false;
        m_answerDeadline.stop();
        m_resolver.readMarkup([this](const QString &markup) {
            const SongRow &row = m_rows.at(m_next);
            const ResolvedLinks links = readResolverResult(markup);
            const Quality *quality = qualityByCode(m_args.quality);
            QString title = row.at(1);
            SafeFileName(title);
            const QString target = pathInFolder(m_args.folder, title + quality->extension.toString());
            const QString address = links[size_t(quality->code - 1)];
            const QFileInfo existing(target);
            if (existing.exists() || existing.isSymLink()) {
                say(u"refused %1: the file exists"_s.arg(target));
                ++m_failed;
            } else {
                say(u"download %1 %2"_s.arg(address, target));
                ++m_started;
                if (!m_downloader->BeginDownload(address, target)) {
                    say(u"failed "_s + target);
                    ++m_failed;
                    ++m_finished;
                }
            }
            ++m_next;
            resolveNext();
        });
    }

    void maybeEnd()
    {
        if (m_resolving || m_finished < m_started)
            return;
        say(m_failed ? u"finished: %1 failed"_s.arg(m_failed) : u"finished: all downloaded"_s);
        QCoreApplication::exit(m_failed ? 1 : 0);
    }

    DownloadArguments m_args;
    PageBrowser m_page;
    ResolverPage m_resolver;
    Downloader *m_downloader = nullptr;
    QTimer m_answerDeadline;
    QList<SongRow> m_rows;
    qsizetype m_next = 0;
    bool m_waiting = false;
    bool m_resolving = true;
    int m_started = 0;
    int m_finished = 0;
    int m_failed = 0;
};

} // namespace

std::optional<QList<int>> parseRowList(const QString &list)
{
    static const QRegularExpression item(u"^\\s*(\\d{1,6})\\s*(?:-\\s*(\\d{1,6})\\s*)?$"_s);
    QList<int> rows;
    QSet<int> seen;
    for (const QString &part : list.split(u',')) {
        const QRegularExpressionMatch m = item.match(part);
        if (!m.hasMatch())
            return std::nullopt;
        const int first = m.captured(1).toInt();
        const int last = m.captured(2).isEmpty() ? first : m.captured(2).toInt();
        if (first < 1 || last < first)
            return std::nullopt;
        for (int n = first; n <= last; ++n) {
            if (!seen.contains(n)) {
                seen.insert(n);
                rows.append(n);
            }
        }
    }
    return rows;
}

int runDownload(const DownloadArguments &args)
{
    if (!QDir().mkpath(args.folder)) {
        std::fprintf(stderr, "lyrobin-cli: cannot create the folder %s\n", qUtf8Printable(args.folder));
        return 3;
    }
    DownloadRun run(args);
    return run.exec();
}

} // namespace lyrobin::cli
