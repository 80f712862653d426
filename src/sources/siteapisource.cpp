#include "sources/siteapisource.h"

#include "download/lyrics.h"
#include "parse/linkclass.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace lyrobin {

SiteApiSource::SiteApiSource(Origins origins, TextSink errorLog, SiteClient *client)
    : m_origins(std::move(origins)), m_errorLog(std::move(errorLog)),
      m_client(client ? client : new SiteClient(m_origins.api, this))
{}

SiteApiSource::~SiteApiSource() = default;

std::pair<QString, qint64> SiteApiSource::songKeyOf(const QString &songId)
{
    return songKeyOfLink(songId);
}

void SiteApiSource::setLoginCookie(const QString &cookie)
{
    m_client->setLoginCookie(cookie);
}

void SiteApiSource::resolve(const SongJob &job, int, Done done)
{
    cancel();
    m_job = job;
    m_done = std::move(done);
    m_answer = ApiSong();
    m_failure.clear();
    m_refusal = SourceRefusal::None;
    m_retryAfterS = 0;
    m_songId = job.songId;
    const auto [mid, id] = songKeyOf(job.songId);
    if (mid.isEmpty() && id == 0) {
        finish({}, u"无法识别歌曲: "_s + job.songId);
        return;
    }
    m_byId = mid.isEmpty();
    m_askedMid = mid;
    m_askedId = id;
    m_askedAgain = false;
    const QString guid = QString::number(QRandomGenerator::global()->bounded(1000000000, 2000000000));
    send(songRequestBody(mid, id, guid, m_client->login()));
}

void SiteApiSource::send(const QByteArray &body)
{
    m_body = body;
    m_request = m_client->post(body, this, [this](const SiteClient::Answer &answer) { handleAnswer(answer); });
}

void SiteApiSource::handleAnswer(const SiteClient::Answer &answer)
{
    m_request = 0;
    // The site would not answer now: the song is not at fault, and is asked again later.
    if (answer.refusal != SiteRefusal::None) {
        const bool limited = answer.refusal == SiteRefusal::RateLimited;
        m_refusal = limited ? SourceRefusal::RateLimited : SourceRefusal::LoginExpired;
        m_retryAfterS = answer.retryAfterS;
        finish({}, limited ? u"站点限流"_s : u"登录已过期"_s);
        return;
    }
    if (!answer.failure.isEmpty()) {
        finish({}, answer.failure);
        return;
    }
    const ApiSong song = readSongAnswer(answer.body);
    if (!song.error.isEmpty()) {
        finish(song, song.error);
        return;
    }
    const bool asked = m_byId ? song.id == m_askedId : song.mid == m_askedMid;
    if (!asked) {
        // Another song's answer: asked once more, and never taken for this one.
        const QString why = u"应答与歌曲不符 (%1)"_s.arg(m_byId ? QString::number(song.id) : song.mid);
        if (!m_askedAgain) {
            m_askedAgain = true;
            if (m_errorLog)
                m_errorLog(u"站点接口应答与歌曲不符，再问一次: "_s + m_songId);
            send(m_body);
            return;
        }
        finish({}, why, u"应答与歌曲不符"_s);
        return;
    }
    if (m_byId) {
        // The details named the mid: now the addresses and lyrics.
        m_byId = false;
        m_askedMid = song.mid;
        m_askedAgain = false;
        send(songRequestBody(song.mid, 0, QString::number(QRandomGenerator::global()->bounded(1000000000, 2000000000)),
                             m_client->login()));
        return;
    }
    finishWithCover(song);
}

void SiteApiSource::finishWithCover(const ApiSong &song)
{
    static const QRegularExpression albumMid(u"^[0-9A-Za-z]{1,32}$"_s);
    if (m_origins.cover.isEmpty() || !albumMid.match(song.albumMid).hasMatch() || m_covers.contains(song.albumMid)) {
        finish(song, {});
        return;
    }
    QNetworkRequest request{QUrl(albumCoverAddress(m_origins.cover, song.albumMid))};
    request.setRawHeader("Referer", "https://y.qq.com/");
    request.setTransferTimeout(15000);
    QNetworkReply *reply = m_client->network()->get(request);
    reply->setReadBufferSize(MaxCoverBytes + 1);
    m_reply = reply;
    const quint64 submission = m_submission;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > MaxCoverBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, submission, song] {
        reply->deleteLater();
        if (submission != m_submission || reply != m_reply)
            return;
        m_reply = nullptr;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        CoverPicture cover;
        if (reply->error() == QNetworkReply::NoError && status < 400)
            cover = coverFromJpeg(reply->read(MaxCoverBytes + 1));
        // Asked once per album and run, even when there is none to be had.
        m_covers.insert(song.albumMid, cover);
        if (cover.isEmpty() && m_errorLog)
            m_errorLog(u"专辑封面无法读取: "_s + reply->url().toString());
        finish(song, {});
    });
}

void SiteApiSource::finish(const ApiSong &song, const QString &failure, const QString &reason)
{
    m_answer = song;
    m_failure = failure;
    m_failureReason = reason;
    if (!failure.isEmpty() && m_errorLog)
        m_errorLog(u"站点接口解析失败: "_s + m_songId + u": "_s + failure);
    if (!m_done)
        return;
    const SongJob read = readAnswer(m_job);
    // Last: the next song may go out from within.
    std::exchange(m_done, {})(read);
}

SongJob SiteApiSource::readAnswer(const SongJob &job)
{
    SongJob read = job;
    read.addresses = {};
    read.source = SourceAnswer();
    read.source.refusal = m_refusal;
    read.source.retryAfterS = m_retryAfterS;
    if (!m_failure.isEmpty()) {
        read.source.reason = m_failureReason;
        return read;
    }
    const ApiSong &song = m_answer;
    // A renewal of the same song takes the next stream host first.
    const int turn = m_asked[song.mid]++;
    bool any = false;
    for (int q = 0; q < ApiQualityCount; ++q) {
        const QStringList addresses =
            streamAddresses(song.paths[size_t(q)], song.hosts, m_origins.stream, m_origins.streamOverride);
        if (!addresses.isEmpty()) {
            const qsizetype first = turn % addresses.size();
            read.addresses[size_t(q)] = addresses.at(first);
            for (qsizetype i = 1; i < addresses.size(); ++i)
                read.source.mirrors[size_t(q)].append(addresses.at((first + i) % addresses.size()));
            any = true;
        }
    }
    read.source.sizes = song.sizes;
    read.source.title = song.title;
    read.source.singers = song.singers;
    read.source.album = song.album;
    read.source.track = song.track;
    read.source.disc = song.disc;
    read.source.date = song.date;
    read.source.genre = song.genre;
    read.source.mid = song.mid;
    read.source.number = song.id;
    // Lyrics that cannot be read are left out; the song is saved all the same.
    QString lyricError = song.lyricError;
    for (auto [bytes, into] : {std::pair(&song.lyric, &read.source.lyric), std::pair(&song.translation, &read.source.translation)}) {
        const SiteLyrics lyrics = readSiteLyrics(*bytes);
        *into = lyrics.text;
        if (lyricError.isEmpty())
            lyricError = lyrics.error;
    }
    if (!lyricError.isEmpty()) {
        read.source.lyric.clear();
        read.source.translation.clear();
        if (m_errorLog)
            m_errorLog(u"歌词无法读取: "_s + job.songId + u": "_s + lyricError);
    }
    if (read.cover.isEmpty())
        read.cover = m_covers.value(song.albumMid);
    if (!any) {
        int result = 0;
        for (int r : song.results)
            result = result != 0 ? result : r;
        read.source.reason = unavailableReason(result);
    }
    return read;
}

LyricsFetcher::LyricsFetcher(SiteClient *client, TextSink errorLog, QObject *parent)
    : QObject(parent), m_client(client), m_errorLog(std::move(errorLog)), m_gapTimer(new QTimer(this))
{
    m_gapTimer->setSingleShot(true);
    connect(m_gapTimer, &QTimer::timeout, this, &LyricsFetcher::sendNext);
}

LyricsFetcher::~LyricsFetcher() = default;

void LyricsFetcher::fetch(const QString &songId, QObject *context, Done done)
{
    m_waiting.append({songId, context, std::move(done)});
    sendNext();
}

void LyricsFetcher::sendNext()
{
    if (m_asking || m_gapTimer->isActive() || m_waiting.isEmpty())
        return;
    const Pending pending = m_waiting.takeFirst();
    const auto [mid, id] = SiteApiSource::songKeyOf(pending.songId);
    if (mid.isEmpty() && id == 0) {
        sendNext();
        return;
    }
    m_asking = true;
    m_client->post(lyricRequestBody(mid, id), this, [this, pending](const SiteClient::Answer &reply) {
        m_asking = false;
        m_gapTimer->start(m_gapMs);
        QString error;
        QString lyric, translation;
        if (!reply.failure.isEmpty()) {
            error = reply.failure;
        } else {
            const ApiLyrics answer = readLyricAnswer(reply.body);
            error = answer.error;
            const SiteLyrics read = readSiteLyrics(answer.lyric);
            const SiteLyrics readTranslation = readSiteLyrics(answer.translation);
            if (error.isEmpty())
                error = read.error.isEmpty() ? readTranslation.error : read.error;
            lyric = read.text;
            translation = readTranslation.text;
        }
        if (!error.isEmpty()) {
            if (m_errorLog)
                m_errorLog(u"歌词无法读取: "_s + pending.songId + u": "_s + error);
        } else if (pending.context && !lyric.trimmed().isEmpty()) {
            pending.done(lyric, translation);
        }
    });
}

void SiteApiSource::cancel()
{
    ++m_submission;
    m_done = {};
    m_client->cancel(std::exchange(m_request, 0));
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->abort();
    }
}

} // namespace lyrobin
