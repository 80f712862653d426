#pragma once

#include "fixtureserver.h"

#include <array>
#include <memory>
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lyrobin::test {

// A loopback stand-in of the site's JSON API, written from what is known of it: the POST
// gateway `/cgi-bin/musicu.fcg` and the signed one `/cgi-bin/musics.fcg?sign=...`, the
// details, address and lyrics requests, and the media files the addresses name (served by
// the same server, so the server's origin is the stream host).
class SiteApiStandIn final
{
public:
    struct Song
    {
        QString mid;
        qint64 id = 0;
        QString title;
        QStringList singers;
        QString album;
        int track = 0;
        int disc = 0;  // sent as index_cd (from 0) when set
        QString date;
        QString genre; // sent among the details' named facts when set
        std::array<QByteArray, 5> media; // per quality; empty: no address for it
        int result = 0;                  // the address entries' result when there is none
        bool membersOnly = false;
        QByteArray lyric;
        QByteArray translation;
        QString lyricField; // sent as the lyrics field as it is, in place of `lyric` in base64
        QString albumMid;   // "A" and the song's mid when empty
        QByteArray cover;   // the album's cover, served at coverPath(); none when empty
    };

    // A list the API answers for: an album (by mid or id), a playlist, a singer or a top
    // list (by id), with its songs (each also answered as a song).
    struct List
    {
        enum Kind
        {
            Album,
            Playlist,
            Singer,
            TopList
        } kind = Album;
        QString mid;
        qint64 id = 0;
        QString title;
        QString description;
        QString picture; // the playlist's or top list's own picture address
        QString albumArtist; // an album's singer, in its details
        QList<Song> songs;
    };

    explicit SiteApiStandIn(FixtureServer &server);
    ~SiteApiStandIn();

    void addSong(const Song &song);
    // A list added again (same kind and id) takes the place of the one before.
    void addList(const List &list);
    // Every list request is answered with this HTTP status (0: answered as usual).
    void setListFailure(int status);
    int listRequests() const;
    // Every request must come signed (an unsigned one is answered with code 2000).
    void setSignatureRequired(bool on);
    // Every answer carries a field "pad" of `bytes` characters beside what it says (0: none).
    void setAnswerPadding(qint64 bytes);
    // Every list page is answered from the list's first song, whatever offset is asked.
    void setListOffsetIgnored(bool on);
    // The next `times` requests that name the song `asked` are answered for the song `other`.
    void answerWithAnother(const QString &asked, const QString &other, int times);
    // After `after` more song requests, the next `times` are refused with `refusal`: an
    // answer given whole (a status, a body, a Retry-After), counted as requests all the same.
    void refuseSongRequests(int after, int times, const FixtureServer::Answer &refusal);
    // Whether an address answer names the user the request names (yes by default), as the
    // site does for a login it takes; else it answers as for no one.
    void takeLogins(bool taken);
    // The answer's `sip`: the stream hosts it names (none by default).
    void setStreamHosts(const QStringList &hosts);

    QString apiOrigin() const;
    // The path the media of `song` in quality `quality` (1..5) is served at.
    static QString mediaPath(const Song &song, int quality);
    // The path of the album cover of `song` (800 px).
    static QString coverPath(const Song &song);
    static QString albumMidOf(const Song &song);
    int unsignedRequests() const;
    int signedRequests() const;

private:
    struct State;
    FixtureServer &m_server;
    std::shared_ptr<State> m_state;
};

} // namespace lyrobin::test
