/*
 * Tests three parts of resolving a song's addresses: cleaning a song name for use as a file name,
 * cutting the five addresses out of the resolver page's HTML, and looking up entries in the
 * quality table by code. The tests cover edge cases such as bidirectional marks, byte limits
 * measured in UTF-8, missing or unterminated blocks, and codes outside the table.
 */
#include "download/resolver.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

TEST(SafeFileName, RemovesWhatCannotStandInAFileName)
{
    // SafeFileName drops path characters, control characters and bidirectional marks, and keeps
    // spaces, dots and brackets. It cuts the name to 200 UTF-8 bytes at a character boundary.
    // Worked cases: 66 × 3-byte '歌' is 198 bytes, and a 67th would make 201. 99 'a' plus two
    // 4-byte emoji is 107 bytes, leaving room for 93 'b'. 198 'a' plus one emoji would be 202
    // bytes, so the emoji is dropped whole rather than split.
    const struct
    {
        QString in, out;
    } cases[] = {
        {u"?晴天"_s, u"晴天"_s},
        {u"\\/:*?<>|\""_s, u""_s}, // only illegal characters: the extension alone remains
        {u"A\"B:C"_s, u"ABC"_s},
        {u"AC/DC"_s, u"ACDC"_s},
        {u"  spaces and dots.. "_s, u"  spaces and dots.. "_s}, // kept as they are
        {u"tab\there\nnew\x7f"_s, u"tabherenew"_s},
        {u"\u202egpm.exe"_s, u"gpm.exe"_s}, // a right-to-left override would turn the name round
        {u"a\u2066b\u200fc\u061cd"_s, u"abcd"_s},
        {u"后来(Live)"_s, u"后来(Live)"_s},
        {u".."_s, u".."_s},
        {QString(300, u'a'), QString(200, u'a')},
        {QString(100, u'歌'), QString(66, u'歌')}, // 3 bytes each: 198 of 200
        {QString(99, u'a') + u"😀😀"_s + QString(200, u'b'), QString(99, u'a') + u"😀😀"_s + QString(93, u'b')},
        {QString(198, u'a') + u"😀"_s, QString(198, u'a')}, // never half a character
    };
    for (const auto &c : cases) {
        QString text = c.in;
        // SafeFileName both edits its argument in place and returns the result, and both are
        // checked here.
        EXPECT_EQ(SafeFileName(text), c.out) << qPrintable(c.in);
        EXPECT_EQ(text, c.out);
        EXPECT_LE(text.toUtf8().size(), MaxStemBytes);
    }
}

TEST(ReadResolverResult, CutsTheFiveBlocks)
{
    // The results are ordered m4a, mp3_l, mp3_h, ape, flac, and "&amp;" is decoded to '&'. A block
    // ends at its closing tag or at the next opening marker, whichever comes first.
    const QString answer = u"<html><body>"
                           u"<pre id=\"m4a\">http://m/a.m4a?vkey=1&amp;guid=2&amp;uin=3</pre>"
                           u"<pre id=\"mp3_l\">http://m/l.mp3</pre>"
                           u"<pre id=\"mp3_h\">first<pre id=\"mp3_h\">second</pre>"
                           u"<pre id=\"flac\">http://m/f.flac</pre>"
                           u"<pre id=\"ape\"></pre>"
                           u"</body></html>"_s;
    const ResolvedLinks links = readResolverResult(answer);
    EXPECT_EQ(links[0], u"http://m/a.m4a?vkey=1&guid=2&uin=3"_s);
    EXPECT_EQ(links[1], u"http://m/l.mp3"_s);
    EXPECT_EQ(links[2], u"first"_s); // only up to the second marker
    EXPECT_EQ(links[3], u""_s);      // an empty block
    EXPECT_EQ(links[4], u"http://m/f.flac"_s);

    // A missing block leaves its address empty.
    const ResolvedLinks partial = readResolverResult(u"<pre id=\"m4a\">x</pre><pre id=\"MP3_L\">y</pre>"_s);
    // The id is matched case-sensitively: "MP3_L" is not found, so its slot stays empty.
    EXPECT_EQ(partial, (ResolvedLinks{u"x"_s, u""_s, u""_s, u""_s, u""_s}));
    // A block that is never closed runs to the end of the text.
    EXPECT_EQ(readResolverResult(u"<pre id=\"flac\">no end"_s)[4], u"no end"_s);
    EXPECT_EQ(readResolverResult(u""_s), ResolvedLinks{});
}

TEST(Qualities, Table)
{
    // Codes 0 and 6 are outside the table and give nullptr. The other code paths index addresses
    // with quality - 1.
    EXPECT_EQ(qualityByCode(0), nullptr);
    EXPECT_EQ(qualityByCode(6), nullptr);
    EXPECT_EQ(qualityByCode(2)->blockId, u"mp3_l");
    EXPECT_EQ(qualityByCode(3)->extension, u".mp3");
    EXPECT_EQ(qualityByCode(5)->caption, u" 无损音质 Flac");
}

} // namespace
} // namespace lyrobin
