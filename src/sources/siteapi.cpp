#include "sources/siteapi.h"

#include <QDateTime>

#include <QHash>
#include <QRegularExpression>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

struct QualityFile
{
    const char *prefix;
    const char *extension;
    const char *sizeField;
};

constexpr std::array<QualityFile, ApiQualityCount> QualityFiles = {{
    {"C400", ".m4a", "size_96aac"},
    {"M500", ".mp3", "size_128mp3"},
    {"M800", ".mp3", "size_320mp3"},
    {"A000", ".ape", "size_ape"},
    {"F000", ".flac", "size_flac"},
}};

const QString DetailRequest = u"song"_s;
const QString AddressRequest = u"urls"_s;
const QString LyricRequest = u"lyric"_s;

// A number the site may write as a number or as a string of digits; `ok` false otherwise.
qint64 numberOf(const QJsonValue &value, bool *ok = nullptr)
{
    bool read = true;
    qint64 n = 0;
    if (value.isDouble()) {
        // Within what a 64-bit number holds, else not a number of ours.
        const double d = value.toDouble();
        read = d > -9.0e18 && d < 9.0e18;
        n = read ? qint64(d) : 0;
    } else if (value.isString())
        n = value.toString().toLongLong(&read);
    else
        read = value.isUndefined() || value.isNull();
    if (ok)
        *ok = read;
    return read ? n : 0;
}

QString textOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

// A name as the site writes it, its entities decoded.
QString nameOf(const QJsonValue &value)
{
    return withEntitiesDecoded(textOf(value));
}

// A relative path with its query, as the address answer gives it: no scheme, no host, no
// way up.
bool isSafePath(const QString &path)
{
    if (path.isEmpty())
        return true;
    if (path.startsWith(u'/') || path.startsWith(u'\\') || path.contains(u"://"_s) || path.contains(u'\\'))
        return false;
    const QString beforeQuery = path.section(u'?', 0, 0);
    for (const QString &part : beforeQuery.split(u'/')) {
        if (part == u".." || QUrl::fromPercentEncoding(part.toUtf8()) == u"..")
            return false;
    }
    return !path.contains(u'\n') && !path.contains(u'\r') && !path.contains(u' ');
}

// The bytes of a base64 text; nothing, and `failed` set, for text that is not base64.
QByteArray fromBase64(const QJsonValue &value, bool &failed)
{
    const QString text = textOf(value);
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.size() != text.toLatin1().size()) {
        failed = failed || !text.isEmpty();
        return {};
    }
    return *decoded;
}

// The envelope's `comm` for a login (none: uin 0).
QJsonObject commOf(const SiteLogin &login)
{
    QJsonObject comm{{u"cv"_s, 0}, {u"ct"_s, 24}, {u"format"_s, u"json"_s}, {u"uin"_s, double(login.uin)}};
    if (login.uin != 0)
        comm.insert(u"g_tk"_s, double(login.gTk));
    return comm;
}

// The named request for a song's lyrics and their translation, by mid or numeric id.
QJsonObject lyricRequest(const QString &mid, qint64 id)
{
    QJsonObject param{{u"trans"_s, 1}};
    if (mid.isEmpty())
        param.insert(u"songID"_s, double(id));
    else
        param.insert(u"songMID"_s, mid);
    return QJsonObject{{u"module"_s, u"music.musichallSong.PlayLyricInfo"_s},
                       {u"method"_s, u"GetPlayLyricInfo"_s},
                       {u"param"_s, param}};
}

// The lyrics in a lyrics request's `data`; `error` when they are not base64.
void readLyricData(const QJsonObject &data, QByteArray &lyric, QByteArray &translation, QString &error)
{
    bool failed = false;
    lyric = fromBase64(data.value(u"lyric"_s), failed);
    translation = fromBase64(data.value(u"trans"_s), failed);
    if (failed)
        error = u"歌词不是 base64"_s;
}

} // namespace

QString siteApiSign(QByteArrayView body)
{
    static constexpr int PartA[] = {23, 14, 6, 36, 16, 7, 19};
    static constexpr int PartB[] = {16, 1, 32, 12, 19, 27, 8, 5};
    static constexpr quint8 Mask[] = {89, 39, 179, 150, 218, 82, 58, 252, 177, 52,
                                      186, 123, 120, 64, 242, 133, 143, 161, 121, 179};
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha1);
    const QByteArray hex = digest.toHex().toUpper();
    QByteArray a, b;
    for (int i : PartA)
        a += hex.at(i);
    for (int i : PartB)
        b += hex.at(i);
    QByteArray masked(digest.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < digest.size(); ++i)
        masked[i] = char(quint8(digest.at(i)) ^ Mask[i]);
    QByteArray c = masked.toBase64();
    c.replace('+', "").replace('/', "").replace('=', "");
    return QString::fromLatin1("zzc" + a + c + b).toLower();
}

std::array<QString, ApiQualityCount> qualityFileNames(const QString &mediaMid)
{
    std::array<QString, ApiQualityCount> names;
    for (size_t i = 0; i < QualityFiles.size(); ++i)
        names[i] = QString::fromLatin1(QualityFiles[i].prefix) + mediaMid + QString::fromLatin1(QualityFiles[i].extension);
    return names;
}

SiteLogin siteLoginFromCookie(QStringView cookie)
{
    QString uinText, key;
    for (QStringView pair : cookie.split(u';')) {
        const qsizetype eq = pair.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QStringView name = pair.left(eq).trimmed();
        const QStringView value = pair.sliced(eq + 1).trimmed();
        if ((name == u"uin" || name == u"qqmusic_uin" || name == u"wxuin") && uinText.isEmpty())
            uinText = value.toString();
        else if ((name == u"qqmusic_key" || name == u"qm_keyst") && key.isEmpty())
            key = value.toString();
    }
    // "o0123456789": the letter and the leading zeros are not part of the number.
    if (uinText.startsWith(u'o'))
        uinText.remove(0, 1);
    SiteLogin login;
    bool ok = false;
    const qint64 uin = uinText.toLongLong(&ok);
    if (!ok || uin <= 0)
        return login;
    login.uin = uin;
    quint32 n = 5381;
    for (const QChar c : std::as_const(key))
        n += (n << 5) + c.unicode();
    login.gTk = qint64(n & 0x7fffffffU);
    return login;
}

QByteArray lyricRequestBody(const QString &mid, qint64 id)
{
    QJsonObject envelope;
    envelope.insert(u"comm"_s, commOf({}));
    envelope.insert(LyricRequest, lyricRequest(mid, id));
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

int answerCode(QByteArrayView answer)
{
    const QJsonObject envelope = QJsonDocument::fromJson(answer.toByteArray()).object();
    if (const int code = int(numberOf(envelope.value(u"code"_s))))
        return code;
    for (auto it = envelope.constBegin(); it != envelope.constEnd(); ++it) {
        if (const int code = int(numberOf(it.value().toObject().value(u"code"_s))))
            return code;
    }
    return 0;
}

SiteRefusal siteRefusal(int httpStatus, QByteArrayView answer, bool withLogin)
{
    if (httpStatus == 429 || httpStatus == 503)
        return SiteRefusal::RateLimited;
    if (answer.isEmpty() || answer.size() > MaxApiAnswerBytes)
        return SiteRefusal::None;
    const QJsonObject envelope = QJsonDocument::fromJson(answer.toByteArray()).object();
    const qint64 top = numberOf(envelope.value(u"code"_s));
    if (top == 500001)
        return SiteRefusal::RateLimited;
    QList<qint64> codes{top};
    for (auto it = envelope.constBegin(); it != envelope.constEnd(); ++it)
        codes.append(numberOf(it.value().toObject().value(u"code"_s)));
    if (codes.contains(2001))
        return SiteRefusal::RateLimited;
    if (withLogin && (codes.contains(1000) || codes.contains(104400) || codes.contains(104401)))
        return SiteRefusal::LoginExpired;
    return SiteRefusal::None;
}

int retryAfterSeconds(QByteArrayView value, const QDateTime &now)
{
    const QByteArray text = value.toByteArray().trimmed();
    bool number = false;
    const qint64 seconds = text.toLongLong(&number);
    if (number)
        return int(std::clamp<qint64>(seconds, 0, 24 * 3600));
    // An HTTP date ends in "GMT", which the RFC 2822 reader takes only as an offset.
    QString date = QString::fromLatin1(text);
    if (date.endsWith(u" GMT"_s))
        date = date.chopped(4) + u" +0000"_s;
    const QDateTime when = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!when.isValid())
        return 0;
    return int(std::clamp<qint64>(now.secsTo(when), 0, 24 * 3600));
}

ApiLyrics readLyricAnswer(QByteArrayView answer)
{
    ApiLyrics lyrics;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer.toByteArray(), &parseError);
    const QJsonObject named = document.object().value(LyricRequest).toObject();
    if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
        numberOf(document.object().value(u"code"_s)) != 0 || named.isEmpty() || numberOf(named.value(u"code"_s)) != 0) {
        lyrics.error = u"歌词应答不对"_s;
        return lyrics;
    }
    readLyricData(named.value(u"data"_s).toObject(), lyrics.lyric, lyrics.translation, lyrics.error);
    return lyrics;
}

QString albumCoverAddress(const QString &origin, const QString &albumMid)
{
    return origin + u"/music/photo_new/T002R800x800M000"_s + albumMid + u".jpg"_s;
}

QByteArray songRequestBody(const QString &mid, qint64 id, const QString &guid, const SiteLogin &login)
{
    QJsonObject envelope;
    envelope.insert(u"comm"_s, commOf(login));
    QJsonObject detail{{u"song_type"_s, 0}};
    if (mid.isEmpty())
        detail.insert(u"song_id"_s, double(id));
    else
        detail.insert(u"song_mid"_s, mid);
    envelope.insert(DetailRequest, QJsonObject{{u"module"_s, u"music.pf_song_detail_svr"_s},
                                               {u"method"_s, u"get_song_detail_yqq"_s},
                                               {u"param"_s, detail}});
    if (!mid.isEmpty()) {
        // The media id is not known before the details: the mid twice names the same file.
        QJsonArray files, mids, types;
        for (const QString &name : qualityFileNames(mid + mid)) {
            files.append(name);
            mids.append(mid);
            types.append(0);
        }
        envelope.insert(AddressRequest,
                        QJsonObject{{u"module"_s, u"vkey.GetVkeyServer"_s},
                                    {u"method"_s, u"CgiGetVkey"_s},
                                    {u"param"_s, QJsonObject{{u"guid"_s, guid},
                                                             {u"songmid"_s, mids},
                                                             {u"songtype"_s, types},
                                                             {u"uin"_s, QString::number(login.uin)},
                                                             {u"loginflag"_s, 1},
                                                             {u"platform"_s, u"20"_s},
                                                             {u"filename"_s, files}}}});
        envelope.insert(LyricRequest, lyricRequest(mid, 0));
    }
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

QString withEntitiesDecoded(const QString &text)
{
    if (!text.contains(u'&'))
        return text;
    static const QRegularExpression entity(u"&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|amp|lt|gt|quot|apos|nbsp);"_s);
    QString out;
    qsizetype at = 0;
    QRegularExpressionMatchIterator it = entity.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).sliced(at, m.capturedStart() - at);
        const QString name = m.captured(1);
        QString decoded;
        if (name.startsWith(u'#')) {
            bool ok = false;
            const bool hex = name.size() > 1 && (name.at(1) == u'x' || name.at(1) == u'X');
            const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            // Control characters and what is no character stay as written.
            if (ok && code >= 0x20 && code != 0x7f && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)) {
                const char32_t c = code;
                decoded = QString::fromUcs4(&c, 1);
            }
        } else {
            static const QHash<QString, QString> named = {{u"amp"_s, u"&"_s},  {u"lt"_s, u"<"_s},
                                                          {u"gt"_s, u">"_s},   {u"quot"_s, u"\""_s},
                                                          {u"apos"_s, u"'"_s}, {u"nbsp"_s, u" "_s}};
            decoded = named.value(name);
        }
        out += decoded.isEmpty() ? m.captured(0) : decoded;
        at = m.capturedEnd();
    }
    out += QStringView(text).sliced(at);
    return out;
}

ApiSong readSongAnswer(QByteArrayView answer)
{
    ApiSong song;
    const auto fail = [&song](const QString &why) {
        song.error = why;
        return song;
    };
    if (answer.size() > MaxApiAnswerBytes)
        return fail(u"应答太大"_s);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(answer.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(u"应答不是 JSON"_s);
    const QJsonObject envelope = document.object();
    bool ok = true;
    song.code = int(numberOf(envelope.value(u"code"_s), &ok));
    if (!ok)
        return fail(u"应答的 code 有误"_s);
    if (song.code != 0)
        return fail(u"应答的 code 为 %1"_s.arg(song.code));

    // The details.
    const QJsonObject detail = envelope.value(DetailRequest).toObject();
    if (detail.isEmpty())
        return fail(u"应答缺少歌曲信息"_s);
    const int detailCode = int(numberOf(detail.value(u"code"_s), &ok));
    if (!ok || detailCode != 0) {
        song.code = detailCode;
        return fail(u"歌曲信息的 code 为 %1"_s.arg(detailCode));
    }
    const QJsonObject track = detail.value(u"data"_s).toObject().value(u"track_info"_s).toObject();
    if (track.isEmpty() || !track.value(u"mid"_s).isString())
        return fail(u"应答缺少 track_info"_s);
    song.mid = textOf(track.value(u"mid"_s));
    song.id = numberOf(track.value(u"id"_s), &ok);
    if (!ok)
        return fail(u"歌曲的 id 有误"_s);
    song.title = nameOf(track.value(u"title"_s));
    if (song.title.isEmpty())
        song.title = nameOf(track.value(u"name"_s));
    if (song.title.isEmpty())
        return fail(u"应答缺少歌名"_s);
    QStringList singers;
    for (const QJsonValue &singer : track.value(u"singer"_s).toArray()) {
        const QString name = nameOf(singer.toObject().value(u"name"_s));
        if (!name.isEmpty())
            singers.append(name);
    }
    song.singers = singers.join(u'/');
    const QJsonObject album = track.value(u"album"_s).toObject();
    song.album = nameOf(album.value(u"name"_s));
    song.albumMid = textOf(album.value(u"mid"_s));
    song.track = int(std::clamp<qint64>(numberOf(track.value(u"index_album"_s)), 0, 9999));
    // index_cd counts discs from 0; an answer without it says nothing of discs.
    if (track.contains(u"index_cd"_s))
        song.disc = int(std::clamp<qint64>(numberOf(track.value(u"index_cd"_s)), 0, 98)) + 1;
    song.date = textOf(track.value(u"time_public"_s));
    if (song.date.isEmpty())
        song.date = textOf(album.value(u"time_public"_s));
    // The genre as text is among the details' named facts; track_info's own is a number.
    for (const QJsonValue &fact : detail.value(u"data"_s).toObject().value(u"info"_s).toArray()) {
        const QJsonObject f = fact.toObject();
        if (f.value(u"selected"_s).toString() == u"genre" || f.value(u"title"_s).toString() == u"歌曲流派") {
            song.genre = nameOf(f.value(u"content"_s).toArray().at(0).toObject().value(u"value"_s));
            break;
        }
    }
    song.seconds = int(std::clamp<qint64>(numberOf(track.value(u"interval"_s)), 0, 24 * 3600));
    song.membersOnly = numberOf(track.value(u"pay"_s).toObject().value(u"pay_play"_s)) == 1;
    const QJsonObject file = track.value(u"file"_s).toObject();
    song.mediaMid = textOf(file.value(u"media_mid"_s));
    for (size_t i = 0; i < QualityFiles.size(); ++i)
        song.sizes[i] = std::max<qint64>(0, numberOf(file.value(QString::fromLatin1(QualityFiles[i].sizeField))));

    // The addresses, matched to their quality by file name.
    if (envelope.contains(AddressRequest)) {
        song.addressesAsked = true;
        const QJsonObject addresses = envelope.value(AddressRequest).toObject();
        const int addressCode = int(numberOf(addresses.value(u"code"_s), &ok));
        if (!ok)
            return fail(u"地址应答的 code 有误"_s);
        if (addressCode != 0) {
            song.code = addressCode;
        } else {
            const QJsonObject data = addresses.value(u"data"_s).toObject();
            for (const QJsonValue &host : data.value(u"sip"_s).toArray()) {
                // Only the scheme, host and port of what it names: "HTTP://Host:80/x?y" is
                // "http://host:80".
                const QUrl url(textOf(host), QUrl::StrictMode);
                if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty())
                    continue;
                QUrl origin;
                origin.setScheme(url.scheme());
                origin.setHost(url.host());
                origin.setPort(url.port());
                song.hosts.append(origin.toString());
            }
            for (const QJsonValue &entryValue : data.value(u"midurlinfo"_s).toArray()) {
                const QJsonObject entry = entryValue.toObject();
                const QString name = textOf(entry.value(u"filename"_s));
                const QString path = textOf(entry.value(u"purl"_s));
                if (!isSafePath(path))
                    return fail(u"地址有误: "_s + path.left(200));
                for (size_t i = 0; i < QualityFiles.size(); ++i) {
                    if (name.startsWith(QLatin1StringView(QualityFiles[i].prefix)) &&
                        name.endsWith(QLatin1StringView(QualityFiles[i].extension))) {
                        song.paths[i] = path;
                        song.results[i] = int(numberOf(entry.value(u"result"_s)));
                    }
                }
            }
        }
    }

    // The lyrics, when they came (their failure is no failure of the song).
    const QJsonObject lyric = envelope.value(LyricRequest).toObject();
    if (numberOf(lyric.value(u"code"_s)) == 0)
        readLyricData(lyric.value(u"data"_s).toObject(), song.lyric, song.translation, song.lyricError);
    return song;
}

QStringList streamAddresses(const QString &path, const QStringList &hosts, const QString &fallbackHost,
                            const QString &overrideHost)
{
    if (path.isEmpty())
        return {};
    QStringList chosen = overrideHost.isEmpty() ? hosts : QStringList{overrideHost};
    if (overrideHost.isEmpty() && !fallbackHost.isEmpty())
        chosen.append(fallbackHost);
    QStringList addresses;
    for (QString host : chosen) {
        while (host.endsWith(u'/'))
            host.chop(1);
        const QString address = host + u'/' + path;
        if (!addresses.contains(address))
            addresses.append(address);
    }
    return addresses;
}

QString unavailableReason(int result)
{
    // 104004: the site refused the request itself; anything else (104003 no right, or no
    // code at all, as in 2026) reads as the site's usual words.
    return result == 104004 ? u"服务器拒绝"_s : u"需要会员或暂无版权"_s;
}

} // namespace lyrobin
