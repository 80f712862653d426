#pragma once

#include "common/commonservices.h"
#include "download/resolver.h"
#include "download/songfile.h"
#include "parse/songrows.h"

#include <array>
#include <optional>
#include <QFlags>
#include <QString>
#include <QStringList>

namespace lyrobin {

using SongJobId = quint64;

// What a source of addresses can do. Each answer carries its source's capabilities, and
// what is done with the song later depends on them.
enum class SourceCapability : unsigned
{
    KnowsSizes = 0x1,     // an answer gives each quality's size, or why there is none
    StaleOn404 = 0x2,     // files come and go: an address answered 404 is stale, not wrong
    LowerQualities = 0x4, // the chosen quality may be missing while lower ones are there
    NamesSongs = 0x8,     // an answer names the song's title, singers and album
    GivesLyrics = 0x10,   // an answer brings the song's lyrics
};
Q_DECLARE_FLAGS(SourceCapabilities, SourceCapability)
Q_DECLARE_OPERATORS_FOR_FLAGS(SourceCapabilities)

// Why a source could not ask for a song now, through no fault of the song's.
enum class SourceRefusal
{
    None,
    RateLimited,  // the site limits requests: ask again after a while
    LoginExpired, // the user's login was refused
};

// What the source of a song's addresses said of it beyond the addresses.
struct SourceAnswer
{
    SourceCapabilities capabilities; // of the source that answered
    std::array<qint64, 5> sizes{}; // bytes per quality; 0: none or not known
    QString reason;                // why no quality has an address, in the site's words
    SourceRefusal refusal = SourceRefusal::None;
    int retryAfterS = 0; // a rate limit: how long the site asked to wait (0: it did not say)
    // Per quality, the same file on the site's other stream hosts, tried in turn when one
    // host refuses it.
    std::array<QStringList, 5> mirrors;
    // The song as the site describes it (empty where it said nothing).
    QString title;
    QString singers; // joined with "/"
    QString album;
    int track = 0;
    int disc = 0;       // from 1; 0: not said
    QString date;       // when it was published ("2005-06-26")
    QString genre;
    QString mid;        // the site's ids of the song that answered
    qint64 number = 0;
    // The song's lyrics and their translation as the site gave them (empty: none).
    QString lyric;
    QString translation;
};

inline constexpr QStringView DefaultFileNamePattern = u"{歌名}";

// One song on its way from the Song table to its file. It carries everything the later
// steps need, so no step reads state that another song may have changed meanwhile.
struct SongJob
{
    enum class Answer
    {
        Waiting,    // not read yet
        Read,       // `addresses` holds this song's addresses
        NotAnswered // the resolver gave no answer in time
    };

    SongJobId id = 0;
    QString songId;    // the "OnlyID" cell: what the resolver is asked about
    QString stem;      // the "歌曲" cell through SafeFileName: the file-name stem
    QString pageTitle; // the "歌曲" cell as the page shows it: the title tag
    QString singer;     // the "歌手" cell ("Null" on a single song's page: empty)
    QString album;      // the "专辑" cell, likewise
    QString number;     // the "ID" cell
    QString duration;   // the "时长" cell
    int track = 0;      // an album's song: its place on the album
    CoverPicture cover; // an album's song: the album's cover
    // An album's song, where the album's details said so.
    QString albumArtist;
    int trackCount = 0;
    QString genre;
    int quality = 0;    // 1..5 once chosen
    Answer answer = Answer::Waiting;
    ResolvedLinks addresses; // by quality
    SourceAnswer source;
    QString targetPath; // set with the quality
    QString namePattern = DefaultFileNamePattern.toString(); // what `stem` was made from
    // The folder under the download folder that the pattern puts the song in ("歌手/专辑",
    // '/' between parts, each a clean file name); empty: the download folder itself.
    QString subfolder;
    QString list; // the list of the batch it came in; empty for a single song

    // The address of the chosen quality in this song's answer; empty before both are known.
    QString address() const;
    // What the song's file is tagged with: the site's own details where its API gave them,
    // else the Song table's cells (never the placeholder "Null").
    SongTags tags() const;
};

// The best quality below `job.quality` (FLAC, APE, high MP3, MP3, M4A) that the song's
// answer has an address for; 0 when there is none.
int lowerQualityWithAddress(const SongJob &job);
// The notice for a song saved in `quality` because the chosen one could not be had.
QString lowerQualityNotice(int quality, const QString &title);

// The song of row `row` of the Song table; the title is already sanitised. On an album's
// page (`albumCover` set, possibly empty when the page's cover could not be had) the row's
// number is the track number and the cover is the album's.
// `pattern` names the file: {歌名}, {歌手}, {专辑} and {序号} stand for the row's cells.
SongJob songJobFromRow(const SongRow &row, const CoverPicture *albumCover = nullptr,
                       QStringView pattern = DefaultFileNamePattern, const QString &list = {});

// A song's file-name stem from a pattern: {歌名}, {歌手}, {专辑} and {序号} are replaced by
// their values, the whole then goes through SafeFileName. A field without a value takes
// the separators after it (or, last, before it) along. An empty stem falls back to the
// title alone.
QString fileStemFromPattern(QStringView pattern, const QString &title, const QString &singer,
                            const QString &album, const QString &number, const QString &list = {});

// Where a pattern with folders ("{歌手}/{专辑}/{序号} {歌名}", "{列表}/{歌名}") puts a song: the
// last part names the file as fileStemFromPattern does ({列表} is the list's title), each part
// before it a folder, cleaned the same way. A folder part that comes out empty (or as dots
// alone) takes a word for what is missing ("未知歌手", "未知专辑", "未知列表"), never an
// empty name or "..".
struct SongPlace
{
    QString subfolder; // '/' between parts; empty: none
    QString stem;
};
SongPlace songPlaceFromPattern(QStringView pattern, const QString &title, const QString &singer,
                               const QString &album, const QString &number, const QString &list = {});

// The folder `job` is saved in under the download folder `base`.
QString songFolderOf(const QString &base, const SongJob &job);

// Whether `subfolder` is one songPlaceFromPattern could have made: relative, each part a
// clean file name other than "." and "..".
bool isSafeSubfolder(const QString &subfolder);

// Where a song is saved: `folder`, the title and the extension of quality `quality`
// (no extension for a code outside 1..5).
QString songTargetPath(const QString &folder, const QString &title, int quality);

// Whether the file at `path` is a song worth keeping: a regular file, not empty, whose
// first bytes are audio. (A power cut between a rename and the write-back of its data
// can leave an empty file under a finished name.)
bool isKeptSong(const QString &path);

// A song file of stem `stem` in `folder` under any audio extension (a song may have been
// saved under its real extension); empty when there is none.
QString existingSongFile(const QString &folder, const QString &stem);

// Moves a bad file at `path` aside as "<name>.bad" (or "<name>.bad.2", ...), so the song
// can be downloaded again under its name; false when it cannot be moved.
bool moveAside(const QString &path);

} // namespace lyrobin
