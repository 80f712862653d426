/*
 * Stands in for the site's JSON API on a FixtureServer: an unsigned route and a signed route that
 * checks a sign query both feed each POST body into one shared State, which parses its named
 * requests and answers each by module. Tests fill State through addSong and addList, which also
 * serve media files and covers as plain routes, and steer failures with the setters: refused song
 * requests, swapped mids, list failures, required signatures, padding. Each member of State is
 * touched only under its mutex, because handlers run on the server's threads while the test thread
 * configures it and reads counters.
 */
#include "siteapistandin.h"

#include "sources/siteapi.h"

#include <mutex>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

using namespace Qt::StringLiterals;

namespace lyrobin::test {

namespace {

// The three arrays are indexed by quality minus one, for qualities 1 to 5; a song's media entry at
// the same index decides whether that quality exists.
constexpr std::array<const char *, 5> Prefixes = {"C400", "M500", "M800", "A000", "F000"};
constexpr std::array<const char *, 5> Extensions = {".m4a", ".mp3", ".mp3", ".ape", ".flac"};
constexpr std::array<const char *, 5> SizeFields = {"size_96aac", "size_128mp3", "size_320mp3", "size_ape", "size_flac"};

// A named request's answer: its code 0 and `data`.
QJsonObject fine(const QJsonObject &data)
{
    QJsonObject named;
    named.insert(u"code"_s, 0);
    named.insert(u"data"_s, data);
    return named;
}

} // namespace

// Held through a shared_ptr that both route handlers capture, so it lives as long as the server
// keeps those handlers, even past the SiteApiStandIn.
struct SiteApiStandIn::State
{
    std::mutex mutex;
    QMap<QString, Song> songs; // by mid
    QList<List> lists;
    // When non-zero, any list module makes the whole request answer this HTTP status with the body
    // "busy".
    int listFailure = 0;
    // When set, every page of a list starts from the first song, whatever offset was asked.
    bool offsetIgnored = false;
    // Length of a filler string added to each normal JSON answer, to make answers large.
    qint64 padding = 0;
    // Counts each named list request, including those answered as not found.
    int listRequests = 0;

    // Singer mids are "S" plus the name and the album mid comes from albumMidOf, so a track links
    // to the same album mid that coverPath serves.
    QJsonObject track(const Song &song)
    {
        QJsonArray singers;
        for (const QString &name : song.singers)
            singers.append(QJsonObject{{u"mid"_s, QString(u"S"_s + name)}, {u"name"_s, name}});
        return QJsonObject{{u"mid"_s, song.mid},
                           {u"id"_s, QJsonValue(song.id)},
                           {u"name"_s, song.title},
                           {u"title"_s, song.title},
                           {u"interval"_s, 215},
                           {u"singer"_s, singers},
                           {u"album"_s, QJsonObject{{u"mid"_s, albumMidOf(song)}, {u"name"_s, song.album}}}};
    }

    // A list matches by kind and by either a non-empty mid or a non-zero id; the first match wins,
    // and an empty mid with a zero id matches nothing.
    const List *findList(List::Kind kind, const QString &mid, qint64 id) const
    {
        for (const List &list : lists) {
            if (list.kind == kind && ((!mid.isEmpty() && list.mid == mid) || (id != 0 && list.id == id)))
                return &list;
        }
        return nullptr;
    }

    // The songs of `list` from `begin`, at most `count`.
    QJsonArray songsOf(const List &list, qint64 begin, qint64 count, bool wrapped)
    {
        if (offsetIgnored)
            begin = 0;
        QJsonArray out;
        // Begin 2 and count 5 on a four-song list give songs 2 and 3; a begin past the end gives
        // an empty array.
        for (qint64 i = begin; i < list.songs.size() && i < begin + count; ++i) {
            const QJsonObject t = track(list.songs.at(i));
            out.append(wrapped ? QJsonObject{{u"songInfo"_s, t}} : t);
        }
        return out;
    }

    QJsonObject listAnswer(const QString &module, const QJsonObject &param)
    {
        ++listRequests;
        // A missing key reads as 0, so an absent offset starts at the first song and an absent
        // count returns no songs.
        const auto number = [&param](const char16_t *key) {
            return param.value(key).toInteger();
        };
        if (module == u"music.musichallAlbum.AlbumSongList") {
            const List *list = findList(List::Album, param.value(u"albumMid").toString(), number(u"albumId"));
            // A list not found is answered by a bare code 104400 with no data.
            if (!list)
                return QJsonObject{{u"code"_s, 104400}};
            return fine(QJsonObject{{u"songList"_s, songsOf(*list, number(u"begin"), number(u"num"), true)},
                                    {u"totalNum"_s, list->songs.size()}});
        }
        if (module == u"music.musichallAlbum.AlbumInfoServer") {
            const List *list = findList(List::Album, param.value(u"albumMid").toString(), number(u"albumId"));
            if (!list)
                return QJsonObject{{u"code"_s, 104400}};
            return fine(QJsonObject{
                {u"basicInfo"_s, QJsonObject{{u"albumMid"_s, list->mid},
                                             {u"albumName"_s, list->title},
                                             {u"desc"_s, list->description}}},
                {u"singer"_s, QJsonObject{{u"singerList"_s, QJsonArray{QJsonObject{{u"name"_s, list->albumArtist}}}}}}});
        }
        if (module == u"music.srfDissInfo.aiDissInfo") {
            // Playlists are looked up by numeric id only, singers below by mid only.
            const List *list = findList(List::Playlist, {}, number(u"disstid"));
            if (!list)
                return QJsonObject{{u"code"_s, 104400}};
            return fine(QJsonObject{
                {u"dirinfo"_s, QJsonObject{{u"title"_s, list->title},
                                           {u"desc"_s, list->description},
                                           {u"picurl"_s, list->picture},
                                           {u"songnum"_s, list->songs.size()}}},
                {u"songlist"_s, songsOf(*list, number(u"song_begin"), number(u"song_num"), false)},
                {u"total_song_num"_s, list->songs.size()}});
        }
        if (module == u"music.web_singer_info_svr") {
            const List *list = findList(List::Singer, param.value(u"singermid").toString(), 0);
            if (!list)
                return QJsonObject{{u"code"_s, 104400}};
            return fine(QJsonObject{{u"songlist"_s, songsOf(*list, number(u"sin"), number(u"num"), false)},
                                    {u"total_song"_s, list->songs.size()},
                                    {u"singer_info"_s, QJsonObject{{u"name"_s, list->title}}}});
        }
        // Every module not matched above, including any other album module, falls to the toplist
        // answer, looked up by topId.
        const List *list = findList(List::TopList, {}, number(u"topId"));
        if (!list)
            return QJsonObject{{u"code"_s, 104400}};
        return fine(QJsonObject{{u"data"_s, QJsonObject{{u"title"_s, list->title},
                                                        {u"intro"_s, list->description},
                                                        {u"frontPicUrl"_s, list->picture},
                                                        {u"totalNum"_s, list->songs.size()}}},
                                {u"songInfoList"_s, songsOf(*list, number(u"offset"), number(u"num"), false)}});
    }

    // When set, each named request on the unsigned route is answered by SignatureRequiredCode
    // instead of data; hosts go out as "sip" in each address answer.
    bool signatureRequired = false;
    QStringList hosts;
    int unsignedRequests = 0;
    int signedRequests = 0;

    // Finds the song by song_mid when given, else by scanning for song_id, where the last match in
    // mid order wins. An unknown song still answers code 0, with an empty track_info.
    QJsonObject details(const QJsonObject &param)
    {
        const Song *song = nullptr;
        if (param.contains(u"song_mid"_s)) {
            const auto it = songs.constFind(param.value(u"song_mid"_s).toString());
            song = it == songs.cend() ? nullptr : &*it;
        } else {
            for (const Song &s : std::as_const(songs)) {
                if (s.id == param.value(u"song_id"_s).toInteger())
                    song = &s;
            }
        }
        if (!song) {
            QJsonObject data;
            data.insert(u"track_info"_s, QJsonObject());
            return fine(data);
        }
        QJsonArray singers;
        for (const QString &name : song->singers)
            singers.append(QJsonObject{{u"mid"_s, QString(u"S"_s + name)}, {u"name"_s, name}});
        QJsonObject file{{u"media_mid"_s, song->mid}};
        // A quality without media reports size 0.
        for (size_t q = 0; q < 5; ++q)
            file.insert(QString::fromLatin1(SizeFields[q]), qint64(song->media[q].size()));
        QJsonObject track{{u"mid"_s, song->mid},
                                {u"id"_s, QJsonValue(song->id)},
                                {u"name"_s, song->title},
                                {u"title"_s, song->title},
                                {u"interval"_s, 215},
                                {u"index_album"_s, song->track},
                                {u"time_public"_s, song->date},
                                {u"singer"_s, singers},
                                {u"album"_s, QJsonObject{{u"mid"_s, albumMidOf(*song)}, {u"name"_s, song->album}}},
                                {u"file"_s, file},
                                {u"pay"_s, QJsonObject{{u"pay_play"_s, song->membersOnly ? 1 : 0}}}};
        // Song keeps discs from 1 and the answer counts from 0; disc 0 leaves index_cd out.
        if (song->disc > 0)
            track.insert(u"index_cd"_s, song->disc - 1);
        QJsonObject data;
        data.insert(u"track_info"_s, track);
        if (!song->genre.isEmpty()) {
            data.insert(u"info"_s, QJsonArray{QJsonObject{
                                       {u"title"_s, u"歌曲流派"_s},
                                       {u"selected"_s, u"genre"_s},
                                       {u"content"_s, QJsonArray{QJsonObject{{u"value"_s, song->genre}}}}}});
        }
        return fine(data);
    }

    // The filename and songmid arrays pair up by index; an unknown mid yields a default Song. A
    // file gets a purl and result 0 only when its name starts with the prefix of a quality the
    // song has media for; otherwise purl stays empty and result is the song's own.
    QJsonObject addresses(const QJsonObject &param)
    {
        QJsonArray entries;
        const QJsonArray files = param.value(u"filename"_s).toArray();
        const QJsonArray mids = param.value(u"songmid"_s).toArray();
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString name = files.at(i).toString();
            const Song song = songs.value(mids.at(i).toString());
            QString purl;
            int result = song.result;
            for (size_t q = 0; q < 5; ++q) {
                if (name.startsWith(QLatin1StringView(Prefixes[q])) && !song.media[q].isEmpty()) {
                    // The purl has no host: it is the file name with the request's guid and a vkey
                    // of "K" plus the mid.
                    purl = name + u"?guid="_s + param.value(u"guid"_s).toString() + u"&vkey=K"_s + song.mid;
                    result = 0;
                }
            }
            entries.append(QJsonObject{{u"songmid"_s, song.mid}, {u"filename"_s, name}, {u"purl"_s, purl},
                                       {u"result"_s, result}});
        }
        QJsonObject data;
        // The user it answers for: the one the request names, while logins are taken.
        const QString uin = param.value(u"uin"_s).toString();
        // The uin is echoed only while logins are taken and it is not "0"; otherwise it is empty.
        data.insert(u"uin"_s, loginsTaken && uin != u"0" ? uin : QString());
        data.insert(u"sip"_s, QJsonArray::fromStringList(hosts));
        data.insert(u"midurlinfo"_s, entries);
        return fine(data);
    }

    QJsonObject lyric(const QJsonObject &param)
    {
        // An unknown mid gives a default Song, so both fields come out empty; lyricField, when
        // set, is sent as it is instead of the base64 lyric.
        const Song song = songs.value(param.value(u"songMID"_s).toString());
        QJsonObject data;
        data.insert(u"lyric"_s, song.lyricField.isEmpty() ? QString::fromLatin1(song.lyric.toBase64()) : song.lyricField);
        data.insert(u"trans"_s, QString::fromLatin1(song.translation.toBase64()));
        return fine(data);
    }

    // Each request whose raw body contains the asked mid uses up one count; at 0 the swap stays in
    // the map but no longer applies.
    QHash<QString, std::pair<QString, int>> swaps; // asked mid: the mid answered for, how often
    bool loginsTaken = true;
    // The next refuseAfter song requests are served, then refuseTimes of them get refusal.
    int refuseAfter = 0;
    int refuseTimes = 0;
    FixtureServer::Answer refusal;

    // Runs under the mutex throughout, in this order: swaps on the raw body, parsing, refusal,
    // signature check, dispatch of each named request, padding.
    FixtureServer::Answer answer(const QByteArray &asked, bool isSigned, const QByteArray &query)
    {
        std::lock_guard lock(mutex);
        QByteArray body = asked;
        for (auto it = swaps.begin(); it != swaps.end(); ++it) {
            // The replacement works on raw bytes, so every occurrence anywhere in the body
            // changes, for one count per request.
            if (it->second > 0 && body.contains(it.key().toUtf8())) {
                --it->second;
                body.replace(it.key().toUtf8(), it->first.toUtf8());
            }
        }
        const QJsonObject request = QJsonDocument::fromJson(body).object();
        const bool songRequest = std::any_of(request.begin(), request.end(), [](const QJsonValue &v) {
            const QString module = v.toObject().value(u"module"_s).toString();
            return module == u"music.pf_song_detail_svr" || module == u"vkey.GetVkeyServer";
        });
        // With after 1 and times 2: the first song request is served (refuseAfter becomes 0), the
        // next two are refused, and later ones are served because refuseTimes is 0. Refused
        // requests still count as signed or unsigned.
        if (songRequest && refuseAfter-- <= 0 && refuseTimes > 0) {
            --refuseTimes;
            isSigned ? ++signedRequests : ++unsignedRequests;
            return refusal;
        }
        if (isSigned) {
            ++signedRequests;
            // The sign is checked over the body as asked, before swaps; a mismatch is answered by
            // a 200 carrying an error code rather than data.
            if (query != "sign=" + siteApiSign(asked).toLatin1())
                return {200, R"({"code":0,"song":{"code":2000}})"};
        } else {
            ++unsignedRequests;
        }
        QJsonObject out{{u"code"_s, 0}};
        for (auto it = request.begin(); it != request.end(); ++it) {
            // "comm" carries common fields, not a named request, so it gets no answer entry.
            if (it.key() == u"comm")
                continue;
            const QJsonObject named = it.value().toObject();
            if (signatureRequired && !isSigned) {
                out.insert(it.key(), QJsonObject{{u"code"_s, SignatureRequiredCode}});
                continue;
            }
            const QString module = named.value(u"module"_s).toString();
            const QJsonObject param = named.value(u"param"_s).toObject();
            if (module == u"music.pf_song_detail_svr")
                out.insert(it.key(), details(param));
            else if (module == u"vkey.GetVkeyServer")
                out.insert(it.key(), addresses(param));
            else if (module == u"music.musichallSong.PlayLyricInfo")
                out.insert(it.key(), lyric(param));
            else if (module.startsWith(u"music.musichallAlbum") || module == u"music.srfDissInfo.aiDissInfo" ||
                     module == u"music.web_singer_info_svr" || module == u"musicToplist.ToplistInfoServer") {
                // This returns at once, dropping the answers already built for other named
                // requests in the same body.
                if (listFailure != 0)
                    return {listFailure, "busy", "text/plain"};
                out.insert(it.key(), listAnswer(module, param));
            }
            else
                out.insert(it.key(), QJsonObject{{u"code"_s, 500001}});
        }
        if (padding > 0)
            out.insert(u"pad"_s, QString(qsizetype(padding), u'a'));
        return {200, QJsonDocument(out).toJson(QJsonDocument::Compact)};
    }
};

// Unsigned requests go to musicu.fcg and signed ones to musics.fcg; both handlers call the same
// State.
SiteApiStandIn::SiteApiStandIn(FixtureServer &server) : m_server(server), m_state(std::make_shared<State>())
{
    std::shared_ptr<State> state = m_state;
    m_server.serveFunction(u"/cgi-bin/musicu.fcg"_s, [state](const QByteArray &body, const QByteArray &query) {
        return state->answer(body, false, query);
    });
    m_server.serveFunction(u"/cgi-bin/musics.fcg"_s, [state](const QByteArray &body, const QByteArray &query) {
        return state->answer(body, true, query);
    });
}

SiteApiStandIn::~SiteApiStandIn() = default;

void SiteApiStandIn::setAnswerPadding(qint64 bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->padding = bytes;
}

void SiteApiStandIn::setListOffsetIgnored(bool on)
{
    std::lock_guard lock(m_state->mutex);
    m_state->offsetIgnored = on;
}

void SiteApiStandIn::answerWithAnother(const QString &asked, const QString &other, int times)
{
    std::lock_guard lock(m_state->mutex);
    m_state->swaps.insert(asked, {other, times});
}

void SiteApiStandIn::takeLogins(bool taken)
{
    std::lock_guard lock(m_state->mutex);
    m_state->loginsTaken = taken;
}

void SiteApiStandIn::refuseSongRequests(int after, int times, const FixtureServer::Answer &refusal)
{
    std::lock_guard lock(m_state->mutex);
    m_state->refuseAfter = after;
    m_state->refuseTimes = times;
    m_state->refusal = refusal;
}

// A song replaces any earlier one with the same mid; the media and cover routes are set outside
// the lock, since they change only the server. Quality q is served from media index q - 1.
void SiteApiStandIn::addSong(const Song &song)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->songs.insert(song.mid, song);
    }
    for (int q = 1; q <= 5; ++q) {
        if (!song.media[size_t(q - 1)].isEmpty())
            m_server.serveBody(mediaPath(song, q), song.media[size_t(q - 1)], "application/octet-stream");
    }
    if (!song.cover.isEmpty())
        m_server.serveBody(coverPath(song), song.cover, "image/jpeg");
}

// The songs are added first, so their media routes exist before the list can be answered.
void SiteApiStandIn::addList(const List &list)
{
    for (const Song &song : list.songs)
        addSong(song);
    std::lock_guard lock(m_state->mutex);
    // A list added again replaces the one it was.
    for (List &known : m_state->lists) {
        // A list is the same when kind, mid and id all match.
        if (known.kind == list.kind && known.mid == list.mid && known.id == list.id) {
            known = list;
            return;
        }
    }
    m_state->lists.append(list);
}

void SiteApiStandIn::setListFailure(int status)
{
    std::lock_guard lock(m_state->mutex);
    m_state->listFailure = status;
}

int SiteApiStandIn::listRequests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->listRequests;
}

void SiteApiStandIn::setSignatureRequired(bool on)
{
    std::lock_guard lock(m_state->mutex);
    m_state->signatureRequired = on;
}

void SiteApiStandIn::setStreamHosts(const QStringList &hosts)
{
    std::lock_guard lock(m_state->mutex);
    m_state->hosts = hosts;
}

QString SiteApiStandIn::apiOrigin() const
{
    return m_server.origin();
}

// Quality runs from 1 to 5; quality 5 gives "/F000", the mid twice and ".flac".
QString SiteApiStandIn::mediaPath(const Song &song, int quality)
{
    // The file name asks for the mid twice (the media id is not known before the details).
    return u"/"_s + QString::fromLatin1(Prefixes[size_t(quality - 1)]) + song.mid + song.mid +
           QString::fromLatin1(Extensions[size_t(quality - 1)]);
}

QString SiteApiStandIn::albumMidOf(const Song &song)
{
    // Without an album mid of its own, a song gets "A" plus its mid, so each such song has an
    // album and cover of its own.
    return song.albumMid.isEmpty() ? u"A"_s + song.mid : song.albumMid;
}

QString SiteApiStandIn::coverPath(const Song &song)
{
    // Songs that share an album mid share this route, so the last song added with a cover decides
    // what it serves.
    return u"/music/photo_new/T002R800x800M000"_s + albumMidOf(song) + u".jpg"_s;
}

// Counts refused requests as well as answered ones.
int SiteApiStandIn::unsignedRequests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->unsignedRequests;
}

// Counts refused requests and those whose sign did not match as well as answered ones.
int SiteApiStandIn::signedRequests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->signedRequests;
}

} // namespace lyrobin::test
