/*
 * Reads and writes the tags of downloaded song files with TagLib. Writing is dispatched on the
 * sniffed AudioKind: MP3 gets ID3v2.3 frames in UTF-16, FLAC a Xiph comment and a picture block,
 * M4A iTunes atoms, APE its own items, and OGG and WAV go through TagLib's generic property map;
 * each writer returns an empty string on success or a message for the user. Shared helpers clean
 * the date, genre and track text and list the extra fields by property name, so each writer only
 * maps names to its container. Reading pulls title, artist, album, bitrate and the site's ids;
 * checkTaggedFile confirms a written file still sniffs as its kind and reads back its title.
 */
#include "download/songfile.h"

#include <QFile>
#include <QRegularExpression>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/xiphcomment.h>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

TagLib::String text(const QString &s)
{
    // Converted through UTF-8 so Chinese text keeps every character in TagLib's string.
    return TagLib::String(s.toStdString(), TagLib::String::UTF8);
}

TagLib::ByteVector bytes(const QByteArray &b)
{
    // The size is passed explicitly, so zero bytes inside binary data such as a JPEG are kept.
    return TagLib::ByteVector(b.constData(), uint(b.size()));
}

QByteArray fileName(const QString &path)
{
    // Encoded the way Qt encodes file names for the system, so TagLib opens the same file Qt
    // names.
    return QFile::encodeName(path);
}

// The date as "YYYY-MM-DD" or "YYYY" when it starts with a year the site could mean;
// empty for "", "0000-00-00" and the like.
QString tagDate(const QString &date)
{
    const QString d = date.trimmed();
    bool ok = false;
    // The first four characters must parse as a year from 1000 to 2999; e.g. "0000-00-00" gives 0
    // and is dropped, while "2019" is returned as it is.
    const int year = d.left(4).toInt(&ok);
    if (!ok || d.size() < 4 || year < 1000 || year > 2999)
        return {};
    // A full date needs dashes at positions 4 and 7 and a month and day in range; "2019-05-17
    // 12:00" gives "2019-05-17", while "2019-13-01" falls back to "2019".
    if (d.size() >= 10 && d.at(4) == u'-' && d.at(7) == u'-') {
        const int month = d.mid(5, 2).toInt();
        const int day = d.mid(8, 2).toInt();
        if (month >= 1 && month <= 12 && day >= 1 && day <= 31)
            return d.left(10);
    }
    return d.left(4);
}

// A genre worth writing: text, not a bare number the site counts its genres by.
QString tagGenre(const QString &genre)
{
    const QString g = genre.trimmed();
    bool number = false;
    // Any text that parses as a whole number counts as a code and is dropped, e.g. " 12 " becomes
    // empty while "流行" stays.
    g.toLongLong(&number);
    return number ? QString() : g;
}

// "3/12", "3" or empty.
QString trackText(const SongTags &tags)
{
    if (tags.track <= 0)
        return {};
    // The count is shown only when it is at least the track: track 3 of 12 gives "3/12", while
    // track 3 with a count of 0 or 2 gives "3".
    if (tags.trackCount >= tags.track)
        return u"%1/%2"_s.arg(tags.track).arg(tags.trackCount);
    return QString::number(tags.track);
}

// The fields beyond title, artist, album and track, under their property names (those
// TagLib maps to each container's own: ALBUMARTIST is TPE2, aART, "Album Artist"...).
QList<std::pair<const char *, QString>> extraFields(const SongTags &tags)
{
    QList<std::pair<const char *, QString>> out;
    // Empty values are left out, so only fields with a value reach the writers.
    const auto add = [&out](const char *key, const QString &value) {
        if (!value.isEmpty())
            out.append({key, value});
    };
    add("ALBUMARTIST", tags.albumArtist);
    add("DISCNUMBER", tags.disc > 0 ? QString::number(tags.disc) : QString());
    add("DATE", tagDate(tags.date));
    add("GENRE", tagGenre(tags.genre));
    // The site's ids go under their own keys, the same ones readTaggedSong looks up when a scan
    // reads them back.
    add(SongMidTag, tags.songMid);
    add(SongNumberTag, tags.songNumber > 0 ? QString::number(tags.songNumber) : QString());
    return out;
}

// Sets the fields that every tag kind has; empty fields stay as they are.
void setCommon(TagLib::Tag &tag, const SongTags &tags)
{
    // Each setter is skipped on empty input so what the file already has survives a partly filled
    // SongTags.
    if (!tags.title.isEmpty())
        tag.setTitle(text(tags.title));
    if (!tags.artist.isEmpty())
        tag.setArtist(text(tags.artist));
    if (!tags.album.isEmpty())
        tag.setAlbum(text(tags.album));
    if (tags.track > 0)
        tag.setTrack(uint(tags.track));
}

QString writeMp3(const QString &path, const SongTags &tags)
{
    // The second argument skips reading audio properties, since only tags are changed.
    TagLib::MPEG::File file(fileName(path).constData(), false);
    if (!file.isValid())
        return u"无法读取 MP3 文件"_s;
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(true);
    // Text frames in UTF-16, which ID3v2.3 readers all understand (ID3v1 cannot hold
    // Chinese and is not written).
    const auto setText = [tag](const char *id, const QString &value) {
        if (value.isEmpty())
            return;
        // Existing frames of that id are removed first so the tag ends with exactly one.
        tag->removeFrames(id);
        auto *frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF16);
        frame->setText(text(value));
        tag->addFrame(frame);
    };
    setText("TIT2", tags.title);
    setText("TPE1", tags.artist);
    setText("TALB", tags.album);
    setText("TRCK", trackText(tags));
    setText("TPE2", tags.albumArtist);
    if (tags.disc > 0)
        setText("TPOS", QString::number(tags.disc));
    // Written as TYER (and TDAT) when the tag is saved as ID3v2.3.
    setText("TDRC", tagDate(tags.date));
    setText("TCON", tagGenre(tags.genre));
    const auto setUserText = [tag](const char *description, const QString &value) {
        if (value.isEmpty())
            return;
        // Only the user text frame with this description is replaced; other user text frames stay.
        if (auto *old = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, description))
            tag->removeFrame(old);
        auto *frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF16);
        frame->setDescription(description);
        frame->setText(text(value));
        tag->addFrame(frame);
    };
    setUserText(SongMidTag, tags.songMid);
    setUserText(SongNumberTag, tags.songNumber > 0 ? QString::number(tags.songNumber) : QString());
    if (!tags.cover.isEmpty()) {
        // Every existing picture frame goes, so the file keeps just this front cover.
        tag->removeFrames("APIC");
        auto *picture = new TagLib::ID3v2::AttachedPictureFrame;
        picture->setTextEncoding(TagLib::String::UTF16);
        picture->setMimeType("image/jpeg");
        picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        picture->setPicture(bytes(tags.cover.jpeg));
        tag->addFrame(picture);
    }
    if (!tags.lyrics.isEmpty()) {
        tag->removeFrames("USLT");
        auto *lyrics = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF16);
        // The language is the ISO 639-2 code for Chinese.
        lyrics->setLanguage("zho");
        lyrics->setText(text(tags.lyrics));
        tag->addFrame(lyrics);
    }
    // StripOthers removes any ID3v1 or APE tag, leaving only the ID3v2.3 tag written here.
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3))
        return u"无法保存 MP3 标签"_s;
    return {};
}

void setXiph(TagLib::Ogg::XiphComment &comment, const SongTags &tags)
{
    // TRACKTOTAL follows trackText's rule: written only when the count is at least the track.
    if (tags.track > 0 && tags.trackCount >= tags.track)
        comment.addField("TRACKTOTAL", text(QString::number(tags.trackCount)), true);
    // The true argument replaces any value the field already had instead of adding a second one.
    for (const auto &[key, value] : extraFields(tags))
        comment.addField(key, text(value), true);
    if (!tags.lyrics.isEmpty())
        comment.addField("LYRICS", text(tags.lyrics), true);
}

QString writeFlac(const QString &path, const SongTags &tags)
{
    TagLib::FLAC::File file(fileName(path).constData(), false);
    if (!file.isValid())
        return u"无法读取 FLAC 文件"_s;
    TagLib::Ogg::XiphComment *comment = file.xiphComment(true);
    setCommon(*comment, tags);
    setXiph(*comment, tags);
    if (!tags.cover.isEmpty()) {
        // removePictures drops every picture block, not only front covers, before the new cover is
        // added.
        file.removePictures();
        auto *picture = new TagLib::FLAC::Picture;
        picture->setType(TagLib::FLAC::Picture::FrontCover);
        picture->setMimeType("image/jpeg");
        picture->setWidth(tags.cover.width);
        picture->setHeight(tags.cover.height);
        picture->setColorDepth(tags.cover.depth);
        picture->setData(bytes(tags.cover.jpeg));
        file.addPicture(picture);
    }
    if (!file.save())
        return u"无法保存 FLAC 标签"_s;
    return {};
}

QString writeM4a(const QString &path, const SongTags &tags)
{
    TagLib::MP4::File file(fileName(path).constData(), false);
    if (!file.isValid())
        return u"无法读取 M4A 文件"_s;
    TagLib::MP4::Tag *tag = file.tag();
    setCommon(*tag, tags); // the track number is the trkn atom
    // trkn holds track and total together; a total below the track is written as 0, and disk below
    // always gets a total of 0.
    if (tags.track > 0)
        tag->setItem("trkn", TagLib::MP4::Item(tags.track, tags.trackCount >= tags.track ? tags.trackCount : 0));
    if (tags.disc > 0)
        tag->setItem("disk", TagLib::MP4::Item(tags.disc, 0));
    for (const auto &[key, value] : extraFields(tags)) {
        // Album artist, date and genre go to their standard atoms; the disc number is skipped
        // because disk was set above; any other key, the site's ids here, becomes a freeform
        // iTunes atom under the name readTaggedSong looks for.
        const QByteArray name = qstrcmp(key, "ALBUMARTIST") == 0 ? QByteArray("aART")
                                : qstrcmp(key, "DATE") == 0      ? QByteArray("\251day")
                                : qstrcmp(key, "GENRE") == 0     ? QByteArray("\251gen")
                                : qstrcmp(key, "DISCNUMBER") == 0
                                    ? QByteArray()
                                    : "----:com.apple.iTunes:" + QByteArray(key);
        if (!name.isEmpty())
            tag->setItem(name.constData(), TagLib::MP4::Item(TagLib::StringList(text(value))));
    }
    if (!tags.lyrics.isEmpty())
        tag->setItem("\251lyr", TagLib::MP4::Item(TagLib::StringList(text(tags.lyrics))));
    if (!tags.cover.isEmpty()) {
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, bytes(tags.cover.jpeg)));
        // covr is replaced whole, so earlier covers go.
        tag->setItem("covr", TagLib::MP4::Item(covers));
    }
    if (!file.save())
        return u"无法保存 M4A 标签"_s;
    return {};
}

QString writeApe(const QString &path, const SongTags &tags)
{
    TagLib::APE::File file(fileName(path).constData(), false);
    if (!file.isValid())
        return u"无法读取 APE 文件"_s;
    TagLib::APE::Tag *tag = file.APETag(true);
    // Empty values leave the item as it was; setItem replaces an item with the same key.
    const auto setText = [tag](const char *key, const QString &value) {
        if (!value.isEmpty())
            tag->setItem(key, TagLib::APE::Item(key, text(value)));
    };
    setText("Title", tags.title);
    setText("Artist", tags.artist);
    setText("Album", tags.album);
    setText("Track", trackText(tags));
    for (const auto &[key, value] : extraFields(tags)) {
        // Property names are mapped to APE item keys; the site's id keys pass through unchanged.
        const char *name = qstrcmp(key, "ALBUMARTIST") == 0 ? "Album Artist"
                           : qstrcmp(key, "DISCNUMBER") == 0 ? "Disc"
                           : qstrcmp(key, "DATE") == 0       ? "Year"
                           : qstrcmp(key, "GENRE") == 0      ? "Genre"
                                                             : key;
        setText(name, value);
    }
    setText("Lyrics", tags.lyrics);
    if (!tags.cover.isEmpty()) {
        // A binary item: a file name, a zero byte, then the picture.
        TagLib::ByteVector value("cover.jpg");
        value.append(char(0));
        value.append(bytes(tags.cover.jpeg));
        tag->setItem("Cover Art (Front)", TagLib::APE::Item("Cover Art (Front)", value, true));
    }
    if (!file.save())
        return u"无法保存 APE 标签"_s;
    return {};
}

QString writeOther(const QString &path, const SongTags &tags)
{
    // FileRef picks the format from the file; this path serves OGG and WAV.
    TagLib::FileRef file(fileName(path).constData(), false);
    if (file.isNull() || !file.tag())
        return u"无法读取文件"_s;
    setCommon(*file.tag(), tags);
    // The map is read, changed and set back whole, so keys not touched here keep their values.
    TagLib::PropertyMap properties = file.file()->properties();
    const QString track = trackText(tags);
    if (!track.isEmpty())
        properties.replace("TRACKNUMBER", TagLib::StringList(text(track)));
    for (const auto &[key, value] : extraFields(tags))
        properties.replace(key, TagLib::StringList(text(value)));
    if (!tags.lyrics.isEmpty())
        properties.replace("LYRICS", TagLib::StringList(text(tags.lyrics)));
    file.file()->setProperties(properties);
    if (!file.save())
        return u"无法保存标签"_s;
    return {};
}

} // namespace

TaggedSong readTaggedSong(const QString &path)
{
    TaggedSong song;
    // Audio properties are read in the fast mode, which is enough for the bitrate a scan grades
    // MP3 by.
    const TagLib::FileRef file(fileName(path).constData(), true, TagLib::AudioProperties::Fast);
    if (file.isNull() || !file.file())
        return song;
    if (const TagLib::Tag *tag = file.tag()) {
        // to8Bit(true) gives UTF-8, which fromStdString decodes back to the same text.
        song.title = QString::fromStdString(tag->title().to8Bit(true));
        song.artist = QString::fromStdString(tag->artist().to8Bit(true));
        song.album = QString::fromStdString(tag->album().to8Bit(true));
    }
    if (const TagLib::AudioProperties *audio = file.audioProperties())
        song.bitrateKbps = audio->bitrate();
    TagLib::PropertyMap properties = file.file()->properties();
    // An MP4 file's freeform atoms are not among its properties.
    if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file.file()); mp4 && mp4->tag()) {
        for (const char *key : {SongMidTag, SongNumberTag}) {
            const TagLib::String name = TagLib::String("----:com.apple.iTunes:") + key;
            if (mp4->tag()->contains(name))
                properties.replace(key, mp4->tag()->item(name).toStringList());
        }
    }
    const auto value = [&properties](const char *key) {
        const auto it = properties.find(key);
        // A missing or empty field gives an empty string; only a field's first value is used,
        // trimmed.
        if (it == properties.end() || it->second.isEmpty())
            return QString();
        return QString::fromStdString(it->second.front().to8Bit(true)).trimmed();
    };
    song.mid = value(SongMidTag);
    // A mid that is not 1 to 32 ASCII letters or digits is cleared, so a stray tag is not taken
    // for a site id.
    static const QRegularExpression midForm(u"^[0-9A-Za-z]{1,32}$"_s);
    if (!midForm.match(song.mid).hasMatch())
        song.mid.clear();
    bool ok = false;
    const qint64 number = value(SongNumberTag).toLongLong(&ok);
    // A number that does not parse or is not positive becomes 0, which the scan treats as no
    // number.
    song.number = ok && number > 0 ? number : 0;
    return song;
}

std::pair<QString, qint64> songIdInFile(const QString &path)
{
    const TaggedSong song = readTaggedSong(path);
    return {song.mid, song.number};
}

QString checkTaggedFile(const QString &path, AudioKind kind, const SongTags &tags)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"无法读取文件"_s;
    // The content is sniffed again, so a write that left the file no longer of its kind is
    // reported.
    if (sniffAudioFile(file) != kind)
        return u"不再是 "_s + audioKindName(kind);
    // An M4A also gets the structure check of checkMp4File.
    if (kind == AudioKind::M4a) {
        if (const QString error = checkMp4File(file); !error.isEmpty())
            return error;
    }
    // Closed before TagLib opens the file by name.
    file.close();
    const TagLib::FileRef read(fileName(path).constData(), false);
    if (read.isNull() || !read.tag())
        return u"无法读回标签"_s;
    // Only the title is compared, and only when one was written; a SongTags with no title passes
    // as soon as the tag can be read.
    if (!tags.title.isEmpty() && read.tag()->title() != text(tags.title))
        return u"读回的标签不符"_s;
    return {};
}

QString writeSongTags(const QString &path, AudioKind kind, const SongTags &tags)
{
    switch (kind) {
    case AudioKind::Mp3:
        return writeMp3(path, tags);
    case AudioKind::Flac:
        return writeFlac(path, tags);
    case AudioKind::M4a:
        return writeM4a(path, tags);
    case AudioKind::Ape:
        return writeApe(path, tags);
    case AudioKind::Ogg:
    case AudioKind::Wav:
        return writeOther(path, tags);
    // Unknown, like any kind not listed, reaches the message after the switch.
    case AudioKind::Unknown:
        break;
    }
    return u"不是音频文件"_s;
}

} // namespace lyrobin
