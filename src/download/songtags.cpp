#include "download/songfile.h"

#include <QFile>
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
    return TagLib::String(s.toStdString(), TagLib::String::UTF8);
}

TagLib::ByteVector bytes(const QByteArray &b)
{
    return TagLib::ByteVector(b.constData(), uint(b.size()));
}

QByteArray fileName(const QString &path)
{
    return QFile::encodeName(path);
}

// Sets the fields that every tag kind has; empty fields stay as they are.
void setCommon(TagLib::Tag &tag, const SongTags &tags)
{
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
    TagLib::MPEG::File file(fileName(path).constData(), false);
    if (!file.isValid())
        return u"无法读取 MP3 文件"_s;
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(true);
    // Text frames in UTF-16, which ID3v2.3 readers all understand (ID3v1 cannot hold
    // Chinese and is not written).
    const auto setText = [tag](const char *id, const QString &value) {
        if (value.isEmpty())
            return;
        tag->removeFrames(id);
        auto *frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF16);
        frame->setText(text(value));
        tag->addFrame(frame);
    };
    setText("TIT2", tags.title);
    setText("TPE1", tags.artist);
    setText("TALB", tags.album);
    if (tags.track > 0)
        setText("TRCK", QString::number(tags.track));
    if (!tags.cover.isEmpty()) {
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
        lyrics->setLanguage("zho");
        lyrics->setText(text(tags.lyrics));
        tag->addFrame(lyrics);
    }
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3))
        return u"无法保存 MP3 标签"_s;
    return {};
}

QString writeFlac(const QString &path, const SongTags &tags)
{
    TagLib::FLAC::File file(fileName(path).constData(), false);
    if (!file.isValid())
        return u"无法读取 FLAC 文件"_s;
    setCommon(*file.xiphComment(true), tags);
    if (!tags.lyrics.isEmpty())
        file.xiphComment(true)->addField("LYRICS", text(tags.lyrics), true);
    if (!tags.cover.isEmpty()) {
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
    if (!tags.lyrics.isEmpty())
        tag->setItem("\251lyr", TagLib::MP4::Item(TagLib::StringList(text(tags.lyrics))));
    if (!tags.cover.isEmpty()) {
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, bytes(tags.cover.jpeg)));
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
    const auto setText = [tag](const char *key, const QString &value) {
        if (!value.isEmpty())
            tag->setItem(key, TagLib::APE::Item(key, text(value)));
    };
    setText("Title", tags.title);
    setText("Artist", tags.artist);
    setText("Album", tags.album);
    if (tags.track > 0)
        setText("Track", QString::number(tags.track));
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
    TagLib::FileRef file(fileName(path).constData(), false);
    if (file.isNull() || !file.tag())
        return u"无法读取文件"_s;
    setCommon(*file.tag(), tags);
    if (!tags.lyrics.isEmpty()) {
        TagLib::PropertyMap properties = file.file()->properties();
        properties.replace("LYRICS", TagLib::StringList(text(tags.lyrics)));
        file.file()->setProperties(properties);
    }
    if (!file.save())
        return u"无法保存标签"_s;
    return {};
}

} // namespace

QString checkTaggedFile(const QString &path, AudioKind kind, const SongTags &tags)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"无法读取文件"_s;
    if (sniffAudioFile(file) != kind)
        return u"不再是 "_s + audioKindName(kind);
    if (kind == AudioKind::M4a) {
        if (const QString error = checkMp4File(file); !error.isEmpty())
            return error;
    }
    file.close();
    const TagLib::FileRef read(fileName(path).constData(), false);
    if (read.isNull() || !read.tag())
        return u"无法读回标签"_s;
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
    case AudioKind::Unknown:
        break;
    }
    return u"不是音频文件"_s;
}

} // namespace lyrobin
