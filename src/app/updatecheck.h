#pragma once

#include "common/messageservice.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace lyrobin {

// The address of the new version's page that the last update check found; empty until
// then. The About window's "查看新版本" opens it.
QString newVersionAddress();
void setNewVersionAddress(const QString &address);

// The update page's title: the text after the first "<title>" up to the next "</title>"
// (or the end). Nothing when the text has no "<title>" (the tags match case-sensitively).
std::optional<QString> updatePageTitle(const QString &text);

// A title "version---address[---...]": the version is the text before the first "---",
// the address the text up to the second one. A title without "---" has no address.
struct UpdateTitle
{
    QString version;
    std::optional<QString> address;
};
std::optional<UpdateTitle> splitUpdateTitle(const QString &title);

// The page's bytes as text (UTF-8).
QString BytesToText(const QByteArray &bytes);

// Fetches a page's bytes without blocking: the body exactly as received whatever the
// HTTP status, never from a cache, with the user agent of the update check. A transfer
// that fails (no connection, an unreachable host, no answer within `timeoutMs`) gives two
// zero bytes. Reports once through `finished`.
class HttpGetBytes final : public QObject
{
    Q_OBJECT

public:
    static constexpr char UserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)";
    // A page larger than this is no update page: the fetch fails.
    static constexpr qint64 MaxBytes = 4 << 20;

    // `pieceSize`: the most bytes taken from the connection at a time (below 1024 counts
    // as 1024).
    HttpGetBytes(const QUrl &address, int pieceSize, int timeoutMs, QObject *parent = nullptr);
    ~HttpGetBytes() override;

signals:
    void finished(const QByteArray &bytes);

private:
    void readPieces();
    void finish(bool failed);

    QNetworkAccessManager *m_manager;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_deadline;
    qint64 m_pieceSize;
    QByteArray m_bytes;
    bool m_done = false;
};

// The update check of the last start-up step: fetches the update page, announces a
// version other than the program's own and keeps the new version's address. A failed
// check shows the failure box. The window stays responsive meanwhile; a check that takes
// longer than its bound counts as failed.
class UpdateCheck final : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 15000;

    UpdateCheck(MessageService &messages, QString ownVersion, QObject *parent = nullptr);

    // CheckForUpdate: starts the check of `address`.
    void start(const QUrl &address, int timeoutMs = DefaultTimeoutMs);
    // The start-up's check: none at all (no request, no box) without an update page or
    // when the user switched it off. Returns whether it started.
    bool startIfWanted(const QString &updatePage, bool wanted);

signals:
    // The check has ended (after its message or failure box).
    void done();

private:
    void evaluate(const QByteArray &bytes);

    MessageService &m_messages;
    QString m_ownVersion;
};

} // namespace lyrobin
