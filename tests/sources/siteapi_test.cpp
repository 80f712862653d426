// The site's own API: the sign, the request for one song, and what its answers say, read
// from real saved answers and from the ways an answer can be bad.
#include "sources/siteapi.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// Reads a real saved answer by file name from the test data folder. A file that is missing or not
// a JSON object gives an empty object, following QJsonDocument's rules.
QJsonObject saved(const char *name)
{
    return QJsonDocument::fromJson(
               test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/api/") + QString::fromLatin1(name)))
        .object();
}

// An answer as the site sends it to songRequestBody: the real pieces under our names.
QByteArray envelope(const QJsonObject &song, const QJsonObject &urls = {}, const QJsonObject &lyric = {})
{
    // code and song are always present. urls and lyric are added only when non-empty, so passing
    // nothing builds the details-only shape of a numeric id's first request.
    QJsonObject e{{u"code"_s, 0}, {u"song"_s, song}};
    if (!urls.isEmpty())
        e.insert(u"urls"_s, urls);
    if (!lyric.isEmpty())
        e.insert(u"lyric"_s, lyric);
    return QJsonDocument(e).toJson(QJsonDocument::Compact);
}

TEST(SiteApi, SignsTheBytesItSends)
{
    // Expected values are fixed, so any change in how siteApiSign hashes shows up here. The second
    // input is turned into UTF-8 first, because the sign is taken over the bytes sent, not over
    // the characters.
    EXPECT_EQ(siteApiSign("123"), u"zzcec1b555gzqzg7laztguyjl2bu20r6x1w50c55f60"_s);
    EXPECT_EQ(siteApiSign(u"hello world 中文测试"_s.toUtf8()), u"zzccbdcf94uzqbt2ymvkxoghoxqhluaysuvaqf2a649b2"_s);
    EXPECT_EQ(siteApiSign(R"({"foo":"bar","num":1})"), u"zzcf3ea51dcp3xdwnxisjgufsk0znclehf2t85bc1d3d4"_s);
}

TEST(SiteApi, OneRequestAsksForDetailsAddressesAndLyrics)
{
    // Arguments are the mid, the numeric id (0 when unknown) and the guid. A mid gives all three
    // blocks: song details, addresses and lyric.
    const QJsonObject byMid = QJsonDocument::fromJson(songRequestBody(u"004WVo0X2RJEaj"_s, 0, u"12345"_s)).object();
    EXPECT_EQ(byMid.value(u"song"_s)[u"param"_s][u"song_mid"_s].toString(), u"004WVo0X2RJEaj"_s);
    const QJsonObject urls = byMid.value(u"urls"_s)[u"param"_s].toObject();
    const QJsonArray files = urls.value(u"filename"_s).toArray();
    ASSERT_EQ(files.size(), ApiQualityCount);
    // Each file name joins a prefix for its quality, the mid twice and the extension. Slot 0 is
    // m4a and slot 4 is flac.
    EXPECT_EQ(files.at(0).toString(), u"C400004WVo0X2RJEaj004WVo0X2RJEaj.m4a"_s);
    EXPECT_EQ(files.at(4).toString(), u"F000004WVo0X2RJEaj004WVo0X2RJEaj.flac"_s);
    EXPECT_EQ(urls.value(u"songmid"_s).toArray().size(), ApiQualityCount);
    EXPECT_EQ(urls.value(u"guid"_s).toString(), u"12345"_s);
    EXPECT_EQ(byMid.value(u"lyric"_s)[u"param"_s][u"songMID"_s].toString(), u"004WVo0X2RJEaj"_s);
    // By numeric id, only the details: the addresses need the mid they give.
    const QJsonObject byId = QJsonDocument::fromJson(songRequestBody({}, 13795, u"1"_s)).object();
    EXPECT_EQ(byId.value(u"song"_s)[u"param"_s][u"song_id"_s].toInteger(), 13795);
    EXPECT_FALSE(byId.contains(u"urls"_s));
    EXPECT_FALSE(byId.contains(u"lyric"_s));
    // qualityFileNames builds the same names from any mid. Here slot 1 is the mp3 name for the
    // media mid the paid song's details give below.
    EXPECT_EQ(qualityFileNames(u"002AUqT84YqfGG"_s)[1], u"M500002AUqT84YqfGG.mp3"_s);
}

// A user's own login: the number in the cookie and the token from its session key go into
// every envelope; a cookie without a user is no login.
TEST(SiteApi, ALoginComesFromTheUsersCookie)
{
    // The uin comes from "uin", with its leading 'o' and zeros dropped, or from "qqmusic_uin". A
    // uin that is not digits, empty or absent gives 0. Then gTk matches the no-key case even when
    // a key is present, so a cookie without a user yields no token.
    const struct
    {
        const char16_t *cookie;
        qint64 uin;
        qint64 gTk;
    } cases[] = {
        {u"pgv_pvid=1; uin=o0012345678; qqmusic_key=abc; qm_keyst=abc", 12345678, 193485963},
        {u"qqmusic_uin=77;qm_keyst=Q_H_L_5abcDEF", 77, 1358114193},
        {u"uin=o0012345678", 12345678, 5381}, // no session key
        {u"uin=oabc; qqmusic_key=abc", 0, 5381},
        {u"uin=; qqmusic_key=abc", 0, 5381},
        {u"", 0, 5381},
        {u";;=;uin", 0, 5381},
    };
    for (const auto &c : cases) {
        const SiteLogin login = siteLoginFromCookie(QStringView(c.cookie));
        EXPECT_EQ(login.uin, c.uin) << QString::fromUtf16(c.cookie).toStdString();
        EXPECT_EQ(login.gTk, c.gTk) << QString::fromUtf16(c.cookie).toStdString();
    }
    // Given a login, the envelope's comm carries both its uin and g_tk. Without one, uin is 0 and
    // g_tk is left out altogether.
    const QJsonObject comm = QJsonDocument::fromJson(songRequestBody(u"004WVo0X2RJEaj"_s, 0, u"1"_s, {77, 1358114193}))
                                 .object()
                                 .value(u"comm"_s)
                                 .toObject();
    EXPECT_EQ(comm.value(u"uin"_s).toInteger(), 77);
    EXPECT_EQ(comm.value(u"g_tk"_s).toInteger(), 1358114193);
    const QJsonObject anonymous =
        QJsonDocument::fromJson(songRequestBody(u"004WVo0X2RJEaj"_s, 0, u"1"_s)).object().value(u"comm"_s).toObject();
    EXPECT_EQ(anonymous.value(u"uin"_s).toInteger(), 0);
    EXPECT_FALSE(anonymous.contains(u"g_tk"_s));
}

// Names come with the HTML entities the site writes: decoded once, and only real ones.
TEST(SiteApi, EntitiesInNamesAreDecoded)
{
    // Decoding is a single pass: "&amp;amp;" gives "&amp;", not "&". Unknown names, code point 0,
    // a lone surrogate and a bare '&' are kept as written rather than dropped.
    const struct
    {
        QString in, out;
    } cases[] = {
        {u"Tom &amp; Jerry"_s, u"Tom & Jerry"_s},
        {u"Don&#39;t &quot;Stop&quot;"_s, u"Don't \"Stop\""_s},
        {u"&#x4E2D;&#25991; &lt;Live&gt;"_s, u"中文 <Live>"_s},
        {u"&amp;amp;"_s, u"&amp;"_s},               // once
        {u"R&B &bogus; &#0; &#xD800; &"_s, u"R&B &bogus; &#0; &#xD800; &"_s}, // not characters: as written
        {u"no entities"_s, u"no entities"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(withEntitiesDecoded(c.in), c.out) << qPrintable(c.in);
}

TEST(SiteApi, RealAnswersSayWhatTheSongIs)
{
    // A saved answer that holds several requests; its req_1 serves as the older song's lyric
    // block.
    const QJsonObject multi = saved("multi-2024-07-03-1.json");
    // The details come from req_0 of one saved answer, and the addresses and lyric from two other
    // saved answers, put together as one envelope.
    const ApiSong paid = readSongAnswer(envelope(saved("songdetail-2023-07-28-1.json").value(u"req_0"_s).toObject(),
                                                 saved("vkey-2024-07-03-1.json"), saved("lyric-2024-07-03-1.json")));
    ASSERT_TRUE(paid.error.isEmpty()) << qPrintable(paid.error);
    EXPECT_EQ(paid.mid, u"004WVo0X2RJEaj"_s);
    EXPECT_EQ(paid.id, 13795);
    EXPECT_EQ(paid.mediaMid, u"002AUqT84YqfGG"_s);
    EXPECT_EQ(paid.title, u"Baby对不起"_s);
    EXPECT_EQ(paid.singers, u"CoCo李玟"_s);
    EXPECT_EQ(paid.album, u"Promise"_s);
    EXPECT_EQ(paid.albumMid, u"000NdddH2RnGI5"_s);
    EXPECT_EQ(paid.track, 3);
    EXPECT_EQ(paid.date, u"2001-10-13"_s);
    EXPECT_EQ(paid.genre, u"Pop"_s); // from the details' named facts, not the bare number
    EXPECT_EQ(paid.seconds, 215);
    EXPECT_TRUE(paid.membersOnly);
    // One size per quality in slot order; a zero in the answer stays zero.
    EXPECT_EQ(paid.sizes, (std::array<qint64, ApiQualityCount>{2626210, 3452140, 8630028, 0, 44303391}));
    EXPECT_TRUE(paid.addressesAsked);
    // This saved address answer has a path only for the m4a slot, so every other slot must stay
    // empty.
    EXPECT_TRUE(paid.paths[0].startsWith(u"C4000046u4mc4DcPSK.m4a?guid=7045259520&vkey="_s)) << qPrintable(paid.paths[0]);
    for (int q = 1; q < ApiQualityCount; ++q)
        EXPECT_TRUE(paid.paths[size_t(q)].isEmpty()) << q;
    // Hosts are read in the order the answer lists them. The refusal test below shows that an
    // empty sip list gives no hosts.
    EXPECT_EQ(paid.hosts, QStringList({u"http://ws.stream.qqmusic.qq.com"_s, u"http://isure.stream.qqmusic.qq.com"_s}));
    EXPECT_TRUE(paid.lyric.startsWith("[ti:关忆北]")) << paid.lyric.left(40).constData();
    EXPECT_TRUE(paid.translation.isEmpty());

    const ApiSong older = readSongAnswer(envelope(saved("songdetail-2020-04-01-1.json"), saved("vkey-2022-03-03-1.json"),
                                                  multi.value(u"req_1"_s).toObject()));
    ASSERT_TRUE(older.error.isEmpty()) << qPrintable(older.error);
    EXPECT_EQ(older.title, u"来自天堂的魔鬼"_s);
    EXPECT_EQ(older.singers, u"G.E.M. 邓紫棋"_s);
    EXPECT_EQ(older.album, u"新的心跳"_s);
    EXPECT_EQ(older.track, 4);
    // Disc numbers count from one.
    EXPECT_EQ(older.disc, 1); // index_cd 0
    EXPECT_EQ(older.date, u"2015-11-06"_s);
    EXPECT_FALSE(older.membersOnly);
    EXPECT_EQ(older.sizes[4], 29903656);
    EXPECT_FALSE(older.paths[0].isEmpty());
    EXPECT_FALSE(older.lyric.isEmpty());

    // Details alone (a numeric id's first request).
    const ApiSong detailsOnly = readSongAnswer(envelope(saved("songdetail-2020-04-01-1.json")));
    EXPECT_TRUE(detailsOnly.error.isEmpty());
    // addressesAsked is false only when the answer has no urls block. That tells a details-only
    // answer apart from one whose every address was refused, which has it true.
    EXPECT_FALSE(detailsOnly.addressesAsked);
}

TEST(SiteApi, RefusedAndBadAnswersSayWhy)
{
    const QJsonObject detail = saved("songdetail-2020-04-01-1.json");
    // Edits track_info inside a copy of the saved details. Each nested object is a copy in
    // QJsonObject, so every level must be inserted back to take effect.
    const auto withTrack = [&](const std::function<void(QJsonObject &)> &change) {
        QJsonObject d = detail;
        QJsonObject data = d.value(u"data"_s).toObject();
        QJsonObject track = data.value(u"track_info"_s).toObject();
        change(track);
        data.insert(u"track_info"_s, track);
        d.insert(u"data"_s, data);
        return envelope(d);
    };
    // Puts the given path in place of the purl of the first midurlinfo entry in a real address
    // answer, leaving the details untouched.
    const auto withPath = [&](const QString &path) {
        QJsonObject urls = saved("vkey-2022-03-03-1.json");
        QJsonObject data = urls.value(u"data"_s).toObject();
        QJsonArray entries = data.value(u"midurlinfo"_s).toArray();
        QJsonObject first = entries.at(0).toObject();
        first.insert(u"purl"_s, path);
        entries.replace(0, first);
        data.insert(u"midurlinfo"_s, entries);
        urls.insert(u"data"_s, data);
        return envelope(detail, urls);
    };
    const struct
    {
        const char *name;
        QByteArray answer;
        int code;
        // An empty why means the case checks only that some error is reported, not its words.
        QString why = {}; // the reason, where one is meant
    } cases[] = {
        {"rate limited (no named requests)", test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/api/error-2026-09-08-1.json")), 500001},
        {"risk control on the details", envelope(saved("error-2026-09-27-1.json").value(u"music.search.SearchCgiService"_s).toObject()), 2001},
        {"not json", "<html>502 Bad Gateway</html>", 0, u"应答不是 JSON"_s},
        {"not an object", "[1,2]", 0},
        {"too big", QByteArray(envelope(detail, saved("vkey-2022-03-03-1.json"))).insert(1, "\"pad\":\"" + QByteArray(MaxApiAnswerBytes, 'a') + "\","), 0, u"应答太大"_s},
        {"no details", "{\"code\":0}", 0},
        {"code as words", "{\"code\":\"busy\"}", 0},
        {"no track_info", envelope(QJsonObject{{u"code"_s, 0}, {u"data"_s, QJsonObject{}}}), 0},
        {"no title", withTrack([](QJsonObject &t) { t.remove(u"name"_s); t.remove(u"title"_s); }), 0},
        {"mid of the wrong type", withTrack([](QJsonObject &t) { t.insert(u"mid"_s, 7); }), 0},
        {"id of the wrong type", withTrack([](QJsonObject &t) { t.insert(u"id"_s, QJsonArray{}); }), 0},
        {"absolute address", withPath(u"http://elsewhere.test/x.m4a?vkey=1"_s), 0},
        {"address from the root", withPath(u"/etc/passwd"_s), 0},
        {"address that climbs", withPath(u"a/../../x.m4a"_s), 0},
        {"address that climbs, encoded", withPath(u"%2e%2e/x.m4a"_s), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ApiSong song = readSongAnswer(c.answer);
        // Every case must report an error; the code is compared only where a case names one.
        EXPECT_FALSE(song.error.isEmpty());
        if (!c.why.isEmpty()) {
            EXPECT_EQ(song.error, c.why);
        }
        if (c.code != 0) {
            EXPECT_EQ(song.code, c.code);
        }
    }
}

TEST(SiteApi, AnswersThatRefuseAQualityOrWriteNumbersAsTextAreRead)
{
    // 2026: the address entry stays with an empty path and result 0; the request itself
    // may carry a code of its own. Numbers may come as strings, arrays as null.
    QJsonObject detail = saved("songdetail-2020-04-01-1.json");
    QJsonObject data = detail.value(u"data"_s).toObject();
    QJsonObject track = data.value(u"track_info"_s).toObject();
    // A numeric id sent as text must still be read as the number 97773. A null singer list gives
    // empty singers rather than an error.
    track.insert(u"id"_s, u"97773"_s);
    track.insert(u"singer"_s, QJsonValue::Null);
    data.insert(u"track_info"_s, track);
    detail.insert(u"data"_s, data);
    // A nonzero retcode, an entry with an empty purl and result 0, and an empty sip list. The
    // reading succeeds with no addresses and no hosts, and still marks the addresses as asked.
    const QJsonObject refused{{u"code"_s, 0},
                              {u"data"_s, QJsonObject{{u"retcode"_s, 104009},
                                                      {u"sip"_s, QJsonArray{}},
                                                      {u"midurlinfo"_s, QJsonArray{QJsonObject{
                                                                            {u"filename"_s, u"M500001eSZFW3Ntd8D001eSZFW3Ntd8D.mp3"_s},
                                                                            {u"purl"_s, u""_s},
                                                                            {u"result"_s, 0}}}}}}};
    const ApiSong song = readSongAnswer(envelope(detail, refused));
    ASSERT_TRUE(song.error.isEmpty()) << qPrintable(song.error);
    EXPECT_EQ(song.id, 97773);
    EXPECT_TRUE(song.singers.isEmpty());
    EXPECT_TRUE(song.addressesAsked);
    for (const QString &path : song.paths)
        EXPECT_TRUE(path.isEmpty());
    EXPECT_TRUE(song.hosts.isEmpty());
}

TEST(SiteApi, StreamAddressesTryEachHostThenTheBuiltInOne)
{
    const QString path = u"C400x.m4a?guid=1&vkey=K"_s;
    const QStringList hosts{u"http://ws.stream.qqmusic.qq.com/"_s, u"http://isure.stream.qqmusic.qq.com/"_s};
    // Each host in turn, then the built-in one, are each joined to the path with exactly one
    // slash, whether or not the host ends in one.
    EXPECT_EQ(streamAddresses(path, hosts, u"https://isure.stream.qqmusic.qq.com"_s),
              QStringList({u"http://ws.stream.qqmusic.qq.com/C400x.m4a?guid=1&vkey=K"_s,
                           u"http://isure.stream.qqmusic.qq.com/C400x.m4a?guid=1&vkey=K"_s,
                           u"https://isure.stream.qqmusic.qq.com/C400x.m4a?guid=1&vkey=K"_s}));
    EXPECT_EQ(streamAddresses(path, {}, u"https://isure.stream.qqmusic.qq.com/"_s),
              QStringList{u"https://isure.stream.qqmusic.qq.com/C400x.m4a?guid=1&vkey=K"_s});
    // A fourth argument replaces every host, the built-in one included, giving a single address.
    EXPECT_EQ(streamAddresses(path, hosts, u"https://isure.stream.qqmusic.qq.com"_s, u"http://127.0.0.1:8080"_s),
              QStringList{u"http://127.0.0.1:8080/C400x.m4a?guid=1&vkey=K"_s});
    // Without a path there is nothing to fetch, whatever hosts are known.
    EXPECT_TRUE(streamAddresses({}, hosts, u"https://isure.stream.qqmusic.qq.com"_s).isEmpty());
}

// Which answers mean "not now" rather than "not this song": a login's codes only for a
// request that carried one.
TEST(SiteApi, RefusalsAreToldFromFailures)
{
    // Status 429 or 503 counts as a rate limit, while 500 does not. In a 200 body, a top-level
    // 500001 or a song code 2001 is a rate limit. 104401 in song and a top-level 1000 count as an
    // expired login in requests that carried one. 104400 and 104003, and a body that is not JSON,
    // mean no refusal.
    const struct
    {
        int status;
        QByteArray body;
        bool withLogin;
        SiteRefusal refusal;
    } cases[] = {
        {429, {}, false, SiteRefusal::RateLimited},
        {503, {}, false, SiteRefusal::RateLimited},
        {500, {}, false, SiteRefusal::None},
        {200, R"({"code":500001})", false, SiteRefusal::RateLimited},
        {200, R"({"code":0,"song":{"code":2001}})", false, SiteRefusal::RateLimited},
        {200, R"({"code":0,"song":{"code":104401}})", true, SiteRefusal::LoginExpired},
        {200, R"({"code":1000})", true, SiteRefusal::LoginExpired},
        {200, R"({"code":0,"song":{"code":104400}})", false, SiteRefusal::None},
        {200, R"({"code":0,"song":{"code":104003}})", true, SiteRefusal::None},
        {200, "not json", true, SiteRefusal::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(siteRefusal(c.status, c.body, c.withLogin), c.refusal) << c.status << ' ' << c.body.constData();
    // The saved answer of a limit is one.
    EXPECT_EQ(siteRefusal(200, test::readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/api/error-2026-09-08-1.json")), false),
              SiteRefusal::RateLimited);
}

} // namespace
} // namespace lyrobin
