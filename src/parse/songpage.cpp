#include "parse/songpage.h"

#include "parse/markerindex.h"
#include "parse/markupsongs.h"
#include "parse/pagedata.h"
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

// Piece 1 of the page at marker `m`, from the index: the text after the first occurrence
// up to the second one or the end. Nothing when the marker is missing or the piece is
// empty (an empty text has no pieces).
std::optional<QStringView> pieceOneFromIndex(const MarkerIndex &index, int m)
{
    if (index.count(m) == 0)
        return std::nullopt;
    const qsizetype begin = index.first(m) + index.marker(m).size();
    const qsizetype end = index.count(m) > 1 ? index.second(m) : index.text().size();
    if (end <= begin)
        return std::nullopt;
    return index.text().mid(begin, end - begin);
}

// A failed step leaves an empty entry.
void put(TextColumn &column, std::optional<QStringView> value)
{
    column.append(value.value_or(QStringView()));
}

// Title and link of a list page's song-name piece, from its first tag; the title loses
// its spaces.
void readListChunk(QStringView chunk, SongColumns &columns)
{
    const std::optional<QStringView> firstTag = splitPiece(chunk, u">", 0);
    columns.titles.appendWithout(piece(piece(firstTag, u"<a title=\"", 1), Quote, 0).value_or(QStringView()),
                                 u' ');
    put(columns.songLinks, piece(piece(firstTag, u"href=\"", 1), Quote, 0));
}

// Title and link of a top list's song-name piece: the first "<a title" anywhere in it, up
// to the end of its tag.
void readTopListChunk(QStringView chunk, SongColumns &columns)
{
    const std::optional<QStringView> titleTag = piece(splitPiece(chunk, u"<a title", 1), u">", 0);
    put(columns.titles, piece(piece(titleTag, u"=\"", 1), Quote, 0));
    put(columns.songLinks, piece(piece(titleTag, u"href=\"", 1), Quote, 0));
}

void appendListAlbum(QStringView p, TextColumn &albums)
{
    put(albums, piece(piece(splitPiece(p, u"</div>", 0), u"<a title=\"", 1), Quote, 0));
}

// Top-list album values lose their quotes.
void appendTopListAlbum(QStringView p, TextColumn &albums)
{
    albums.appendWithout(
        piece(piece(splitPiece(p, u"</a>", 0), u"alt=", 1), u"src=", 0).value_or(QStringView()), u'"');
}

// What sets one scraper apart from the other.
struct Scraper
{
    Marker albumMarker;
    void (*appendAlbum)(QStringView, TextColumn &);
    void (*readChunk)(QStringView, SongColumns &);
};

constexpr Scraper ListScraper{MAlbum, appendListAlbum, readListChunk};
constexpr Scraper TopListScraper{MAlbumAnchor, appendTopListAlbum, readTopListChunk};

// The song block is the text after the first list start up to the next "</ul>" (or the
// next list start), the whole page when there is none. It is cut at the song-name cell
// (piece i gives title and link of song i), at the scraper's album marker, the singer
// cell and the duration cell; piece i of each cut fills entry i - 1 of its column, and
// every column holds one entry per song plus a spare.
//
// The cuts happen during the page's single marker pass: a piece is read as soon as the
// next marker of its kind (or the end of the block) bounds it, while its markup is still
// in the cache, so a page far larger than the cache is read from memory once.
class ColumnScan
{
public:
    ColumnScan(QStringView page, const Scraper &scraper, bool wholePage)
        : m_page(page), m_scraper(scraper), m_wholePage(wholePage)
    {}

    void handleMarker(int m, qsizetype at)
    {
        if (m == MListStart || m == MListEnd) {
            if (!m_wholePage)
                handleListMarker(m, at);
            return;
        }
        if (m_phase == AfterBlock)
            return;
        const int c = cutOf(m);
        if (c < 0)
            return;
        Cut &cut = m_cuts[c];
        if (cut.pieceBegin >= 0)
            take(c, m_page.mid(cut.pieceBegin, at - cut.pieceBegin));
        if (c == SongCut && ++m_songs == 2)
            reserveColumns(at - cut.pieceBegin, at);
        cut.pieceBegin = at + markerText(m).size();
    }

    // Ends the scan at the end of the page. False when the text after the first list
    // start is empty: the block is then the whole page and the page must be scanned again
    // with `wholePage` set.
    bool finish()
    {
        if (m_phase == InBlock && m_blockBegin == m_page.size())
            return false;
        if (m_phase != AfterBlock)
            closeBlock(m_page.size());
        return !m_emptyAfterStart;
    }

    SongColumns takeColumns()
    {
        const qsizetype entries = m_songs + 1;
        for (TextColumn *column : columns())
            column->resize(entries);
        return std::move(m_columns);
    }

private:
    enum Phase
    {
        BeforeList,
        InBlock,
        AfterBlock
    };
    enum CutIndex
    {
        SongCut,
        AlbumCut,
        SingerCut,
        DurationCut,
        CutCount
    };
    struct Cut
    {
        qsizetype pieceBegin = -1; // where the current piece starts; -1 before the first marker
    };

    int cutOf(int m) const
    {
        if (m == MSongName)
            return SongCut;
        if (m == m_scraper.albumMarker)
            return AlbumCut;
        if (m == MSinger)
            return SingerCut;
        if (m == MDuration)
            return DurationCut;
        return -1;
    }

    static QStringView markerText(int m)
    {
        switch (m) {
        case MAlbum:
            return AlbumCell;
        case MSinger:
            return SingerCell;
        case MDuration:
            return DurationCell;
        case MAlbumAnchor:
            return AlbumAnchor;
        default:
            Q_ASSERT(m == MSongName);
            return SongNameCell;
        }
    }

    // Sizes the columns once for the songs the rest of the page would hold if it went on
    // like its first row, so that large lists are not grown step by step (each step of a
    // large column is a fresh block of memory to copy into). Bounded by the page size, so
    // an odd first row costs little.
    void reserveColumns(qsizetype firstRow, qsizetype secondSong)
    {
        firstRow = std::max<qsizetype>(firstRow, 1);
        m_rest = m_page.size() - secondSong;
        m_expected = std::min(m_rest / firstRow, m_rest / 256) + 2;
        for (TextColumn *column : columns())
            column->reserve(m_expected, 0);
        reserveText();
    }

    // Room for the text of each column that has its first value: the expected songs with
    // values a little longer than that one. At most an eighth of the rest of the page per
    // column, so an odd first value reserves little; a column that needs more grows.
    void reserveText()
    {
        const std::array<TextColumn *, 5> all = columns();
        for (size_t c = 0; c < all.size(); ++c) {
            const unsigned bit = 1u << c;
            if ((m_textReserved & bit) || all[c]->isEmpty())
                continue;
            const qsizetype perValue = all[c]->at(0).size() + 8;
            all[c]->reserve(m_expected, std::min(perValue * m_expected, m_rest / 8));
            m_textReserved |= bit;
        }
    }

    std::array<TextColumn *, 5> columns()
    {
        return {&m_columns.titles, &m_columns.singers, &m_columns.albums, &m_columns.durations,
                &m_columns.songLinks};
    }

    void handleListMarker(int m, qsizetype at)
    {
        if (m == MListStart && m_phase == BeforeList) {
            // Markers before the list start are not in the block.
            m_columns = SongColumns();
            m_cuts = {};
            m_songs = 0;
            m_expected = 0;
            m_textReserved = 0;
            m_phase = InBlock;
            m_blockBegin = at + ListStart.size();
        } else if (m_phase == InBlock) {
            if (m == MListStart && at == m_blockBegin)
                m_emptyAfterStart = true;
            closeBlock(at);
        }
    }

    void closeBlock(qsizetype end)
    {
        for (int c = 0; c < CutCount; ++c) {
            const qsizetype begin = m_cuts[c].pieceBegin;
            if (begin >= 0)
                take(c, m_page.mid(begin, end - begin));
        }
        m_phase = AfterBlock;
    }

    // Piece i (counted from 1) of cut `c`: columns grow by one entry per piece, in order.
    void take(int c, QStringView piece)
    {
        switch (c) {
        case SongCut:
            m_scraper.readChunk(piece, m_columns);
            break;
        case AlbumCut:
            m_scraper.appendAlbum(piece, m_columns.albums);
            break;
        case SingerCut:
            put(m_columns.singers, splitPiece(piece, Quote, 0));
            break;
        case DurationCut:
            put(m_columns.durations, splitPiece(piece, u"</div>", 0));
            break;
        }
        if (m_expected > 0 && m_textReserved != AllColumnsReserved)
            reserveText();
    }

    QStringView m_page;
    Scraper m_scraper;
    bool m_wholePage;
    Phase m_phase = BeforeList;
    qsizetype m_blockBegin = 0;
    bool m_emptyAfterStart = false;
    std::array<Cut, CutCount> m_cuts{};
    qsizetype m_songs = 0;
    qsizetype m_expected = 0; // songs expected from the first row; 0 until the second song
    qsizetype m_rest = 0;     // the page after the second song
    static constexpr unsigned AllColumnsReserved = 0x1f;
    unsigned m_textReserved = 0; // a bit per column of columns()
    SongColumns m_columns;
};

// One pass over the page: the index (for the header) and the scraper's columns.
struct ScannedPage
{
    MarkerIndex index;
    SongColumns columns;
};

ScannedPage scanPage(QStringView page, const Scraper &scraper, bool wholePage = false)
{
    ColumnScan scan(page, scraper, wholePage);
    MarkerIndex index(page,
                      {ListStart, ListEnd, SongNameCell, AlbumCell, SingerCell, DurationCell, AlbumAnchor,
                       LongDescription, ShortDescription, CoverElement, CoverElementLogo},
                      [&scan](int m, qsizetype at) { scan.handleMarker(m, at); });
    if (!scan.finish())
        return scanPage(page, scraper, true);
    return {std::move(index), scan.takeColumns()};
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
    if (index.count(MLongDescription) > 0)
        readDescription(MLongDescription);
    else
        header.description = u"暂无简介"_s;
    if (index.count(MShortDescription) > 0)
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
    if (index.count(MCover) > 0)
        readCover(MCover);
    if (index.count(MCoverLogo) > 0)
        readCover(MCoverLogo);
}

} // namespace

std::optional<QString> singleSongTitle(QStringView page)
{
    if (const auto title = piece(splitPiece(page, u"<h1 title=\"", 1), Quote, 0))
        return title->toString();
    return std::nullopt;
}

SongColumns scrapeListPage(QStringView page)
{
    return scanPage(page, ListScraper).columns;
}

SongColumns scrapeTopList(QStringView page)
{
    return scanPage(page, TopListScraper).columns;
}

void readListHeader(QStringView page, ListHeader &header)
{
    readHeaderFromIndex(indexPage(page), header);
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
    const LinkClass linkClass = classifyLinkForm(link, m_siteOrigin);
    outcome.kind = linkClass.kind;
    if (linkClass.form == LinkForm::Current) {
        parseCurrentPage(page, outcome);
        return outcome;
    }
    switch (outcome.kind) {
    case PageKind::None:
        break;
    case PageKind::Song:
        for (int attempt = 0; attempt < SingleSongAttempts; ++attempt) {
            if (const std::optional<QString> title = singleSongTitle(page)) {
                const QStringView null = u"Null";
                SongColumns row;
                row.titles = {*title, {}};
                row.singers = row.albums = row.durations = {null, {}};
                row.songLinks = {link, {}};
                outcome.rows = songTableRows(std::move(row), false, {});
                break;
            }
            ++outcome.failedAttempts;
            if (m_logError)
                m_logError(u"Parsing addres failure"_s);
        }
        break;
    case PageKind::List: {
        ScannedPage scanned = scanPage(page, ListScraper);
        m_columns = std::move(scanned.columns);
        readHeaderFromIndex(scanned.index, m_header);
        outcome.headerRead = true;
        outcome.rows = songTableRows(m_columns, true, m_header.listTitle);
        break;
    }
    case PageKind::TopList:
        m_columns = scanPage(page, TopListScraper).columns;
        outcome.rows = songTableRows(m_columns, false, m_header.listTitle);
        break;
    }
    return outcome;
}

void SongPageParser::parseCurrentPage(QStringView page, ParseOutcome &outcome)
{
    // The page's own data first; the markup's rows when the data holds none.
    SongColumns columns;
    PageListInfo list;
    std::optional<qsizetype> total;
    if (std::optional<PageData> data = readPageData(page, m_siteOrigin)) {
        list = std::move(data->list);
        total = data->total;
        columns = std::move(data->columns);
    }
    if (columns.songCount() == 0 || list.title.isEmpty() || list.coverAddress.isEmpty()) {
        MarkupSongs markup = readMarkupSongs(page, m_siteOrigin);
        if (columns.songCount() == 0)
            columns = std::move(markup.columns);
        for (auto field : {&PageListInfo::title, &PageListInfo::description, &PageListInfo::coverAddress}) {
            if ((list.*field).isEmpty())
                list.*field = markup.list.*field;
        }
    }
    takeColumns(std::move(columns), std::move(list), total, outcome);
}

ParseOutcome SongPageParser::takeList(PageKind kind, SongColumns columns, const PageListInfo &info)
{
    ParseOutcome outcome;
    outcome.kind = kind;
    takeColumns(std::move(columns), kind == PageKind::Song ? PageListInfo() : info, std::nullopt, outcome);
    return outcome;
}

void SongPageParser::takeColumns(SongColumns columns, PageListInfo list, std::optional<qsizetype> total,
                                 ParseOutcome &outcome)
{
    // The cover timer puts "https:" before any address without it.
    if (list.coverAddress.startsWith(u"http://"_s))
        list.coverAddress.replace(0, 4, u"https"_s);
    const qsizetype count = columns.songCount();
    if (count == 0) {
        outcome.notices.append(u"[系统提示] 页面中没有找到歌曲列表"_s);
        return;
    }
    m_columns = std::move(columns);
    outcome.rows = SongRows(m_columns, std::nullopt);
    if (total && *total > count)
        outcome.notices.append(u"[系统提示] 页面只列出了 %1 首歌曲"_s.arg(count));
    if (!list.isEmpty()) {
        m_header.description = list.description.isEmpty() ? u"暂无简介"_s : list.description;
        m_header.listTitle = list.title;
        m_header.listTitleLabel = list.title;
        m_header.coverAddress = list.coverAddress;
        m_header.coverRequested = !list.coverAddress.isEmpty();
        outcome.headerRead = true;
    }
}

QString SongPageParser::takeCoverAddress()
{
    m_header.coverAddress = coverLoadAddress(m_header.coverAddress);
    m_header.coverRequested = false;
    return m_header.coverAddress;
}

} // namespace lyrobin
