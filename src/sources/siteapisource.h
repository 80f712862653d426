#pragma once

#include "sources/siteapi.h"
#include "download/songfile.h"
#include "download/songsource.h"

#include <functional>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;

namespace lyrobin {

// Whether `a` and `b` have the same scheme, host and port.
bool sameOrigin(const QUrl &a, const QUrl &b);

// POSTs `body` to the site's API at `url` as the site's own pages do (JSON, the site as
// referrer, the user's login cookie when given), with a timeout; an answer larger than
// MaxApiAnswerBytes is cut off (aborted), so no more than that is ever held. A request
// with the login follows a redirect only within its own origin (the login would go
// along); one to another host or scheme fails it.
QNetworkReply *postToSiteApi(QNetworkAccessManager *network, const QUrl &url, const QByteArray &body,
                             const QString &cookie = {});
// Why a reply of postToSiteApi failed, in the error log's words ("应答太大" for one cut off).
QString siteApiFailure(QNetworkReply *reply);

// The site's own API as the source of a song's addresses: one POST asks for the song's
// details, its five qualities' addresses and its lyrics. A request answered with the
// signature code goes once more to the signed gateway; a song known only by its numeric
// id is asked for its details first, then by its mid. Every origin is replaceable.
class SiteApiSource final : public SongSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SiteApiSource)

public:
    using TextSink = std::function<void(const QString &)>;

    struct Origins
    {
        QString api;            // "https://u.y.qq.com"
        QString stream;         // tried after the hosts the answer names
        QString streamOverride; // when set, the only stream host
        QString cover;          // the album covers' picture host; empty: no covers
    };
    // The largest answer taken.
    static constexpr qint64 MaxAnswerBytes = MaxApiAnswerBytes;
    static constexpr qint64 MaxCoverBytes = 4 * 1024 * 1024;

    SiteApiSource(Origins origins, TextSink errorLog = {}, QObject *parent = nullptr);
    ~SiteApiSource() override;

    // The answer comes whole: `earliestReadMs` does not hold it back.
    void resolve(const SongJob &job, int earliestReadMs, Done done) override;
    void cancel() override;
    SourceCapabilities capabilities() const override
    {
        return SourceCapability::KnowsSizes | SourceCapability::StaleOn404 | SourceCapability::LowerQualities |
               SourceCapability::NamesSongs | SourceCapability::GivesLyrics;
    }

    // The cookie of the user's own session on the site, sent with every request to the
    // API (never logged); empty: none.
    void setLoginCookie(const QString &cookie);

    // The mid or numeric id in a song's page link (the Song table's OnlyID cell) or in a
    // bare id; both empty/0 when there is none.
    static std::pair<QString, qint64> songKeyOf(const QString &songId);

private:
    void send(const QByteArray &body, bool sign);
    void handleFinished(QNetworkReply *reply, quint64 submission);
    // `failure` for the error log; `reason` is what the song's row says.
    void finish(const ApiSong &song, const QString &failure, const QString &reason = QStringLiteral("解析失败"));
    // Finishes `song` once its album's cover is known (fetched once per album).
    void finishWithCover(const ApiSong &song);
    // The job asked for, with what the answer says of it.
    SongJob readAnswer(const SongJob &job);

    Origins m_origins;
    TextSink m_errorLog;
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    quint64 m_submission = 0;
    QString m_songId;
    QByteArray m_body;
    bool m_signed = false;
    bool m_sentAgain = false; // the request went out once more after a lost connection
    bool m_byId = false;
    SongJob m_job;
    Done m_done;
    // What the latest request asked for: an answer for another song is asked for again once.
    QString m_askedMid;
    qint64 m_askedId = 0;
    bool m_askedAgain = false;
    QString m_failureReason;
    ApiSong m_answer;
    QString m_failure;
    QString m_cookie;
    SiteLogin m_login;
    QHash<QString, CoverPicture> m_covers; // by album mid; empty: none to be had
    QHash<QString, int> m_asked; // per song: how often asked, so a renewal takes the next stream host
};

// Asks the site's API for songs' lyrics alone (for songs whose addresses came from a
// resolver page): one request at a time, at least `gap` apart.
class LyricsFetcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LyricsFetcher)

public:
    using TextSink = std::function<void(const QString &)>;
    using Done = std::function<void(const QString &lyric, const QString &translation)>;

    LyricsFetcher(QString apiOrigin, TextSink errorLog = {}, QObject *parent = nullptr);
    ~LyricsFetcher() override;

    void setGap(int ms) { m_gapMs = std::max(0, ms); }
    // Asks for the lyrics of the song `songId` (a page link or id); `done` is called, while
    // `context` lives, only when there are lyrics. A failure goes to the error log only.
    void fetch(const QString &songId, QObject *context, Done done);

private:
    struct Pending
    {
        QString songId;
        QPointer<QObject> context;
        Done done;
    };
    void sendNext();

    QString m_apiOrigin;
    TextSink m_errorLog;
    QNetworkAccessManager *m_network;
    QList<Pending> m_waiting;
    QPointer<QNetworkReply> m_reply;
    QTimer *m_gapTimer;
    int m_gapMs = 1000;
};

} // namespace lyrobin
