/*
 * Reads a song file's tags back through TagLib so tests can check what was written. readTags first
 * sniffs the file's real container, then opens it with the matching TagLib file class for the
 * common fields, the front cover and, for MP3, the lyrics language. A second, generic FileRef then
 * supplies the length and the flat property map, from which the lyrics are taken. A file that
 * cannot be opened gives a default ReadTags with valid false.
 */
#include "tagreader.h"

#include "download/songfile.h"

#include <QFile>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/xiphcomment.h>

namespace lyrobin::test {

namespace {

// Converts through UTF-8 (to8Bit(true)), so text outside Latin-1 survives the trip into QString.
QString qs(const TagLib::String &s)
{
    return QString::fromStdString(s.to8Bit(true));
}

QByteArray qb(const TagLib::ByteVector &b)
{
    return QByteArray(b.data(), qsizetype(b.size()));
}

// Uses only the base TagLib::Tag interface, which every container's tag class shares.
void readCommon(const TagLib::Tag &tag, ReadTags &out)
{
    out.title = qs(tag.title());
    out.artist = qs(tag.artist());
    out.album = qs(tag.album());
    out.track = int(tag.track());
}

} // namespace

ReadTags readTags(const QString &path)
{
    ReadTags out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // The kind comes from the file's content, not its extension, so a misnamed file is read by its
    // real container; the Qt handle is closed before TagLib opens the path itself.
    const AudioKind kind = sniffAudioFile(file);
    file.close();
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case AudioKind::Mp3: {
        TagLib::MPEG::File f(name.constData());
        out.valid = f.isValid();
        if (TagLib::ID3v2::Tag *tag = f.ID3v2Tag()) {
            readCommon(*tag, out);
            // Only the first APIC frame is looked at; if it is not a front cover, no cover is
            // reported even when a later frame is one.
            const auto frames = tag->frameList("APIC");
            if (!frames.isEmpty()) {
                const auto *picture = static_cast<TagLib::ID3v2::AttachedPictureFrame *>(frames.front());
                if (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) {
                    out.cover = qb(picture->picture());
                    out.coverMime = qs(picture->mimeType());
                }
            }
            const auto lyrics = tag->frameList("USLT");
            if (!lyrics.isEmpty()) {
                const auto *frame = static_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame *>(lyrics.front());
                // Only the three-byte language code is kept here; the lyric text itself comes from
                // the property map below.
                out.lyricsLanguage = QString::fromLatin1(qb(frame->language()));
            }
        }
        break;
    }
    case AudioKind::Flac: {
        TagLib::FLAC::File f(name.constData());
        out.valid = f.isValid();
        if (f.hasXiphComment())
            readCommon(*f.xiphComment(), out);
        // Every front-cover picture overwrites the one before, so with several the last wins;
        // other picture types are skipped.
        for (TagLib::FLAC::Picture *picture : f.pictureList()) {
            if (picture->type() != TagLib::FLAC::Picture::FrontCover)
                continue;
            out.cover = qb(picture->data());
            out.coverMime = qs(picture->mimeType());
            out.coverWidth = picture->width();
            out.coverHeight = picture->height();
            out.coverDepth = picture->colorDepth();
        }
        break;
    }
    case AudioKind::M4a: {
        TagLib::MP4::File f(name.constData());
        out.valid = f.isValid();
        if (f.tag()) {
            readCommon(*f.tag(), out);
            if (f.tag()->contains("covr")) {
                const auto covers = f.tag()->item("covr").toCoverArtList();
                if (!covers.isEmpty()) {
                    out.cover = qb(covers.front().data());
                    // Only JPEG art gets a MIME type; other formats leave coverMime empty.
                    if (covers.front().format() == TagLib::MP4::CoverArt::JPEG)
                        out.coverMime = QStringLiteral("image/jpeg");
                }
            }
        }
        break;
    }
    case AudioKind::Ape: {
        TagLib::APE::File f(name.constData());
        out.valid = f.isValid();
        if (TagLib::APE::Tag *tag = f.APETag()) {
            readCommon(*tag, out);
            const auto items = tag->itemListMap();
            const auto it = items.find("COVER ART (FRONT)");
            if (it != items.end()) {
                // A file name, a zero byte, then the picture.
                const QByteArray value = qb(it->second.binaryData());
                // For "c.jpg\0" and then the image, indexOf gives 5, so the cover starts at byte
                // 6; with no zero byte indexOf gives -1 and mid(0) keeps the whole value.
                out.cover = value.mid(value.indexOf('\0') + 1);
            }
        }
        break;
    }
    // Ogg and WAV go through the generic FileRef: common fields only, never a cover.
    case AudioKind::Ogg:
    case AudioKind::Wav: {
        TagLib::FileRef f(name.constData());
        out.valid = !f.isNull();
        if (f.tag())
            readCommon(*f.tag(), out);
        break;
    }
    case AudioKind::Unknown:
        break;
    }
    // Opened again for every kind, Unknown included, with an accurate read of the audio
    // properties; lengthMs stays 0 when TagLib cannot identify the file.
    const TagLib::FileRef ref(name.constData(), true, TagLib::AudioProperties::Accurate);
    if (!ref.isNull() && ref.audioProperties())
        out.lengthMs = ref.audioProperties()->lengthInMilliseconds();
    if (!ref.isNull()) {
        const TagLib::PropertyMap properties = ref.file()->properties();
        // Keys with no values are skipped and only the first value of each key is kept.
        for (const auto &[key, values] : properties) {
            if (!values.isEmpty())
                out.fields.insert(qs(key), qs(values.front()));
        }
        out.lyrics = out.fields.value(QStringLiteral("LYRICS"));
    }
    return out;
}

} // namespace lyrobin::test
