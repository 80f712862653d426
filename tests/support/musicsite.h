#pragma once

#include "download/resolver.h"
#include "download/songjob.h"
#include "fixtureserver.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lyrobin::test {

// The loopback server playing the music site (a playlist of three songs), the link
// resolver (a page with "mid" and "sub" whose answers carry the five pre blocks, with
// entities between query parameters) and the media server.
class MusicSite final
{
public:
    explicit MusicSite(FixtureServer &server);

    static const QStringList SongIds;
    static const QByteArray ResolverForm;

    // Song `song` of the playlist as a double-click makes it: title, singer "歌手<song>" and
    // the song's page link.
    static SongJob songJob(int song);
    QString playlistLink() const;
    QString resolverAddress() const;
    static QString answerPath(int song);
    static QString mediaPath(int song, const Quality &quality);
    static QByteArray media(int song, const Quality &quality);
    QByteArray answer(int song) const;

private:
    FixtureServer &m_server;
};

} // namespace lyrobin::test
