#pragma once

#include "parse/textcolumn.h"

#include <array>
#include <functional>
#include <optional>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace lyrobin {

struct PageListInfo;

// What kind of music-site page a link names; decided by the link alone.
enum class PageKind
{
    None,
    Song,
    List,
    TopList
};

// "none", "song", "list" or "toplist".
QString pageKindName(PageKind kind);

// How a link names its page: by the path markers of the site's older pages ("/yqq/song/"
// and the like) or by today's forms ("/ryqq/songDetail/" and the like).
enum class LinkForm
{
    None,
    Classic,
    Current
};

struct LinkClass
{
    PageKind kind = PageKind::None;
    LinkForm form = LinkForm::None;
};

// The classifier's rule: the link must hold the site origin followed by "/", then the
// first matching path marker decides (song before the four list kinds before top list).
// Only when no marker of the older pages matches are today's forms tried, in the same
// order.
LinkClass classifyLinkForm(QStringView link, QStringView siteOrigin);
PageKind classifyLink(QStringView link, QStringView siteOrigin);
// Whether a list link names an album (whose rows are its tracks and whose cover is the
// album's), in the older form or today's.
bool isAlbumLink(QStringView link);

// The five column lists a scraper produces. Entry i belongs to row i + 1; every list has
// one spare entry past the last song that is never shown.
struct SongColumns
{
    TextColumn titles;    // SongTitles
    TextColumn singers;   // SongSingers
    TextColumn albums;    // SongAlbums
    TextColumn durations; // SongDurations
    TextColumn songLinks; // SongLinks: each song's page

    // The number of songs (one less than the lists' length).
    qsizetype songCount() const { return titles.isEmpty() ? 0 : titles.size() - 1; }
};

// One row of the Song table: ID, 歌曲, 歌手, 专辑, 时长, OnlyID.
using SongRow = std::array<QString, 6>;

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

// The Song table's rows over scraped columns: row i (from 0) is numbered i + 1 and shows
// entry i of each column; the spare entry is never shown. Cells are read from the columns
// when asked for, so a table of any size is filled without a string per cell.
class SongRows final
{
public:
    SongRows() = default;
    // An empty singer entry shows `singerFallback` when one is given.
    SongRows(SongColumns columns, std::optional<QString> singerFallback);

    qsizetype size() const { return m_columns.songCount(); }
    bool isEmpty() const { return size() == 0; }
    // Cell `column` (ID, 歌曲, 歌手, 专辑, 时长, OnlyID) of row `row`; empty out of range.
    QString cell(qsizetype row, int column) const;
    SongRow row(qsizetype row) const;
    QList<SongRow> toList() const;

    friend bool operator==(const SongRows &a, const SongRows &b) { return a.toList() == b.toList(); }

private:
    SongColumns m_columns;
    std::optional<QString> m_singerFallback;
};

// The rows that the Song table shows for the columns: list pages fall back to the list
// title for an empty singer, top lists show each row's own singer entry.
SongRows songTableRows(SongColumns columns, bool isListPage, const QString &listTitle);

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
