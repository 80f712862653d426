#include "parse/songpage.h"

#include "parse/markerindex.h"
#include "parse/splitpiece.h"

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

constexpr QStringView ListStart = u"<ul class=\"songlist__list\">";
constexpr QStringView ListEnd = u"</ul>";
constexpr QStringView SongNameCell = u"<span class=\"songlist__songname_txt\">";
constexpr QStringView AlbumCell = u"<div class=\"songlist__album\">";
constexpr QStringView SingerCell = u"<div title=\"";
constexpr QStringView DurationCell = u"<div class=\"songlist__time\">";
constexpr QStringView AlbumAnchor = u"<a class=";
constexpr QStringView LongDescription = u"<div class=\"about__cont\">";
constexpr QStringView ShortDescription = u"<div class=\"data__desc_txt\" id=\"short_desc\">";
constexpr QStringView CoverElement = u"<span class=\"data__cover\">";
constexpr QStringView CoverElementLogo = u"<span class=\"data__cover\" id=\"logo\">";

// Marker numbers in the page index, in the order given to MarkerIndex below.
enum Marker
{
    MListStart,
    MListEnd,
    MSongName,
    MAlbum,
    MSinger,
    MDuration,
    MAlbumAnchor,
    MLongDescription,
    MShortDescription,
    MCover,
    MCoverLogo,
};

MarkerIndex indexPage(QStringView page)
{
    return MarkerIndex(page,
                       {ListStart, ListEnd, SongNameCell, AlbumCell, SingerCell, DurationCell, AlbumAnchor,
                        LongDescription, ShortDescription, CoverElement, CoverElementLogo});
}

constexpr QStringView Quote = u"\"";

// Piece k of an optional text: a failed earlier step makes every later one fail too.
std::optional<QStringView> piece(std::optional<QStringView> text, QStringView delimiter, qsizetype k)
{
    if (!text)
        return std::nullopt;
    return splitPiece(*text, delimiter, k);
}

// Writes `value` into entry `i` unless that lies past the end of the list.
void setEntry(QStringList &list, qsizetype i, std::optional<QStringView> value)
{
    if (value && i >= 0 && i < list.size())
        list[i] = value->toString();
}

// Piece 1 of the page at marker `m`, from the index: the text after the first occurrence
// up to the second one or the end. Nothing when the marker is missing or the piece is
// empty (an empty text has no pieces).
std::optional<QStringView> pieceOneFromIndex(const MarkerIndex &index, int m)
{
    const QList<qsizetype> &at = index.positions(m);
    if (at.isEmpty())
        return std::nullopt;
    const qsizetype begin = at.first() + index.marker(m).size();
    const qsizetype end = at.size() > 1 ? at.at(1) : index.text().size();
    if (end <= begin)
        return std::nullopt;
    return index.text().mid(begin, end - begin);
}

// The song list: after the first list start up to the next "</ul>"; the whole page when
// there is no list start.
QStringView songBlock(const MarkerIndex &index)
{
    const std::optional<QStringView> afterStart = pieceOneFromIndex(index, MListStart);
    if (!afterStart)
        return index.text();
    const qsizetype begin = afterStart->data() - index.text().data();
    const std::optional<qsizetype> end = index.firstFrom(MListEnd, begin);
    if (!end || *end >= begin + afterStart->size())
        return *afterStart;
    return index.text().mid(begin, *end - begin);
}

SongColumns emptyColumns(qsizetype songs)
{
    SongColumns columns;
    const QStringList blank(songs + 1);
    columns.titles = columns.singers = columns.albums = columns.durations = columns.links = blank;
    return columns;
}

// Column extraction runs row by row over all columns at once rather than column by
// column: the values of one song lie close together, so each part of a large page is
// read while it is still in the cache.
struct ColumnCut
{
    QStringList *list;
    QList<QStringView> pieces;
    std::optional<QStringView> (*take)(QStringView);
};

// Asks the processor to fetch the start of a piece that will be read shortly.
void prefetchPiece(QStringView piece)
{
    const char *at = reinterpret_cast<const char *>(piece.data());
    __builtin_prefetch(at);
    __builtin_prefetch(at + 64);
}

// `readChunk(i)` handles song-name piece i (title and link); the cuts fill the rest.
// On a page far larger than the cache each row's markup has long left it since the
// index scan, so the rows a little ahead are fetched while this one is cut.
template <typename ReadChunk>
void fillColumns(const QList<QStringView> &chunks, ReadChunk readChunk, QList<ColumnCut> &cuts)
{
    constexpr qsizetype Ahead = 8;
    const qsizetype chunkCount = chunks.size();
    qsizetype most = chunkCount;
    for (const ColumnCut &cut : cuts)
        most = std::max(most, cut.pieces.size());
    for (qsizetype i = 1; i < most; ++i) {
        if (i + Ahead < chunkCount)
            prefetchPiece(chunks.at(i + Ahead));
        for (const ColumnCut &cut : cuts) {
            if (i + Ahead < cut.pieces.size())
                prefetchPiece(cut.pieces.at(i + Ahead));
        }
        if (i < chunkCount)
            readChunk(i);
        for (ColumnCut &cut : cuts) {
            if (i < cut.pieces.size() && i - 1 < cut.list->size())
                setEntry(*cut.list, i - 1, cut.take(cut.pieces.at(i)));
        }
    }
}

std::optional<QStringView> takeSinger(QStringView p)
{
    return splitPiece(p, Quote, 0);
}

std::optional<QStringView> takeDuration(QStringView p)
{
    return splitPiece(p, u"</div>", 0);
}

std::optional<QStringView> takeListAlbum(QStringView p)
{
    return piece(piece(splitPiece(p, u"</div>", 0), u"<a title=\"", 1), Quote, 0);
}

std::optional<QStringView> takeTopListAlbum(QStringView p)
{
    return piece(piece(splitPiece(p, u"</a>", 0), u"alt=", 1), u"src=", 0);
}

// The description text after clean-up: paragraph tags and &nbsp; removed, every run of
// twenty spaces shortened to five.
QString cleanDescription(QString text)
{
    text.remove(u"<p>"_s);
    text.remove(u"&nbsp;"_s);
    text.replace(QString(20, u' '), QString(5, u' '));
    return text;
}

void readHeaderFromIndex(const MarkerIndex &index, ListHeader &header)
{
    QString description;
    const auto readDescription = [&](int m) {
        if (const std::optional<QStringView> text = piece(pieceOneFromIndex(index, m), u"</div>", 0))
            description = text->toString().remove(u"</p>"_s);
        header.description = cleanDescription(description);
    };
    if (!index.positions(MLongDescription).isEmpty())
        readDescription(MLongDescription);
    else
        header.description = u"暂无简介"_s;
    if (!index.positions(MShortDescription).isEmpty())
        readDescription(MShortDescription);

    const auto readCover = [&](int m) {
        if (const std::optional<QStringView> inner = piece(pieceOneFromIndex(index, m), u"</span>", 0))
            header.coverAddress = inner->toString();
        if (const std::optional<QStringView> alt =
                piece(splitPiece(header.coverAddress, u"alt=\"", 1), Quote, 0))
            header.listTitle = alt->toString();
        if (const std::optional<QStringView> src =
                piece(splitPiece(header.coverAddress, u" src=\"", 1), Quote, 0))
            header.coverAddress = src->toString();
        header.listTitleLabel = header.listTitle;
        header.coverRequested = true;
    };
    if (!index.positions(MCover).isEmpty())
        readCover(MCover);
    if (!index.positions(MCoverLogo).isEmpty())
        readCover(MCoverLogo);
}

// Both scrapers: the song block is cut at the song-name cell (`readChunk` takes title and
// link from each piece), singers and durations alike, albums by the scraper's own marker.
template <typename ReadChunk>
SongColumns scrapeColumns(const MarkerIndex &index, int albumMarker,
                          std::optional<QStringView> (*takeAlbum)(QStringView), ReadChunk readChunk)
{
    const QStringView block = songBlock(index);
    const QList<QStringView> chunks = piecesFromIndex(index, MSongName, block);
    SongColumns columns = emptyColumns(std::max<qsizetype>(chunks.size() - 1, 0));
    QList<ColumnCut> cuts = {{&columns.albums, piecesFromIndex(index, albumMarker, block), takeAlbum},
                             {&columns.singers, piecesFromIndex(index, MSinger, block), takeSinger},
                             {&columns.durations, piecesFromIndex(index, MDuration, block), takeDuration}};
    fillColumns(
        chunks, [&](qsizetype i) { readChunk(columns, i - 1, chunks.at(i)); }, cuts);
    return columns;
}

SongColumns scrapeListFromIndex(const MarkerIndex &index)
{
    return scrapeColumns(index, MAlbum, takeListAlbum,
                         [](SongColumns &columns, qsizetype row, QStringView chunk) {
                             // Title and link come from the chunk's first tag; the title loses its spaces.
                             const std::optional<QStringView> firstTag = splitPiece(chunk, u">", 0);
                             if (const auto title = piece(piece(firstTag, u"<a title=\"", 1), Quote, 0))
                                 columns.titles[row] = title->toString().remove(u' ');
                             setEntry(columns.links, row, piece(piece(firstTag, u"href=\"", 1), Quote, 0));
                         });
}

SongColumns scrapeTopListFromIndex(const MarkerIndex &index)
{
    SongColumns columns = scrapeColumns(
        index, MAlbumAnchor, takeTopListAlbum, [](SongColumns &columns, qsizetype row, QStringView chunk) {
            // The first "<a title" anywhere in the chunk, up to the end of its tag.
            const std::optional<QStringView> titleTag = piece(splitPiece(chunk, u"<a title", 1), u">", 0);
            setEntry(columns.titles, row, piece(piece(titleTag, u"=\"", 1), Quote, 0));
            setEntry(columns.links, row, piece(piece(titleTag, u"href=\"", 1), Quote, 0));
        });
    // Album values lose their quotes.
    for (QString &album : columns.albums)
        album.remove(u'"');
    return columns;
}

} // namespace

QString pageKindName(PageKind kind)
{
    switch (kind) {
    case PageKind::Song:
        return u"song"_s;
    case PageKind::List:
        return u"list"_s;
    case PageKind::TopList:
        return u"toplist"_s;
    case PageKind::None:
        break;
    }
    return u"none"_s;
}

PageKind classifyLink(QStringView link, QStringView siteOrigin)
{
    if (!link.contains(QString(siteOrigin.toString() + u'/')))
        return PageKind::None;
    if (link.contains(u"/yqq/song/"))
        return PageKind::Song;
    for (QStringView marker : {u"/yqq/album/", u"/yqq/playlist/", u"/yqq/playsquare/", u"/yqq/singer/"}) {
        if (link.contains(marker))
            return PageKind::List;
    }
    if (link.contains(u"/yqq/toplist/"))
        return PageKind::TopList;
    return PageKind::None;
}

std::optional<QString> singleSongTitle(QStringView page)
{
    if (const auto title = piece(splitPiece(page, u"<h1 title=\"", 1), Quote, 0))
        return title->toString();
    return std::nullopt;
}

SongColumns scrapeListPage(QStringView page)
{
    return scrapeListFromIndex(indexPage(page));
}

SongColumns scrapeTopList(QStringView page)
{
    return scrapeTopListFromIndex(indexPage(page));
}

void readListHeader(QStringView page, ListHeader &header)
{
    readHeaderFromIndex(indexPage(page), header);
}

QList<SongRow> songTableRows(const SongColumns &columns, bool isListPage, const QString &listTitle)
{
    QList<SongRow> rows;
    const qsizetype n = columns.songCount();
    rows.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        QString singer = columns.singers.value(i);
        if (isListPage && singer.isEmpty())
            singer = listTitle;
        rows.append({QString::number(i + 1), columns.titles.value(i), singer, columns.albums.value(i),
                     columns.durations.value(i), columns.links.value(i)});
    }
    return rows;
}

QString coverLoadAddress(const QString &coverAddress)
{
    if (coverAddress.contains(u"https:"_s))
        return coverAddress;
    return u"https:"_s + coverAddress;
}

SongPageParser::SongPageParser(QString siteOrigin, ErrorSink logError)
    : m_siteOrigin(std::move(siteOrigin)), m_logError(std::move(logError))
{}

ParseOutcome SongPageParser::parseSongPage(const QString &link, QStringView page)
{
    ParseOutcome outcome;
    outcome.kind = classifyLink(link, m_siteOrigin);
    switch (outcome.kind) {
    case PageKind::None:
        break;
    case PageKind::Song:
        for (int attempt = 0; attempt < SingleSongAttempts; ++attempt) {
            if (const std::optional<QString> title = singleSongTitle(page)) {
                outcome.rows = QList<SongRow>{{u"1"_s, *title, u"Null"_s, u"Null"_s, u"Null"_s, link}};
                break;
            }
            ++outcome.failedAttempts;
            if (m_logError)
                m_logError(u"Parsing addres failure"_s);
        }
        break;
    case PageKind::List: {
        const MarkerIndex index = indexPage(page);
        m_columns = scrapeListFromIndex(index);
        readHeaderFromIndex(index, m_header);
        outcome.headerRead = true;
        outcome.rows = songTableRows(m_columns, true, m_header.listTitle);
        break;
    }
    case PageKind::TopList:
        m_columns = scrapeTopListFromIndex(indexPage(page));
        outcome.rows = songTableRows(m_columns, false, m_header.listTitle);
        break;
    }
    return outcome;
}

QString SongPageParser::takeCoverAddress()
{
    m_header.coverAddress = coverLoadAddress(m_header.coverAddress);
    m_header.coverRequested = false;
    return m_header.coverAddress;
}

} // namespace lyrobin
