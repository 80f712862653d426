#pragma once

#include "common/messageservice.h"
#include "download/songjob.h"

#include <functional>
#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

namespace lyrobin::test {

// Runs the event loop until `done` holds or `timeoutMs` passed; returns `done()`.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000);

// Runs the event loop for `ms` milliseconds.
void spinFor(int ms);

QByteArray readFileBytes(const QString &path);
bool writeFileBytes(const QString &path, const QByteArray &bytes);

struct Message
{
    QString title;
    QString text;
    bool critical = false;
    bool operator==(const Message &) const = default;
};

// Records what would have been shown instead of opening windows.
class RecordingMessageService final : public MessageService
{
public:
    void showMessage(const QString &title, const QString &message) override
    {
        messages.append({title, message, false});
    }
    void showCriticalBox(const QString &title, const QString &message) override
    {
        messages.append({title, message, true});
    }
    QList<Message> messages;
};

// A song whose answer was read and holds `address` in quality 1 (M4A), to be saved as
// its title with ".m4a" in `folder`.
SongJob answeredSong(const QString &title, const QString &address, const QString &folder);

// A plain GET through Qt Network, for checking what a server sends.
struct FetchResult
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QUrl finalUrl;
};
FetchResult fetch(const QUrl &url, int timeoutMs = 10000);

} // namespace lyrobin::test
