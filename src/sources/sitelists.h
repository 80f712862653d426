#pragma once

#include "parse/linkclass.h"
#include "parse/pagedata.h"
#include "parse/songrows.h"
#include "sources/siteclient.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class QNetworkAccessManager;

namespace lyrobin {

// Today's links read through the site's own API: a song (by mid or numeric id), an album
// (mid or id), a playlist or play-square list (id), a singer (mid; all songs, 50 a page)
// and a top list (id). The rules are plain functions; SiteListReader sends them.

enum class ApiListKind
{
    Song,
    Album,
    Playlist,
    Singer,
    TopList
};

struct ApiListLink
{
    ApiListKind kind = ApiListKind::Song;
    QString mid;
    qint64 id = 0; // when the link names a number instead of a mid
};

// The kind's name where a subscription keeps it: "song", "album", "playlist", "singer",
// "toplist".
QString apiListKindName(ApiListKind kind);

// The list a current-form link (`/n/ryqq/…`, `/n/ryqq_v2/…`) names; nothing for any other
// link, or one whose id is neither a mid nor a number.
std::optional<ApiListLink> apiListLink(QStringView link);

// Songs asked for per request, and the most a list is read to.
inline constexpr int ListPageSongs = 100;
inline constexpr int SingerPageSongs = 50;
inline constexpr int MaxListSongs = 2000;

// The envelope that asks for `count` songs of `link` from `begin` and, on the first page,
// the list's own details.
QByteArray listRequestBody(const ApiListLink &link, int begin, int count);

// One page of a list's answer.
struct ApiListPage
{
    QString error;       // empty when the answer could be read
    PageListInfo info;   // title, description, cover (on the first page)
    SongColumns columns; // this page's songs, without the spare entry
    qsizetype songs = 0;
    std::optional<qsizetype> total; // the songs the list has, when the answer says
};

// Reads the answer to listRequestBody. Song links are made on `siteOrigin`
// ("/n/ryqq/songDetail/<mid>", or the numeric id where a top list gives no mid); an album's or
// singer's cover is the 800 px picture on `coverOrigin`.
ApiListPage readListAnswer(const ApiListLink &link, QByteArrayView answer, QStringView siteOrigin,
                           QStringView coverOrigin);

// A whole list as read through the API.
struct SiteList
{
    QString error; // empty when it was read
    bool empty = false; // the site answered, with no song: the list holds none (or is gone)
    bool rateLimited = false; // the site limits requests: try later
    PageKind kind = PageKind::None;
    PageListInfo info;
    SongColumns columns; // with the spare entry, as the page scrapers give them
    QStringList notices;
};

// Reads a list page by page (a singer's 50 at a time, with a notice per page for a large
// singer), up to MaxListSongs. One list at a time: a new read gives up the one before.
class SiteListReader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SiteListReader)

public:
    struct Origins
    {
        QString api;   // the site's API
        QString site;  // the origin song links are made on
        QString cover; // the picture host of album and singer covers
    };
    using TextSink = std::function<void(const QString &)>;

    // Requests go through `client` (the caller keeps it), or a client of its own for
    // `origins.api` when none is given.
    SiteListReader(Origins origins, TextSink errorLog = {}, SiteClient *client = nullptr);
    ~SiteListReader() override;

    void read(const ApiListLink &link);
    void stop();
    bool isReading() const { return m_request != 0; }

signals:
    // A line for the Notice log while a long list is read.
    void notice(const QString &text);
    void finished(const lyrobin::SiteList &list);

private:
    void requestPage();
    void handleReply(const SiteClient::Answer &answer);
    void finish(const QString &error);

    Origins m_origins;
    TextSink m_errorLog;
    SiteClient *m_client;
    SiteClient::RequestId m_request = 0;
    ApiListLink m_link;
    SiteList m_list;
    qsizetype m_songs = 0;
    int m_pages = 0;
    QSet<QString> m_seen; // the links of the songs listed so far
};

} // namespace lyrobin
