#pragma once

// From pasted text to a list of songs: the one way in for the window and the command line.

#include "download/songjob.h"
#include "parse/pagedata.h"
#include "parse/songpage.h"
#include "parse/songrows.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace lyrobin {

class PageSession;
class ShortLinkFollower;
class SiteListReader;
struct SiteList;

// A list as a link gave it: its rows, its header and what they mean for the songs' files.
struct LinkedList
{
    QString link; // the page it was read from
    PageKind kind = PageKind::None;
    SongRows rows;
    ListHeader header;
    // An album's page: a row's number is its track, and the album's cover goes into the
    // songs' tags.
    bool album = false;
    // An album's, where its details said so: what its songs are tagged with.
    QString albumArtist;
    QString genre;
    int trackCount = 0;

    // The playlist of a batch from this list is named after it; a single song or a singer
    // has none.
    QString playlistTitle() const { return kind == PageKind::List ? header.listTitle : QString(); }
    // Row `row`'s song (from 0), its file named by `pattern`; `albumCover` is the album's
    // cover as loaded (an album's songs only).
    SongJob song(int row, QStringView pattern = DefaultFileNamePattern, const CoverPicture &albumCover = {}) const;
};

// Takes what a user pastes (a link, share text, a link without https, a mobile share page,
// a short link) to the page it names, reads the page's list through the site's API where the
// link is one of today's, and the page itself otherwise or when the API fails (with a
// notice). One text at a time: a new one gives up the one before.
class LinkSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkSession)

public:
    // `page` stays the caller's.
    LinkSession(PageSession *page, QString siteOrigin, QObject *parent = nullptr);
    ~LinkSession() override;

    // Today's links read their list through `reader` (the caller keeps it) before their page
    // is loaded; without a reader, every link loads its page.
    void setListReader(SiteListReader *reader);
    // Whether a list the API cannot read is read from its page instead (so by default); off,
    // it ends in listFailed() and no browser is started.
    void setPageFallback(bool on) { m_pageFallback = on; }
    // Takes `text`: started() once its page is known (at once, or after a short link was
    // followed), refused() when it names no page of the site.
    void open(const QString &text);
    void stop();
    // The link being read, or read last.
    QString link() const { return m_link; }
    PageSession *page() const { return m_page; }

signals:
    void started(const QString &link);
    // The text names no page of the site; `why` is for the error log (a short link that
    // led nowhere, say), empty when the text itself says so.
    void refused(const QString &why);
    // A line for the Notice log.
    void notice(const QString &text);
    // What the page (or the API's list) came to, as the page session reports it.
    void parsed(const QString &link, const lyrobin::ParseOutcome &outcome);
    // A list with rows.
    void listRead(const lyrobin::LinkedList &list);
    // Without the page fallback: the API could not read the list: `list` says why (its
    // error, whether the site answered that it holds no song, or limits requests).
    void listFailed(const lyrobin::SiteList &list);

private:
    void read(const QString &link);
    void handleListRead(const SiteList &list);
    void handleParsed(const QString &link, const ParseOutcome &outcome);

    PageSession *m_page;
    QString m_siteOrigin;
    ShortLinkFollower *m_shortLinks;
    QPointer<SiteListReader> m_lists;
    QString m_link;
    bool m_pageFallback = true;
    PageListInfo m_listInfo; // of the list `m_link` names, as the API gave it
};

} // namespace lyrobin

Q_DECLARE_METATYPE(lyrobin::LinkedList)
