/*
 * Fetches a song's addresses and names as JSON from the origin plus answerPath, with one request
 * in flight at a time. resolve cancels the previous request and remembers the new reply, and only
 * that reply's answer reaches done. The files object gives one address for each quality, looked up
 * by block id.
 */
#include "secondsite.h"

#include "sources/siteapisource.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace Qt::StringLiterals;

namespace lyrobin::test {

SecondSiteSource::SecondSiteSource(QString origin)
    : m_origin(std::move(origin)), m_network(new QNetworkAccessManager(this))
{}

QString SecondSiteSource::answerPath(const QString &songId)
{
    return u"/second/"_s + SiteApiSource::songKeyOf(songId).first + u".json"_s;
}

void SecondSiteSource::resolve(const SongJob &job, int, Done done)
{
    cancel();
    QNetworkReply *reply = m_network->get(QNetworkRequest(QUrl(m_origin + answerPath(job.songId))));
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, job, done] {
        reply->deleteLater();
        if (reply != m_reply)
            return;
        const QJsonObject song = QJsonDocument::fromJson(reply->readAll()).object();
        SongJob read = job;
        // Reset first, so a quality the files object lacks stays empty; quality code 1 fills slot
        // 0.
        read.addresses = {};
        for (const Quality &q : Qualities)
            read.addresses[size_t(q.code - 1)] = song.value(u"files"_s).toObject().value(q.blockId.toString()).toString();
        read.source.title = song.value(u"title"_s).toString();
        read.source.singers = song.value(u"singer"_s).toString();
        read.source.album = song.value(u"album"_s).toString();
        done(read);
    });
}

void SecondSiteSource::cancel()
{
    if (QNetworkReply *reply = m_reply) {
        // Cleared before the abort, so the aborted reply's finished handler sees it is no longer
        // current and never calls done.
        m_reply = nullptr;
        reply->abort();
    }
}

SourceEntry secondSiteEntry()
{
    return {u"second"_s, u"第二站点"_s, {},
            [](const SourceContext &c) { return std::make_unique<SecondSiteSource>(c.origins.api); }};
}

} // namespace lyrobin::test
