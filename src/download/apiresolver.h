#pragma once

#include "download/siteapi.h"
#include "download/songfile.h"
#include "download/songresolver.h"

#include <functional>
#include <QHash>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;

namespace lyrobin {

// The site's own API as the source of a song's addresses: one POST asks for the song's
// details, its five qualities' addresses and its lyrics. A request answered with the
// signature code goes once more to the signed gateway; a song known only by its numeric
// id is asked for its details first, then by its mid. Every origin is replaceable.
class ApiResolver final : public SongResolver
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiResolver)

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

    ApiResolver(Origins origins, TextSink errorLog = {}, QObject *parent = nullptr);
    ~ApiResolver() override;

    void submit(const SongJob &job) override;
    bool answerReady() const override { return m_ready; }
    void readAnswer(const SongJob &job, std::function<void(const SongJob &)> done) override;
    void stop() override;
    int earliestReadMs(int) const override { return 0; }

    // The cookie of the user's own session on the site, sent with every request to the
    // API (never logged); empty: none.
    void setLoginCookie(const QString &cookie);

    // The mid or numeric id in a song's page link (the Song table's OnlyID cell) or in a
    // bare id; both empty/0 when there is none.
    static std::pair<QString, qint64> songKeyOf(const QString &songId);

private:
    void send(const QByteArray &body, bool sign);
    void handleFinished(QNetworkReply *reply, quint64 submission);
    void finish(const ApiSong &song, const QString &failure);
    // Finishes `song` once its album's cover is known (fetched once per album).
    void finishWithCover(const ApiSong &song);

    Origins m_origins;
    TextSink m_errorLog;
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    quint64 m_submission = 0;
    QString m_songId;
    QByteArray m_body;
    bool m_signed = false;
    bool m_byId = false;
    bool m_ready = false;
    ApiSong m_answer;
    QString m_failure;
    QString m_cookie;
    SiteLogin m_login;
    QHash<QString, CoverPicture> m_covers; // by album mid; empty: none to be had
    QHash<QString, int> m_asked; // per song: how often asked, so a renewal takes the next stream host
};

} // namespace lyrobin
