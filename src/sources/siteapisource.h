#pragma once

#include "sources/siteapi.h"
#include "sources/siteclient.h"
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

// The site's own API as the source of a song's addresses: one POST asks for the song's
// details, its five qualities' addresses and its lyrics (through the site client, which
// signs, sends again and carries the login). A song known only by its numeric id is asked
// for its details first, then by its mid. Every origin is replaceable.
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

    // Requests go through `client` (the caller keeps it), or a client of its own for
    // `origins.api` when none is given.
    SiteApiSource(Origins origins, TextSink errorLog = {}, SiteClient *client = nullptr);
    ~SiteApiSource() override;

    // The answer comes whole: `earliestReadMs` does not hold it back.
    void resolve(const SongJob &job, int earliestReadMs, Done done) override;
    void cancel() override;
    SourceCapabilities capabilities() const override
    {
        return SourceCapability::KnowsSizes | SourceCapability::StaleOn404 | SourceCapability::LowerQualities |
               SourceCapability::NamesSongs | SourceCapability::GivesLyrics;
    }

    // The cookie of the user's own session on the site, for its client (never logged).
    void setLoginCookie(const QString &cookie);

    // The mid or numeric id in a song's page link (the Song table's OnlyID cell) or in a
    // bare id; both empty/0 when there is none.
    static std::pair<QString, qint64> songKeyOf(const QString &songId);

private:
    void send(const QByteArray &body);
    void handleAnswer(const SiteClient::Answer &answer);
    // `failure` for the error log; `reason` is what the song's row says.
    void finish(const ApiSong &song, const QString &failure, const QString &reason = QStringLiteral("解析失败"));
    // Finishes `song` once its album's cover is known (fetched once per album).
    void finishWithCover(const ApiSong &song);
    // The job asked for, with what the answer says of it.
    SongJob readAnswer(const SongJob &job);

    Origins m_origins;
    TextSink m_errorLog;
    SiteClient *m_client;
    SiteClient::RequestId m_request = 0;
    QPointer<QNetworkReply> m_reply; // the album cover's
    quint64 m_submission = 0;
    QString m_songId;
    QByteArray m_body;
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
    SourceRefusal m_refusal = SourceRefusal::None;
    int m_retryAfterS = 0;
    QHash<QString, CoverPicture> m_covers; // by album mid; empty: none to be had
    QHash<QString, int> m_asked; // per song: how often asked, so a renewal takes the next stream host
};

// Asks the site's API for songs' lyrics alone (for songs whose source brings none), through
// the site client: one request at a time, at least `gap` apart.
class LyricsFetcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LyricsFetcher)

public:
    using TextSink = std::function<void(const QString &)>;
    using Done = std::function<void(const QString &lyric, const QString &translation)>;

    // `client` stays the caller's.
    LyricsFetcher(SiteClient *client, TextSink errorLog = {}, QObject *parent = nullptr);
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

    SiteClient *m_client;
    TextSink m_errorLog;
    QList<Pending> m_waiting;
    bool m_asking = false;
    QTimer *m_gapTimer;
    int m_gapMs = 1000;
};

} // namespace lyrobin
