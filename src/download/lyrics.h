#pragma once

#include "common/lyricsoptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace lyrobin {

// A song's lyrics: as the site gives them (line-timed LRC for most songs, a translation for
// many foreign ones), beside the song as a file of their own and inside its tags.

// The most lyrics taken, in bytes as the site sends them.
inline constexpr qsizetype MaxLyricsBytes = 1024 * 1024;

// Lyrics as the site sent them (already out of their base64), read as UTF-8 text. Anything
// else (more than MaxLyricsBytes, not UTF-8, a zero byte) gives `error`, and no text.
struct SiteLyrics
{
    QString text;
    QString error;
};
SiteLyrics readSiteLyrics(QByteArrayView bytes);

// Whether `text` has a line that starts with a time tag ("[01:02.03]").
bool hasTimeTags(QStringView text);

// `lyric` with each line of `translation` that has text after the line of `lyric` with the
// same time tag (translations the site leaves empty, or writes as "//", are left out). The
// lines keep their order and their tags as they came; untimed lines are not matched.
QString withTranslation(const QString &lyric, const QString &translation);

// The lyrics file of the song saved at `songPath`: same folder and stem, ".lrc" for timed
// lyrics, ".txt" for lyrics without time tags.
QString lyricsFilePath(const QString &songPath, QStringView text);

// `text` in `encoding`, lines ending in "\n". A character GBK cannot hold is written as "?"
// and sets `lossy`.
QByteArray encodeLyrics(QStringView text, LyricsEncoding encoding, bool *lossy = nullptr);

// Writes the lyrics file beside the song at `songPath`. An existing file (or link) of that
// name is kept as it is. Returns why it failed, or empty (also when one was kept: `kept`).
QString writeLyricsFile(const QString &songPath, const QString &text, LyricsEncoding encoding, bool *lossy = nullptr,
                        bool *kept = nullptr);

} // namespace lyrobin
