// The link session: pasted text in, a list of songs out, through the site's API or the page.

#include "sources/linksession.h"

#include "parse/linkclass.h"
#include "parse/linkintake.h"
#include "parse/pagesession.h"
#include "sources/sitelists.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace lyrobin {

SongJob LinkedList::song(int row, QStringView pattern, const CoverPicture &albumCover) const
{
    // The album cover is passed only for album lists; the album fields below are filled only when
    // handleParsed found album details for the link read last.
    SongJob job = songJobFromRow(rows.row(row), album ? &albumCover : nullptr, pattern, header.listTitle);
    job.albumArtist = albumArtist;
    job.genre = genre;
    job.trackCount = trackCount;
    return job;
}

LinkSession::LinkSession(PageSession *page, QString siteOrigin, QObject *parent)
    : QObject(parent), m_page(page), m_siteOrigin(std::move(siteOrigin)), m_shortLinks(new ShortLinkFollower(this))
{
    // A resolved short link that yields no site link is refused with the follower's reason;
    // otherwise it is read like a pasted link.
    connect(m_shortLinks, &ShortLinkFollower::followed, this, [this](const QUrl &address, const QString &why) {
        const QString link = siteLinkOf(address, m_siteOrigin);
        if (link.isEmpty()) {
            emit refused(why);
            return;
        }
        read(link);
    });
    connect(m_page, &PageSession::parsed, this, &LinkSession::handleParsed);
}

LinkSession::~LinkSession() = default;

void LinkSession::setListReader(SiteListReader *reader)
{
    // The old reader's signals are cut, so its late answers no longer reach this session; with no
    // reader every link goes to the page.
    if (m_lists)
        disconnect(m_lists, nullptr, this, nullptr);
    m_lists = reader;
    if (!reader)
        return;
    connect(reader, &SiteListReader::notice, this, &LinkSession::notice);
    connect(reader, &SiteListReader::finished, this, &LinkSession::handleListRead);
}

void LinkSession::open(const QString &text)
{
    // A short link still being followed is dropped, so its late answer cannot replace the new
    // text.
    m_shortLinks->stop();
    // A single site link without spaces or line breaks is read as it stands, unless it has the
    // "/base/fcgi-bin/u" path, which goes through pastedSiteLink().
    const bool plainSiteLink = text.contains(m_siteOrigin) && !text.contains(u' ') && !text.contains(u'\n') &&
                               !text.contains(u"/base/fcgi-bin/u"_s);
    if (plainSiteLink) {
        read(text);
        return;
    }
    // What users paste today: share text, links without https, mobile share pages and short
    // links. Text without the origin is refused as it always was.
    const std::optional<PastedLink> pasted = pastedSiteLink(text, m_siteOrigin);
    if (!pasted && text.contains(m_siteOrigin)) {
        // No page of the site in it, yet it carries the origin: gone to as typed.
        read(text);
        return;
    }
    if (!pasted) {
        emit refused({});
        return;
    }
    // Short links are followed first; reading happens in the followed handler.
    if (pasted->short_) {
        m_shortLinks->follow(QUrl(pasted->link));
        return;
    }
    read(pasted->link);
}

void LinkSession::stop()
{
    m_shortLinks->stop();
    if (m_lists)
        m_lists->stop();
    m_page->stop();
}

void LinkSession::read(const QString &link)
{
    // m_link and the cleared m_listInfo tie later parses to this read: handleParsed attaches album
    // details only for this link.
    m_link = link;
    m_listInfo = {};
    emit started(link);
    if (m_lists) {
        // A list the API can read goes to the reader and the page load is stopped; any other link
        // stops the reader and loads the page.
        if (const std::optional<ApiListLink> list = apiListLink(link)) {
            m_page->stop();
            m_lists->read(*list);
            return;
        }
        m_lists->stop();
    }
    m_page->load(link);
}

void LinkSession::handleListRead(const SiteList &list)
{
    // Without the page fallback an API error ends the read; with it, the same link is loaded as a
    // page.
    if (!list.error.isEmpty() && !m_pageFallback) {
        emit listFailed(list);
        return;
    }
    if (!list.error.isEmpty()) {
        // The page itself, as before the API was known.
        emit notice(u"[系统提示] 站点接口读取失败，改为读取页面"_s);
        m_page->load(m_link);
        return;
    }
    m_listInfo = list.info;
    m_page->takeList(m_link, list.kind, list.columns, list.info, list.notices);
}

void LinkSession::handleParsed(const QString &link, const ParseOutcome &outcome)
{
    // Every parse is passed on; listRead follows only when the parse rewrote the table with at
    // least one row.
    emit parsed(link, outcome);
    if (!outcome.rows || outcome.rows->isEmpty())
        return;
    LinkedList list;
    list.link = link;
    list.kind = outcome.kind;
    list.rows = *outcome.rows;
    list.header = m_page->parser().header();
    // Only a List page whose link is an album link counts as an album.
    list.album = outcome.kind == PageKind::List && isAlbumLink(link);
    if (list.album && link == m_link) {
        list.albumArtist = m_listInfo.albumArtist;
        list.genre = m_listInfo.genre;
        // The track count is the number of rows read, not a count taken from the API.
        list.trackCount = int(list.rows.size());
    }
    emit listRead(list);
}

} // namespace lyrobin
