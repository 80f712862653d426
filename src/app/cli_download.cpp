#include "app/cli_download.h"
#include "app/cli_lines.h"

#include "common/addresses.h"
#include "download/coverpicture.h"
#include "sources/downloadengine.h"
#include "library/songarchive.h"
#include "sources/linksession.h"
#include "sources/registry.h"
#include "sources/sitelists.h"
#include "download/songjob.h"
#include "parse/pagesession.h"
#include "parse/linkclass.h"
#include "parse/songpage.h"

#include <cstdio>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace lyrobin::cli {

namespace {

// Error-log entries as lines of their own, unless the run is quiet.
std::function<void(const QString &)> errorLogLine(bool quiet)
{
    return [quiet](const QString &entry) {
        if (!quiet)
            say(u"error-log "_s + entry);
    };
}

// The download command: the window's path from a parsed page to files, driven by the
// same song-job queue and download list, with one line per event.
class DownloadRun final : public QObject
{
public:
    explicit DownloadRun(const DownloadArguments &args)
        : m_args(args), m_page(args.siteOrigin, errorLogLine(args.quiet)),
          m_engine(args.folder,
                   {args.apiOrigin, lyrobin::streamOrigin(), args.streamOrigin, args.coverOrigin, args.siteOrigin},
                   errorLogLine(args.quiet)),
          m_downloads(*m_engine.list()), m_jobs(*m_engine.jobs()), m_lists(*m_engine.lists())
    {
        // Each event once: the notices that say what a line of its own says are left out.
        const auto notice = [this](const QString &text) {
            if (m_args.quiet || text.startsWith(u"[系统提示] 下载完成 "_s) || text.startsWith(u"[系统提示] 开始下载"_s) ||
                text.startsWith(u"[系统提示：下载文件] "_s))
                return;
            say(u"notice "_s + text);
        };
        connect(&m_downloads, &DownloadList::notice, this, notice);
        connect(&m_jobs, &SongJobQueue::notice, this, notice);
        // At most one progress line a second for each file, and its last.
        connect(m_downloads.downloader(), &Downloader::DownloadProgress, this,
                [this](qint64 read, qint64 total, const QString &key) {
                    QElapsedTimer &since = m_progressSaid[key];
                    const bool last = total > 0 && read >= total;
                    if (m_args.quiet || (since.isValid() && since.elapsed() < 1000 && !last))
                        return;
                    since.start();
                    say(u"progress %1 %2/%3"_s.arg(key).arg(read).arg(total));
                });
        // The window's settings where the command names them, the defaults elsewhere.
        Settings settings;
        settings.downloadFolder = args.folder;
        settings.lyrics = args.lyrics;
        settings.loginCookie = args.loginCookie;
        settings.source = args.source;
        settings.resolverPage = args.resolver;
        if (args.jobs > 0)
            settings.maxTransfers = args.jobs;
        if (args.gapMs >= 0)
            settings.submissionGapMs = args.gapMs;
        settings.skipSaved = !args.force;
        settings.checkLossless = args.checkLossless;
        settings.fileNamePattern = args.namePattern;
        m_engine.apply(settings);
        connect(&m_jobs, &SongJobQueue::submitted, this, [this](const SongJob &job) {
            if (!m_args.quiet)
                say(u"resolving %1 %2"_s.arg(job.stem, job.songId));
        });
        // The archive of saved songs: what it holds is not fetched again.
        if (!args.archive.isEmpty()) {
            m_archive.emplace(
                args.archive, [](const QString &text) { say(u"notice "_s + text); }, errorLogLine(args.quiet));
            if (m_archive->isOpen())
                m_engine.setArchive(&*m_archive);
        }
        // A rate limit pauses the queue; a sync does not wait for hours, it ends.
        connect(&m_jobs, &SongJobQueue::paused, this, [this](int seconds) {
            if (m_args.sync) {
                m_args.sync->rateLimited = true;
                m_jobs.stopPending();
                QCoreApplication::exit(4);
                return;
            }
            say(u"paused: rate limited, resuming in %1 s"_s.arg(seconds));
        });
        connect(&m_jobs, &SongJobQueue::loginExpired, this, [this] {
            if (m_args.cookieOptional) {
                say(u"notice the login has expired: going on without it"_s);
                m_engine.goOnWithoutLogin();
                return;
            }
            if (m_args.sync)
                m_args.sync->loginExpired = true;
            else
                say(u"login expired: update the cookie file, or go on without it with --cookie-optional"_s);
            m_jobs.stopPending();
            QCoreApplication::exit(5);
        });
        connect(&m_jobs, &SongJobQueue::present, this, [this](const SongJob &, const QString &path) {
            if (!m_args.sync)
                say(u"present "_s + path);
        });
        connect(&m_jobs, &SongJobQueue::skipped, this, [this](const SongJob &job) {
            // A sync's song whose file is there is kept, as one the archive holds is.
            if (m_args.sync)
                return;
            say(u"skipped %1: the file exists"_s.arg(job.targetPath));
            m_failed.insert(job.targetPath);
            ++m_skipped;
        });
        connect(&m_jobs, &SongJobQueue::batchFinished, this, [this](const QString &playlist) {
            if (!playlist.isEmpty() && !m_args.sync)
                say(u"playlist "_s + playlist);
            m_batchFinished = true;
            maybeEnd();
        });
        connect(&m_jobs, &SongJobQueue::answered, this, [this](const SongJob &job) {
            if (job.answer == SongJob::Answer::NotAnswered) {
                say(u"failed %1: the resolver did not answer"_s.arg(job.stem));
                m_failed.insert(job.targetPath);
            }
        });
        connect(&m_jobs, &SongJobQueue::handedOver, this, [this](const SongJob &job, bool accepted) {
            ++m_handedOver;
            if (!accepted) {
                say(u"refused %1: a download of that name is already listed"_s.arg(job.targetPath));
                m_failed.insert(job.targetPath);
            } else {
                ++m_rowsAccepted;
                if (job.answer == SongJob::Answer::Read && !m_args.quiet)
                    say(u"download %1 %2"_s.arg(job.address(), job.targetPath));
            }
            maybeEnd();
        });
        connect(&m_downloads, &DownloadList::rowFinished, this, [this](const QString &key, qint64 bytes) {
            if (!m_args.quiet)
                say(u"done %1 %2 bytes"_s.arg(key).arg(bytes));
            ++m_rowsEnded;
            ++m_done;
            maybeEnd();
        });
        // A saved file's check ends after its row: the run waits for it.
        connect(&m_downloads, &DownloadList::fileChecked, this,
                [](const QString &, const QString &path, const SavedFileCheck &saved) {
                    if (!saved.lossless)
                        return;
                    const LosslessCheck &check = *saved.lossless;
                    if (check.verdict == LosslessCheck::Verdict::Suspect)
                        say(u"suspect %1: cut-off %2 kHz"_s.arg(path).arg(check.cutoffHz / 1000, 0, 'f', 1));
                    else if (check.verdict != LosslessCheck::Verdict::Passed)
                        say(u"unchecked %1: %2"_s.arg(path, check.detail));
                });
        connect(m_downloads.fileChecker(), &SavedFileChecker::allChecked, this, [this] { maybeEnd(); });
        connect(&m_jobs, &SongJobQueue::qualityChanged, this, [this](const SongJob &job) {
            if (!m_args.sync)
                say(u"fallback %1 %2"_s.arg(job.stem, qualityByCode(job.quality)->caption.trimmed().toString()));
        });
        connect(&m_downloads, &DownloadList::rowFailed, this, [this](const QString &key) {
            const QString reason = m_downloads.failureReason(key);
            // A sync stopped by the site's refusal says so once, not once per song.
            const bool refused = m_args.sync && (m_args.sync->rateLimited || m_args.sync->loginExpired);
            if (!refused)
                say(u"failed "_s + key + (reason.isEmpty() ? QString() : u": "_s + reason));
            m_failed.insert(key);
            ++m_rowsEnded;
            maybeEnd();
        });
    }

    int exec()
    {
        // The source named on the command line (checked there), the site's API by default.
        useChosenSource(m_engine, m_engine.settings());
        // The text given is taken as the window takes pasted text: today's links through the
        // site's API, the page when that fails; share text and short links too.
        connect(&m_links, &LinkSession::notice, this, [](const QString &text) { say(u"notice "_s + text); });
        connect(&m_links, &LinkSession::refused, this, [this](const QString &why) {
            if (m_args.sync)
                m_args.sync->listError = u"the link names no page of the music site"_s;
            else
                std::fprintf(stderr, "lyrobin-cli: LINK names no page of the music site%s\n",
                             qUtf8Printable(why.isEmpty() ? QString() : u" ("_s + why + u')'));
            QCoreApplication::exit(3);
        });
        // A sync reads its list through the site's API alone: no browser for a list the API
        // cannot read.
        if (m_args.sync) {
            // The list's playlist is the list as it is now.
            m_jobs.setPlaylistKeepsEarlierSongs(false);
            m_links.setPageFallback(false);
            connect(&m_links, &LinkSession::listFailed, this, [this](const SiteList &list) {
                m_args.sync->listError = list.error;
                m_args.sync->listEmpty = list.empty;
                m_args.sync->rateLimited = list.rateLimited;
                QCoreApplication::exit(3);
            });
        }
        connect(&m_links, &LinkSession::parsed, this, [this](const QString &, const ParseOutcome &outcome) {
            if (!m_taken) {
                for (const QString &line : outcome.notices)
                    say(u"notice "_s + line);
            }
            if (!m_taken && (!outcome.rows || outcome.rows->isEmpty())) {
                if (m_args.sync) {
                    m_args.sync->listError = u"the page holds no songs"_s;
                    QCoreApplication::exit(3);
                    return;
                }
                std::fprintf(stderr, "lyrobin-cli: the page holds no songs\n");
                QCoreApplication::exit(1);
            }
        });
        connect(&m_links, &LinkSession::listRead, this, [this](const LinkedList &list) {
            if (!std::exchange(m_taken, true))
                take(list);
        });
        m_links.setListReader(&m_lists);
        // Refused at once or not, the answer comes once the loop runs.
        QMetaObject::invokeMethod(this, [this] { m_links.open(m_args.link); }, Qt::QueuedConnection);
        const int status = QCoreApplication::exec();
        const bool refused = m_args.sync && (m_args.sync->rateLimited || m_args.sync->loginExpired);
        if (!m_ended && m_parsed && !refused) {
            // Ended by a signal: what the run had come to, in one line.
            const qsizetype failed = m_failed.size() - m_skipped;
            const qsizetype stopped = std::max<qsizetype>(0, m_submitted - m_done - failed);
            say(u"interrupted: %1 done, %2 failed, %3 stopped"_s.arg(m_done).arg(failed + m_badRows).arg(stopped));
        }
        return status;
    }

private:
    void take(const LinkedList &list)
    {
        const SongRows &rows = list.rows;
        QList<int> chosen;
        if (m_args.rows) {
            chosen = *parseRowList(*m_args.rows);
        } else {
            for (int i = 1; i <= rows.size(); ++i)
                chosen << i;
        }
        for (int i = 0; i < rows.size(); ++i)
            m_wholeList.append(list.song(i, m_args.namePattern));
        if (m_args.sync) {
            m_args.sync->title = list.header.listTitle;
            for (const SongJob &song : std::as_const(m_wholeList)) {
                const auto [mid, number] = songKeyOfLink(song.songId);
                m_args.sync->songs.append({mid.isEmpty() ? QString::number(number) : mid, song.pageTitle});
            }
        }
        for (int n : chosen) {
            if (n > rows.size()) {
                say(u"failed row %1: the page has %2 rows"_s.arg(n).arg(rows.size()));
                ++m_badRows;
            }
        }
        const auto songsWith = [list, chosen, pattern = m_args.namePattern](const CoverPicture &albumCover) {
            QList<SongJob> songs;
            for (int n : chosen) {
                if (n <= list.rows.size())
                    songs.append(list.song(n - 1, pattern, albumCover));
            }
            return songs;
        };
        // The playlist is named after the list, as the window names it.
        const QString title = list.playlistTitle();
        const QString cover = list.header.coverAddress;
        if (!list.album || cover.isEmpty()) {
            queue(songsWith({}), title);
            return;
        }
        // An album's songs are tagged with its track numbers and cover: fetch the cover first.
        connect(&m_page, &PageSession::coverLoaded, this, [this, songsWith, title](const QImage &picture) {
            queue(songsWith(coverForTags(picture)), title);
        });
        m_page.loadCover(coverLoadAddress(cover));
    }

    void queue(const QList<SongJob> &songs, const QString &title)
    {
        const QList<SongJobId> queued = m_jobs.downloadAll(songs, m_args.quality, title, m_wholeList);
        for (SongJobId id : queued) {
            if (const SongJob *job = m_jobs.job(id); job && !m_args.quiet)
                say(u"queued %1 %2"_s.arg(job->stem, job->targetPath));
        }
        m_submitted = int(queued.size());
        m_parsed = true;
        maybeEnd();
    }

    void maybeEnd()
    {
        if (!m_parsed || m_handedOver < m_submitted || m_rowsEnded < m_rowsAccepted || !m_batchFinished ||
            m_downloads.fileChecker()->pending() > 0)
            return;
        const qsizetype failed = m_failed.size() + m_badRows;
        m_ended = true;
        if (m_args.sync) {
            m_args.sync->fresh = m_done;
            m_args.sync->failed = int(failed);
        } else {
            say(failed ? u"finished: %1 failed"_s.arg(failed) : u"finished: all downloaded"_s);
        }
        QCoreApplication::exit(failed ? 1 : 0);
    }

    DownloadArguments m_args;
    std::optional<SongArchive> m_archive;
    PageSession m_page;
    LinkSession m_links{&m_page, m_args.siteOrigin};
    bool m_taken = false;
    DownloadEngine m_engine;
    DownloadList &m_downloads;
    SongJobQueue &m_jobs;
    SiteListReader &m_lists;
    QSet<QString> m_failed; // target paths
    QList<SongJob> m_wholeList; // every row of the page, for the playlist
    int m_badRows = 0;
    int m_submitted = 0;
    int m_handedOver = 0;
    int m_rowsAccepted = 0;
    int m_rowsEnded = 0;
    bool m_parsed = false;
    bool m_batchFinished = false;
    bool m_ended = false; // the run came to its end (not a signal)
    QHash<QString, QElapsedTimer> m_progressSaid; // when each file's last progress line went out
    int m_done = 0;
    int m_skipped = 0;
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
