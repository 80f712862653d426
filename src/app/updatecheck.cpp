/*
 * Fetches the update page without blocking and compares the version in its title with the
 * program's own. UpdateCheck::start creates an HttpGetBytes, whose single finished signal carries
 * either the page bytes or, on failure, two zero bytes. evaluate then parses the title and stores
 * the address for newVersionAddress. It shows either a new-version message or the failure box.
 */
#include "app/updatecheck.h"

#include "parse/splitpiece.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

QString &storedNewVersionAddress()
{
    // This function-local static is made on first use and is shared by the getter and the setter.
    static QString address;
    return address;
}

} // namespace

QString newVersionAddress()
{
    return storedNewVersionAddress();
}

void setNewVersionAddress(const QString &address)
{
    storedNewVersionAddress() = address;
}

std::optional<QString> updatePageTitle(const QString &text)
{
    const std::optional<QStringView> afterTag = splitPiece(text, u"<title>", 1);
    if (!afterTag)
        return std::nullopt;
    const std::optional<QStringView> title = splitPiece(*afterTag, u"</title>", 0);
    if (!title)
        return std::nullopt;
    return title->toString();
}

std::optional<UpdateTitle> splitUpdateTitle(const QString &title)
{
    const std::optional<QStringView> version = splitPiece(title, u"---", 0);
    if (!version)
        return std::nullopt;
    UpdateTitle parts{version->toString(), std::nullopt};
    if (const std::optional<QStringView> address = splitPiece(title, u"---", 1))
        parts.address = address->toString();
    return parts;
}

QString BytesToText(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// The piece size is at least 1024 bytes; for example, 500 becomes 1024. The request goes out at
// once and the deadline starts with it, so the timeout covers the whole transfer.
HttpGetBytes::HttpGetBytes(const QUrl &address, int pieceSize, int timeoutMs, QObject *parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_deadline(new QTimer(this)),
      m_pieceSize(pieceSize == 2048 ? 2048 : std::max(pieceSize, 1024))
{
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(UserAgent));
    // Cache use is switched off in both directions, and the no-cache headers ask proxies as well,
    // so each check sees the current page.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpGetBytes::readPieces);
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        // Bytes still buffered are read first. If that already ended the fetch, finish returns at
        // once.
        readPieces();
        // An HTTP error status still brings its page; only a failed transfer fails.
        const bool answered = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        finish(m_reply->error() != QNetworkReply::NoError && !answered);
    });
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] { finish(true); });
    m_deadline->start(timeoutMs);
}

HttpGetBytes::~HttpGetBytes()
{
    if (m_reply) {
        // Disconnecting first keeps the abort from calling back into this object while it is being
        // destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void HttpGetBytes::readPieces()
{
    if (m_done)
        return;
    while (m_reply->bytesAvailable() > 0) {
        const QByteArray piece = m_reply->read(m_pieceSize);
        if (piece.isEmpty())
            break;
        m_bytes.append(piece);
        // The limit is checked after each piece, so up to one piece beyond the maximum is read
        // before the fetch fails.
        if (m_bytes.size() > MaxBytes) {
            finish(true);
            return;
        }
    }
}

void HttpGetBytes::finish(bool failed)
{
    if (m_done)
        return;
    // m_done makes the data, finish and timeout paths report only once.
    m_done = true;
    m_deadline->stop();
    m_reply->disconnect(this);
    if (failed)
        m_reply->abort();
    emit finished(failed ? QByteArray(2, '\0') : m_bytes);
}

UpdateCheck::UpdateCheck(MessageService &messages, QString ownVersion, QObject *parent)
    : QObject(parent), m_messages(messages), m_ownVersion(std::move(ownVersion))
{}

void UpdateCheck::start(const QUrl &address, int timeoutMs)
{
    auto *fetch = new HttpGetBytes(address, 2048, timeoutMs, this);
    connect(fetch, &HttpGetBytes::finished, this, [this, fetch](const QByteArray &bytes) {
        // deleteLater is used because the fetch is still inside its finished emission here.
        fetch->deleteLater();
        evaluate(bytes);
        emit done();
    });
}

void UpdateCheck::evaluate(const QByteArray &bytes)
{
    const std::optional<QString> title = updatePageTitle(BytesToText(bytes));
    const std::optional<UpdateTitle> parts = title ? splitUpdateTitle(*title) : std::nullopt;
    // The two zero bytes of a failed fetch hold no title, so a failed fetch also ends here with
    // the failure box.
    if (!parts || !parts->address) {
        m_messages.showCriticalBox(u"系统提示"_s, u"获取服务器版本号失败..."_s);
        return;
    }
    // The address is kept even when the versions match.
    setNewVersionAddress(*parts->address);
    if (parts->version != m_ownVersion)
        m_messages.showMessage(u"系统提示"_s,
                               u"发现新版本["_s + parts->version + u"]，需要更新请在关于软件里查看!"_s);
}

bool UpdateCheck::startIfWanted(const QString &updatePage, bool wanted)
{
    if (updatePage.isEmpty() || !wanted)
        return false;
    start(QUrl(updatePage));
    return true;
}

} // namespace lyrobin
