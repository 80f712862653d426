#pragma once

#include "parse/linkclass.h"
#include "parse/songrows.h"

#include <functional>
#include <optional>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace lyrobin {

struct PageListInfo;

// The title of a single-song page: the text after the first `<h1 title="` up to the next
// double quote, exactly as written. Nothing when the page has no such heading.
std::optional<QString> singleSongTitle(QStringView page);

// The list-page scraper (album, playlist, play-square list, singer page).
SongColumns scrapeListPage(QStringView page);

// The top-list scraper.
SongColumns scrapeTopList(QStringView page);

// The list header shown beside the Song table, kept across parses: every read changes
// only what it finds.
struct ListHeader
{
    QString description;         // the description label's text; empty until a list page sets it
    QString listTitle;           // ListTitle: the cover picture's alt text
    QString listTitleLabel;      // the list-title label's text
    QString coverAddress;        // CoverAddress
    bool coverRequested = false; // the cover timer was started by the last read
};

// Reads the description, the list title and the cover address from the whole page.
void readListHeader(QStringView page, ListHeader &header);

// The address the cover load uses: "https:" in front unless the address holds it already.
QString coverLoadAddress(const QString &coverAddress);

// What one parse changed.
struct ParseOutcome
{
    PageKind kind = PageKind::None;
    std::optional<SongRows> rows; // set when the Song table is to be rewritten
    bool headerRead = false;      // the header was read (labels may have changed)
    int failedAttempts = 0;       // single-song attempts that found no title
    QStringList notices;          // lines for the Notice log
};

// The page classifier with the state it shares across parses: the column lists and the
// list header. One instance per main window (or command-line run).
class SongPageParser final
{
public:
    using ErrorSink = std::function<void(const QString &)>;

    explicit SongPageParser(QString siteOrigin, ErrorSink logError = {});

    // Classifies `link` and runs the matching scraper on `page`.
    ParseOutcome parseSongPage(const QString &link, QStringView page);

    // A list read elsewhere (the site's API): it replaces the Song table's rows and, for a
    // list, the header, as a parsed page of today's form does.
    ParseOutcome takeList(PageKind kind, SongColumns columns, const PageListInfo &info);

    const SongColumns &columns() const { return m_columns; }
    const ListHeader &header() const { return m_header; }

    // The cover timer's tick: applies the "https:" rule to CoverAddress (the prefixed
    // value stays stored), clears the request and returns the address to load.
    QString takeCoverAddress();

    // A failed single-song page is parsed this many times in all, each failure logged.
    static constexpr int SingleSongAttempts = 2;

private:
    void parseCurrentPage(QStringView page, ParseOutcome &outcome);
    void takeColumns(SongColumns columns, PageListInfo list, std::optional<qsizetype> total, ParseOutcome &outcome);

    QString m_siteOrigin;
    ErrorSink m_logError;
    SongColumns m_columns;
    ListHeader m_header;
};

} // namespace lyrobin
