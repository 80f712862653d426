#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;

namespace lyrobin {

// Fetches and decodes a list's cover picture without blocking the window. An http(s)
// address is fetched; any other text is tried as a local picture file. The result is a
// null image when the picture cannot be fetched or decoded. A new load replaces a load
// still running.
class CoverLoader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CoverLoader)

public:
    static constexpr qint64 MaxPictureBytes = 16 * 1024 * 1024;
    static constexpr int TimeoutMs = 30000;

    explicit CoverLoader(QObject *parent = nullptr);

    void load(const QString &address);

signals:
    void loaded(const QImage &picture);

private:
    void finishReply();

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
};

} // namespace lyrobin
