#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace lyrobin::test {

// What a song file's tags say, read back with TagLib by the file's real container.
struct ReadTags
{
    bool valid = false; // TagLib could open the file
    QString title;
    QString artist;
    QString album;
    int track = 0;
    QByteArray cover;   // the front cover's bytes
    QString coverMime;  // empty where the container does not say
    int coverWidth = 0; // FLAC's picture block only
    int coverHeight = 0;
    int coverDepth = 0;
    QString lyrics;         // the LYRICS property: USLT, Vorbis LYRICS, ©lyr, APE Lyrics
    QString lyricsLanguage; // MP3's USLT frame only
    int lengthMs = 0; // the audio's length as TagLib reads it from the file's headers
    // Every text field under TagLib's common names (ALBUMARTIST, TRACKNUMBER, DATE, GENRE,
    // a TXXX frame's or freeform atom's own name...), its first value.
    QMap<QString, QString> fields;
};

ReadTags readTags(const QString &path);

} // namespace lyrobin::test
