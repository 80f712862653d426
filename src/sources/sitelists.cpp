/*
 * Builds the site API's request bodies for a song, album, playlist, singer or top list named in a
 * page link, reads each answer into a page of song columns plus list info, and drives a paged
 * reading through the shared site client. apiListLink turns a link into a kind with an id or a
 * mid, listRequestBody asks for one page from a song offset, and readListAnswer checks the
 * envelope's and the list request's codes before taking songs from where each kind keeps them.
 * SiteListReader chains these: read resets its state and asks for the first page, each answer
 * appends the songs not seen on earlier pages and asks for the next, and finish emits the whole
 * list. Only one request is out at a time; read and stop cancel it.
 */
#include "sources/sitelists.h"

#include "sources/siteapisource.h"
#include "sources/siteclient.h"
#include "sources/siteapi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSet>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// The keys under which the list request and the album info request sit in one envelope;
// readListAnswer looks up their answers by the same keys.
const QString ListRequest = u"list"_s;
const QString InfoRequest = u"info"_s;

QJsonObject named(const QString &module, const QString &method, const QJsonObject &param)
{
    return QJsonObject{{u"module"_s, module}, {u"method"_s, method}, {u"param"_s, param}};
}

// Returns the first key holding a non-negative count, either as a JSON number or as decimal text:
// {"total":"12"} gives 12, while a negative or non-numeric value falls through to the next key; no
// usable key gives nullopt, so callers can try another object.
std::optional<qsizetype> countOf(const QJsonObject &object, std::initializer_list<QStringView> keys)
{
    for (QStringView key : keys) {
        const QJsonValue value = object.value(key);
        if (const std::optional<qint64> n = wholeNumber(value); n && *n >= 0)
            return qsizetype(*n);
        if (value.isString()) {
            bool ok = false;
            const qlonglong n = value.toString().toLongLong(&ok);
            if (ok && n >= 0)
                return qsizetype(n);
        }
    }
    return std::nullopt;
}

QString pictureAddress(QString address)
{
    if (address.startsWith(u"//"_s))
        address.prepend(u"https:"_s);
    if (address.startsWith(u"http://"_s))
        address.replace(0, 4, u"https"_s);
    const QUrl url(address);
    return url.isValid() && url.scheme() == u"https"_s && !url.host().isEmpty() ? address : QString();
}

// A plain number also passes, so this tells a usable link key from anything else, not a mid from a
// numeric id.
bool isMid(const QString &text)
{
    static const QRegularExpression mid(u"^[0-9A-Za-z]{1,32}$"_s);
    return mid.match(text).hasMatch();
}

// One song of a list: the details the site writes for every song ("track_info"), whether
// bare, under "songInfo", or a top list's short entry.
void appendSong(SongColumns &columns, QJsonObject song, QStringView siteOrigin)
{
    // Entries that wrap their details under songInfo are unwrapped first, so the rest reads the
    // same fields either way.
    if (song.value(u"songInfo").isObject())
        song = song.value(u"songInfo").toObject();
    // Singers come as objects with a name or title, or as bare text; empty names are skipped, and
    // the single singerName field is used only when the array gave nobody.
    QStringList singers;
    for (const QJsonValue &singer : song.value(u"singer").toArray()) {
        const QString name = withEntitiesDecoded(
            singer.isObject() ? firstJsonText(singer.toObject(), {u"name", u"title"}) : jsonText(singer));
        if (!name.isEmpty())
            singers.append(name);
    }
    if (singers.isEmpty() && !firstJsonText(song, {u"singerName"}).isEmpty())
        singers.append(withEntitiesDecoded(firstJsonText(song, {u"singerName"})));
    const QJsonValue album = song.value(u"album");
    const QString albumName = album.isObject() ? firstJsonText(album.toObject(), {u"name", u"title"}) : jsonText(album);
    const QJsonValue interval = song.value(u"interval");
    QString mid = firstJsonText(song, {u"mid", u"songmid"});
    if (!isMid(mid))
        mid = firstJsonText(song, {u"songId", u"id"}); // a top list's entry names only the number
    // Every column gets exactly one entry per song, empty where a value is missing, so all five
    // columns stay the same length and index i names the same song in each.
    columns.titles.append(withEntitiesDecoded(firstJsonText(song, {u"name", u"title"})));
    columns.singers.append(singers.join(u'/'));
    columns.albums.append(withEntitiesDecoded(albumName));
    // interval is read as whole seconds; a value that is not a whole number leaves the duration
    // empty.
    const std::optional<qint64> seconds = wholeNumber(interval);
    columns.durations.append(seconds ? durationText(*seconds) : QString());
    // Built from the mid or, failing that, the numeric id; when neither passes isMid the link
    // stays empty.
    columns.songLinks.append(isMid(mid) ? siteOrigin + u"/n/ryqq/songDetail/"_s + mid : QString());
}

} // namespace

QString apiListKindName(ApiListKind kind)
{
    switch (kind) {
    case ApiListKind::Song:
        return u"song"_s;
    case ApiListKind::Album:
        return u"album"_s;
    case ApiListKind::Playlist:
        return u"playlist"_s;
    case ApiListKind::Singer:
        return u"singer"_s;
    case ApiListKind::TopList:
        return u"toplist"_s;
    }
    return {};
}

std::optional<ApiListLink> apiListLink(QStringView link)
{
    // The key must be followed by a slash, query, fragment, dot or the end of the text, so a
    // longer key is not silently cut to 32 characters; the optional _v2 accepts both page forms.
    static const QRegularExpression form(
        u"/n/ryqq(?:_v2)?/(songDetail|albumDetail|playlist|singer|toplist)/([0-9A-Za-z]{1,32})(?:[/?#.]|$)"_s);
    const QRegularExpressionMatch match = form.match(link);
    if (!match.hasMatch())
        return std::nullopt;
    const QString what = match.captured(1);
    const QString key = match.captured(2);
    bool number = false;
    // Any key that does not parse as a number leaves number false; only a positive number counts
    // as numeric below.
    const qint64 id = key.toLongLong(&number);
    ApiListLink out;
    if (what == u"songDetail")
        out.kind = ApiListKind::Song;
    else if (what == u"albumDetail")
        out.kind = ApiListKind::Album;
    else if (what == u"playlist")
        out.kind = ApiListKind::Playlist;
    else if (what == u"singer")
        out.kind = ApiListKind::Singer;
    else
        out.kind = ApiListKind::TopList;
    // Playlists and top lists are numbers; songs and albums either; a singer a mid.
    const bool numeric = number && id > 0;
    // Traced: ".../playlist/abc" gives nullopt, ".../songDetail/123" gives a song with id 123 and
    // an empty mid, ".../singer/123" keeps "123" as the mid, and ".../albumDetail/ABC.html" gives
    // an album with mid "ABC".
    if ((out.kind == ApiListKind::Playlist || out.kind == ApiListKind::TopList) && !numeric)
        return std::nullopt;
    if (numeric && out.kind != ApiListKind::Singer)
        out.id = id;
    else
        out.mid = key;
    return out;
}

QByteArray listRequestBody(const ApiListLink &link, int begin, int count)
{
    QJsonObject envelope;
    // Every envelope starts with the same fixed comm block.
    envelope.insert(u"comm"_s, QJsonObject{{u"cv"_s, 0}, {u"ct"_s, 24}, {u"format"_s, u"json"_s}, {u"uin"_s, 0}});
    switch (link.kind) {
    case ApiListKind::Song: {
        QJsonObject param{{u"song_type"_s, 0}};
        // A song is asked for by number only when it has no mid; ids go in as JSON doubles, which
        // hold integers up to 2^53 exactly.
        if (link.mid.isEmpty())
            param.insert(u"song_id"_s, double(link.id));
        else
            param.insert(u"song_mid"_s, link.mid);
        // This request sits under its own key; readListAnswer hands song answers to readSongAnswer
        // and never looks for the list key.
        envelope.insert(u"song"_s, named(u"music.pf_song_detail_svr"_s, u"get_song_detail_yqq"_s, param));
        break;
    }
    case ApiListKind::Album: {
        QJsonObject param{{u"begin"_s, begin}, {u"num"_s, count}};
        QJsonObject info;
        if (link.mid.isEmpty()) {
            param.insert(u"albumId"_s, double(link.id));
            info.insert(u"albumId"_s, double(link.id));
        } else {
            param.insert(u"albumMid"_s, link.mid);
            info.insert(u"albumMid"_s, link.mid);
        }
        envelope.insert(ListRequest,
                        named(u"music.musichallAlbum.AlbumSongList"_s, u"GetAlbumSongList"_s, param));
        // The album's info is asked for only with the first page; the reader keeps only the first
        // page's info anyway.
        if (begin == 0)
            envelope.insert(InfoRequest,
                            named(u"music.musichallAlbum.AlbumInfoServer"_s, u"GetAlbumDetail"_s, info));
        break;
    }
    case ApiListKind::Playlist:
        // The directory's details are asked for (onlysonglist 0) only on the first page; later
        // pages ask for songs alone.
        envelope.insert(ListRequest, named(u"music.srfDissInfo.aiDissInfo"_s, u"uniform_get_Dissinfo"_s,
                                           QJsonObject{{u"disstid"_s, double(link.id)},
                                                       {u"song_begin"_s, begin},
                                                       {u"song_num"_s, count},
                                                       {u"userinfo"_s, 1},
                                                       {u"onlysonglist"_s, begin == 0 ? 0 : 1}}));
        break;
    case ApiListKind::Singer:
        envelope.insert(ListRequest, named(u"music.web_singer_info_svr"_s, u"get_singer_detail_info"_s,
                                           QJsonObject{{u"singermid"_s, link.mid},
                                                       {u"sort"_s, 5},
                                                       {u"sin"_s, begin},
                                                       {u"num"_s, count}}));
        break;
    case ApiListKind::TopList:
        envelope.insert(ListRequest, named(u"musicToplist.ToplistInfoServer"_s, u"GetDetail"_s,
                                           QJsonObject{{u"topId"_s, double(link.id)},
                                                       {u"offset"_s, begin},
                                                       {u"num"_s, count},
                                                       {u"period"_s, QString()}}));
        break;
    }
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

ApiListPage readListAnswer(const ApiListLink &link, QByteArrayView answer, QStringView siteOrigin,
                           QStringView coverOrigin)
{
    ApiListPage page;
    // The cap is enforced here too, so an answer that did not come through SiteClient gets the
    // same limit and error text.
    if (answer.size() > MaxApiAnswerBytes) {
        page.error = u"应答太大"_s;
        return page;
    }
    // A song link yields a one-row page with total 1, so the reader stops after it.
    if (link.kind == ApiListKind::Song) {
        const ApiSong song = readSongAnswer(answer);
        if (!song.error.isEmpty()) {
            page.error = song.error;
            return page;
        }
        page.columns.titles.append(song.title);
        page.columns.singers.append(song.singers);
        page.columns.albums.append(song.album);
        page.columns.durations.append(song.seconds > 0 ? durationText(song.seconds) : QString());
        page.columns.songLinks.append(QString(siteOrigin.toString() + u"/n/ryqq/songDetail/"_s + song.mid));
        page.songs = 1;
        page.total = 1;
        return page;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        page.error = u"应答不是 JSON"_s;
        return page;
    }
    const QJsonObject envelope = document.object();
    // A missing code counts as success (0); one that is present but not a whole number counts as
    // -1 and fails.
    const auto codeOf = [](const QJsonObject &object) {
        const QJsonValue code = object.value(u"code");
        return code.isUndefined() ? 0 : wholeNumber(code).value_or(-1);
    };
    if (const qint64 code = codeOf(envelope); code != 0) {
        page.error = u"应答代码 %1"_s.arg(code);
        return page;
    }
    const QJsonObject list = envelope.value(ListRequest).toObject();
    // A missing list object also fails; its code then reads as 0, since an empty object has no
    // code.
    if (!envelope.value(ListRequest).isObject() || codeOf(list) != 0) {
        page.error = u"列表应答代码 %1"_s.arg(codeOf(list));
        return page;
    }
    const QJsonObject data = list.value(u"data").toObject();
    QJsonArray songs;
    switch (link.kind) {
    case ApiListKind::Album: {
        songs = data.value(u"songList").toArray();
        // The total may stay unset; the reader then treats the songs read so far as the whole
        // list.
        page.total = countOf(data, {u"totalNum", u"total"});
        const QJsonObject info = envelope.value(InfoRequest).toObject().value(u"data").toObject();
        const QJsonObject basic = info.value(u"basicInfo").toObject();
        page.info.title = firstJsonText(basic, {u"albumName", u"name"});
        page.info.description = firstJsonText(basic, {u"desc"});
        QStringList singers;
        for (const QJsonValue &singer : info.value(u"singer").toObject().value(u"singerList").toArray()) {
            const QString name = withEntitiesDecoded(firstJsonText(singer.toObject(), {u"name"}));
            if (!name.isEmpty())
                singers.append(name);
        }
        page.info.albumArtist = singers.join(u'/');
        page.info.genre = firstJsonText(basic, {u"genre"});
        if (page.info.genre.isEmpty()) {
            const QJsonArray genres = basic.value(u"genres").toArray();
            if (!genres.isEmpty())
                page.info.genre = firstJsonText(genres.first().toObject(), {u"name"});
        }
        // A link given by numeric id takes the album's mid from the answer, since the cover
        // address is built from a mid.
        const QString albumMid = link.mid.isEmpty() ? firstJsonText(basic, {u"albumMid"}) : link.mid;
        if (isMid(albumMid) && !coverOrigin.isEmpty())
            page.info.coverAddress = albumCoverAddress(coverOrigin.toString(), albumMid);
        break;
    }
    case ApiListKind::Playlist: {
        songs = data.value(u"songlist").toArray();
        const QJsonObject dir = data.value(u"dirinfo").toObject();
        page.total = countOf(data, {u"total_song_num"});
        // Falls back to the directory's own song count when the data gives none.
        if (!page.total)
            page.total = countOf(dir, {u"songnum"});
        page.info.title = firstJsonText(dir, {u"title"});
        page.info.description = firstJsonText(dir, {u"desc"});
        page.info.coverAddress = pictureAddress(firstJsonText(dir, {u"picurl", u"picurl2"}));
        break;
    }
    case ApiListKind::Singer: {
        songs = data.value(u"songlist").toArray();
        page.total = countOf(data, {u"total_song", u"totalNum", u"total"});
        const QJsonObject singer = data.value(u"singer_info").toObject();
        page.info.title = firstJsonText(singer, {u"name"});
        page.info.description = firstJsonText(singer, {u"desc", u"brief"});
        // Only when singer_info has no name: the name of the first singer whose mid equals the
        // link's mid is taken, and the outer loop stops at the first song that supplied one.
        if (page.info.title.isEmpty()) {
            // The singer's name as their own songs give it.
            for (const QJsonValue &song : std::as_const(songs)) {
                QJsonObject track = song.toObject();
                if (track.value(u"songInfo").isObject())
                    track = track.value(u"songInfo").toObject();
                for (const QJsonValue &s : track.value(u"singer").toArray()) {
                    if (jsonText(s.toObject().value(u"mid")) == link.mid)
                        page.info.title = firstJsonText(s.toObject(), {u"name"});
                }
                if (!page.info.title.isEmpty())
                    break;
            }
        }
        // A singer's picture is built from their mid, and only when a cover origin is configured.
        if (isMid(link.mid) && !coverOrigin.isEmpty())
            page.info.coverAddress =
                coverOrigin.toString() + u"/music/photo_new/T001R800x800M000"_s + link.mid + u".jpg"_s;
        break;
    }
    case ApiListKind::TopList: {
        const QJsonObject top = data.value(u"data").toObject();
        // Songs are in songInfoList, else the short entries under data.data.song, which appendSong
        // reads by number.
        songs = data.value(u"songInfoList").toArray();
        if (songs.isEmpty())
            songs = top.value(u"song").toArray();
        page.total = countOf(top, {u"totalNum"});
        page.info.title = firstJsonText(top, {u"title"});
        // The intro's <br> tags become newlines.
        page.info.description = firstJsonText(top, {u"intro"}).replace(u"<br>"_s, u"\n"_s);
        page.info.coverAddress =
            pictureAddress(firstJsonText(top, {u"frontPicUrl", u"headPicUrl", u"mbFrontPicUrl", u"mbHeadPicUrl"}));
        break;
    }
    case ApiListKind::Song:
        break;
    }
    // Entries that are not objects are skipped, so page.songs counts only the rows actually
    // appended.
    for (const QJsonValue &song : std::as_const(songs)) {
        if (song.isObject())
            appendSong(page.columns, song.toObject(), siteOrigin);
    }
    page.songs = page.columns.titles.size();
    return page;
}

// Without a given client the reader makes its own for the API origin, as a child that is destroyed
// with the reader; a given client stays the caller's.
SiteListReader::SiteListReader(Origins origins, TextSink errorLog, SiteClient *client)
    : m_origins(std::move(origins)), m_errorLog(std::move(errorLog)),
      m_client(client ? client : new SiteClient(m_origins.api, this))
{}

SiteListReader::~SiteListReader() = default;

void SiteListReader::read(const ApiListLink &link)
{
    // Cancelling first keeps an answer for the previous link from being appended to this one.
    stop();
    m_link = link;
    m_list = SiteList();
    m_list.kind = link.kind == ApiListKind::Song      ? PageKind::Song
                  : link.kind == ApiListKind::TopList ? PageKind::TopList
                                                      : PageKind::List;
    m_songs = 0;
    m_pages = 0;
    m_seen.clear();
    requestPage();
}

void SiteListReader::stop()
{
    // exchange leaves m_request at 0; cancelling 0 or an already ended id does nothing in the
    // client.
    m_client->cancel(std::exchange(m_request, 0));
}

void SiteListReader::requestPage()
{
    // The offset is the number of songs kept so far; singer pages use their own page size.
    const int size = m_link.kind == ApiListKind::Singer ? SingerPageSongs : ListPageSongs;
    m_request = m_client->post(listRequestBody(m_link, int(m_songs), size), this,
                               [this](const SiteClient::Answer &answer) { handleReply(answer); });
}

void SiteListReader::handleReply(const SiteClient::Answer &answer)
{
    m_request = 0;
    // Rate limiting is checked before a failure and marks the list, so the caller can tell it from
    // other errors.
    if (answer.refusal == SiteRefusal::RateLimited) {
        m_list.rateLimited = true;
        finish(u"站点限流"_s);
        return;
    }
    if (!answer.failure.isEmpty()) {
        finish(answer.failure);
        return;
    }
    ApiListPage page = readListAnswer(m_link, answer.body, m_origins.site, m_origins.cover);
    if (!page.error.isEmpty()) {
        finish(page.error);
        return;
    }
    // Only the first page's info is kept; later pages ask for none, and taking theirs would blank
    // it.
    if (m_pages++ == 0)
        m_list.info = page.info;
    // A song a page before listed is not listed again (a server that ignores the offset
    // answers every page with the first); a page with nothing new ends the reading.
    QSet<QString> onThisPage;
    qsizetype fresh = 0;
    // Also stops partway through a page once MaxListSongs songs are kept.
    for (qsizetype i = 0; i < page.songs && m_songs < MaxListSongs; ++i) {
        const QString link = page.columns.songLinks.at(i).toString();
        if (m_seen.contains(link))
            continue;
        onThisPage.insert(link);
        ++fresh;
        ++m_songs;
        m_list.columns.titles.append(page.columns.titles.at(i));
        m_list.columns.singers.append(page.columns.singers.at(i));
        m_list.columns.albums.append(page.columns.albums.at(i));
        m_list.columns.durations.append(page.columns.durations.at(i));
        m_list.columns.songLinks.append(page.columns.songLinks.at(i));
    }
    // Links join m_seen only after the whole page, so only repeats of earlier pages are dropped;
    // repeats within one page are all kept.
    m_seen.unite(onThisPage);
    // With no total, the count so far stands in, which ends the reading after this page.
    const qsizetype total = page.total.value_or(m_songs);
    // Never more pages than the list's size calls for.
    const int size = m_link.kind == ApiListKind::Singer ? SingerPageSongs : ListPageSongs;
    // Traced with total 250 and page size 100: after page 1, 1 <= 2 goes on; after page 2, 2 <= 2
    // goes on; after page 3, 3 > 2 stops even if fewer than 250 songs arrived.
    const bool more = fresh > 0 && m_songs < total && m_pages <= total / size &&
                      m_link.kind != ApiListKind::Song;
    // If more songs remain but the cap has been reached, a notice says so and the reading ends
    // without an error.
    if (more && m_songs >= MaxListSongs) {
        m_list.notices.append(u"[系统提示] 歌曲太多，只读取了前 %1 首"_s.arg(MaxListSongs));
        finish({});
        return;
    }
    if (more) {
        if (m_link.kind == ApiListKind::Singer)
            emit notice(u"[系统提示] 正在读取歌手的歌曲: %1 / %2"_s.arg(m_songs).arg(std::min<qsizetype>(total, MaxListSongs)));
        requestPage();
        return;
    }
    finish({});
}

void SiteListReader::finish(const QString &error)
{
    m_list.error = error;
    // A successful reading that found no songs still ends as an error, with the empty flag set.
    if (error.isEmpty() && m_list.columns.titles.isEmpty()) {
        m_list.error = u"列表中没有歌曲"_s;
        m_list.empty = true;
    }
    if (m_list.error.isEmpty()) {
        // On success each column gets one extra empty entry at its end.
        for (TextColumn *column : {&m_list.columns.titles, &m_list.columns.singers, &m_list.columns.albums,
                                   &m_list.columns.durations, &m_list.columns.songLinks})
            column->append(QStringView()); // the spare entry
    } else if (m_errorLog) {
        m_errorLog(u"站点接口读取列表失败: "_s + m_list.error);
    }
    // Emitted on success and failure alike, carrying whatever songs earlier pages added.
    emit finished(m_list);
}

} // namespace lyrobin
