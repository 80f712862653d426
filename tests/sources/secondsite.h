#pragma once

// A second music site as a source of addresses, known to the tests alone.

#include "download/songsource.h"
#include "sources/registry.h"

#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;

namespace lyrobin::test {

// Asks `<origin>/second/<song id>.json` for a song and takes
// {"title", "singer", "album", "files": {"mp3_l": address, ...}} (the five qualities by
// their block ids). It names songs, and its files come and go.
class SecondSiteSource final : public SongSource
{
public:
    explicit SecondSiteSource(QString origin);

    void resolve(const SongJob &job, int earliestReadMs, Done done) override;
    void cancel() override;
    SourceCapabilities capabilities() const override
    {
        return SourceCapability::NamesSongs | SourceCapability::StaleOn404;
    }

    static QString answerPath(const QString &songId);

private:
    QString m_origin;
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
};

// Its entry: "second", made with the API's origin.
SourceEntry secondSiteEntry();

} // namespace lyrobin::test
