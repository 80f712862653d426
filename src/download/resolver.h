#pragma once

#include <array>
#include <QString>
#include <QStringView>

namespace lyrobin {

// One of the five download qualities.
struct Quality
{
    int code;            // DownloadQuality: 1..5
    QStringView caption; // the dialog's option caption
    QStringView blockId; // the id of the resolver answer's pre block
    QStringView extension;
};

inline constexpr std::array<Quality, 5> Qualities = {{
    {1, u" 省流量 M4A", u"m4a", u".m4a"},
    {2, u" 普通音质 MP3", u"mp3_l", u".mp3"},
    {3, u" 高清音质 MP3", u"mp3_h", u".mp3"},
    {4, u" 超清音质 APE", u"ape", u".ape"},
    {5, u" 无损音质 Flac", u"flac", u".flac"},
}};

// The quality with `code`, or nullptr for a code outside 1..5.
const Quality *qualityByCode(int code);

// The media addresses of one resolver answer, by quality code - 1.
using ResolvedLinks = std::array<QString, 5>;

// Cuts the five addresses out of the resolver's answer: the text after the first
// `<pre id="ID">` up to the next "</pre>" (or up to a second marker), with every "amp;"
// removed. A block that is missing gives an empty address.
ResolvedLinks readResolverResult(QStringView markup);

// Removes the characters that cannot stand in a file name: \ / : * ? < > | ", the
// control characters and the marks that turn the direction of text. The stem is cut to at most MaxStemBytes bytes of UTF-8, on a
// character boundary. Stores the result in `text` and returns it.
inline constexpr qsizetype MaxStemBytes = 200;
QString SafeFileName(QString &text);

} // namespace lyrobin
