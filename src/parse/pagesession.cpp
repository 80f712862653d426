/*
 * Joins a browser, a parser and a cover loader through two single-shot timers. load navigates and
 * starts the parse timer, whose timeout makes readPage fetch the markup and emit parsed. takeList
 * parses a list handed in directly and cancels that wait. The cover timer passes the parser's
 * cover address to the loader, after takeCoverAddress has made it https.
 */
#include "parse/pagesession.h"

#include "parse/coverloader.h"
#include "parse/pagebrowser.h"

#include <QTimer>
#include <QUrl>

namespace lyrobin {

PageSession::PageSession(const QString &siteOrigin, SongPageParser::ErrorSink log, QObject *parent)
    : QObject(parent), m_parser(siteOrigin, std::move(log)), m_browser(new PageBrowser(this)),
      m_cover(new CoverLoader(this)), m_parseTimer(new QTimer(this)), m_coverTimer(new QTimer(this))
{
    m_parseTimer->setSingleShot(true);
    m_parseTimer->setInterval(ParseWaitMs);
    m_coverTimer->setSingleShot(true);
    m_coverTimer->setInterval(CoverWaitMs);
    connect(m_parseTimer, &QTimer::timeout, this, &PageSession::readPage);
    connect(m_coverTimer, &QTimer::timeout, this, [this] { m_cover->load(m_parser.takeCoverAddress()); });
    connect(m_browser, &PageBrowser::loadFailed, this, &PageSession::loadFailed);
    connect(m_cover, &CoverLoader::loaded, this, &PageSession::coverLoaded);
}

PageSession::~PageSession() = default;

void PageSession::load(const QString &link)
{
    m_link = link;
    m_browser->navigate(QUrl(link));
    // Starting a single-shot timer that is already running restarts it, so a newer load pushes the
    // read back a full ParseWaitMs.
    m_parseTimer->start();
}

void PageSession::takeList(const QString &link, PageKind kind, SongColumns columns, const PageListInfo &info,
                           const QStringList &notices)
{
    // Cancels a pending page read so it cannot emit a second outcome after this one.
    m_parseTimer->stop();
    m_link = link;
    ParseOutcome outcome = m_parser.takeList(kind, std::move(columns), info);
    outcome.notices = notices + outcome.notices;
    emit parsed(link, outcome);
}

void PageSession::stop()
{
    m_parseTimer->stop();
}

void PageSession::loadCoverSoon()
{
    m_coverTimer->start();
}

void PageSession::loadCover(const QString &address)
{
    m_cover->load(address);
}

void PageSession::readPage()
{
    // Copied so the callback reports the link its read began for.
    const QString link = m_link;
    m_browser->readMarkup([this, link](const QString &markup) {
        // No document at all: nothing to parse, and nothing changes.
        emit parsed(link, markup.isEmpty() ? ParseOutcome() : m_parser.parseSongPage(link, markup));
    });
}

} // namespace lyrobin
