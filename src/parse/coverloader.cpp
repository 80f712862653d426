/*
 * Loads a cover picture over http(s) or from a local file and reports it through loaded(), with a
 * null image on any failure. load() first cuts a running reply loose: it disconnects the reply
 * from this object before aborting it, so that reply's finished never reaches finishReply.
 * finishReply takes the reply out of m_reply, decodes the body only when there was no error and
 * the status is below 400, and schedules the reply's deletion.
 */
#include "parse/coverloader.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace lyrobin {

CoverLoader::CoverLoader(QObject *parent) : QObject(parent), m_network(new QNetworkAccessManager(this)) {}

void CoverLoader::load(const QString &address)
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    const QUrl url(address, QUrl::StrictMode);
    const bool fetchable =
        url.isValid() && (url.scheme() == u"http"_s || url.scheme() == u"https"_s) && !url.host().isEmpty();
    if (!fetchable) {
        // Not an address the network can reach: the text may name a local picture file.
        const QFileInfo file(address);
        QImage picture;
        if (file.isFile() && file.size() <= MaxPictureBytes)
            picture.load(address);
        // Emitted from the event loop, so loaded() always arrives after load() returns, as it does
        // for a fetch. A missing, unreadable or oversized file gives a null image.
        QTimer::singleShot(0, this, [this, picture] { emit loaded(picture); });
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(20);
    request.setTransferTimeout(TimeoutMs);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // Aborts when the bytes received or the announced total pass the limit; total is -1 when
        // unknown. The abort finishes the reply with an error, so finishReply emits a null image.
        if (received > MaxPictureBytes || total > MaxPictureBytes)
            m_reply->abort();
    });
    connect(m_reply, &QNetworkReply::finished, this, &CoverLoader::finishReply);
}

void CoverLoader::finishReply()
{
    // m_reply is cleared first so a later load() does not abort a reply that has already finished.
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    QImage picture;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status < 400)
        picture.loadFromData(reply->readAll());
    emit loaded(picture);
}

} // namespace lyrobin
