#pragma once

#include <array>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

class QDateTime;

namespace lyrobin {

// The music site's own JSON API: one endpoint takes an envelope of named requests and
// answers each under its name with a code of its own. What a song needs (details, the
// addresses of its five qualities, lyrics) goes in one envelope. These are the rules as
// plain functions; the requests themselves go out through Qt Network.

// The five qualities of the download dialog, in its order (1 M4A ... 5 FLAC).
inline constexpr int ApiQualityCount = 5;

// The sign of the signed gateway for the exact body bytes that are sent.
QString siteApiSign(QByteArrayView body);

// A request that comes without a valid sign where one is needed is answered with this
// code: it is sent once more, signed.
inline constexpr int SignatureRequiredCode = 2000;

// The first code other than 0 of an answer's envelope or of one of its named requests; 0
// when there is none or the answer cannot be read.
int answerCode(QByteArrayView answer);

// What an answer says about being let in at all.
enum class SiteRefusal
{
    None,
    RateLimited,  // too many requests: HTTP 429 or 503, a top-level code 500001, a named 2001
    LoginExpired, // with a login: a code 1000, 104400 or 104401
};
// The refusal in an answer of HTTP status `httpStatus` with body `answer`; the login codes
// count only for a request sent `withLogin`.
SiteRefusal siteRefusal(int httpStatus, QByteArrayView answer, bool withLogin);
// The seconds a Retry-After value asks for (a number, or an HTTP date after `now`); 0 for
// none or one that cannot be read.
int retryAfterSeconds(QByteArrayView value, const QDateTime &now);

// The file name the address request asks for, per quality, for a song whose media id is
// `mediaMid` (the song's mid twice where the media id is not known yet).
std::array<QString, ApiQualityCount> qualityFileNames(const QString &mediaMid);

// A user's own login on the site, from the cookie of their browser session: the user's
// number and the token the site derives from the session key.
struct SiteLogin
{
    qint64 uin = 0; // 0: no login
    qint64 gTk = 5381;
};
// The login in `cookie` ("uin=o0123456; qqmusic_key=..."); no login when it names no
// user.
SiteLogin siteLoginFromCookie(QStringView cookie);

// The envelope for one song: its details (by `mid`, or by numeric `id` when `mid` is
// empty), and with a known mid the addresses of all five qualities and its lyrics, in one
// request. `guid` is the client's random number.
QByteArray songRequestBody(const QString &mid, qint64 id, const QString &guid, const SiteLogin &login = {});

// The envelope that asks for a song's lyrics alone (by `mid`, or by numeric `id`).
QByteArray lyricRequestBody(const QString &mid, qint64 id);
// The lyrics in the answer to lyricRequestBody (decoded from base64); `error` when the
// answer is not one or the lyrics are not base64.
struct ApiLyrics
{
    QByteArray lyric;
    QByteArray translation;
    QString error;
};
ApiLyrics readLyricAnswer(QByteArrayView answer);

// The address of an album's cover, 800 px square, on the picture host `origin`.
QString albumCoverAddress(const QString &origin, const QString &albumMid);

// What one song's answer says.
struct ApiSong
{
    QString error; // empty when the answer could be read; else why not ("解析失败" cases)
    int code = 0;  // the first non-zero code of the envelope or of a named request

    QString mid;
    qint64 id = 0;
    QString mediaMid;
    QString title;
    QString singers; // joined with "/"
    QString album;
    QString albumMid;
    int track = 0;
    int disc = 0; // from 1; 0: not said
    QString date; // "2005-06-26"
    QString genre; // as text, where the details name it
    int seconds = 0;
    bool membersOnly = false; // pay_play
    std::array<qint64, ApiQualityCount> sizes{}; // bytes per quality, 0: none

    // The address answer, when there was one: each quality's relative path with its
    // query, empty when the site gives none; the site's code for it; the stream hosts it
    // named.
    bool addressesAsked = false;
    std::array<QString, ApiQualityCount> paths;
    std::array<int, ApiQualityCount> results{};
    QStringList hosts;

    // The lyrics as the site sent them (decoded from base64), when it sent any, and why
    // they could not be read where they could not.
    QByteArray lyric;
    QByteArray translation;
    QString lyricError;
};

// `text` with the HTML entities the site writes into names decoded: &amp; &lt; &gt; &quot;
// &apos; &#39; &nbsp; and numeric ones (a code point that is not a character stays as written).
QString withEntitiesDecoded(const QString &text);

// The largest answer read.
inline constexpr qsizetype MaxApiAnswerBytes = 4 * 1024 * 1024;

// Reads the answer to songRequestBody. Anything that is not such an answer (not JSON, a
// code other than 0 on the envelope or on the details, a field missing or of the wrong
// type, a path that is absolute or climbs with "..", more than MaxApiAnswerBytes) gives
// `error`; a quality without an address is an empty path, not an error.
ApiSong readSongAnswer(QByteArrayView answer);

// The addresses to try for a quality's relative `path`, best first: each host the answer
// named, then `fallbackHost`; a given `overrideHost` replaces them all.
QStringList streamAddresses(const QString &path, const QStringList &hosts, const QString &fallbackHost,
                            const QString &overrideHost = {});

// The site's words for a quality it gives no address for, from the entry's `result`.
QString unavailableReason(int result);

} // namespace lyrobin
