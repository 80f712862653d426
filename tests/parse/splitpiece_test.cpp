/*
 * Runs a table of cases through splitPiece, which returns piece k of a text cut at each delimiter,
 * or nothing when there is no such piece. Every case is cross-checked against splitPieces, which
 * returns all the pieces at once. Two further tests check that n delimiters give n+1 pieces while
 * empty text gives none, and that a long text is cut in one pass.
 */
#include "parse/splitpiece.h"

#include <gtest/gtest.h>
#include <optional>
#include <QString>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// One row of the table; name serves both as the generated test's name and as its printed form.
struct SplitCase
{
    const char *name;
    QString text;
    QString delimiter;
    qsizetype k;
    std::optional<QString> expected; // nothing: the call fails
};

// Found by GoogleTest through argument-dependent lookup, so a failing case is reported by its name
// rather than as a byte dump.
void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class SplitPieceTest : public testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitPieceTest, GivesPieceOrFails)
{
    const SplitCase &c = GetParam();
    const std::optional<QStringView> piece = splitPiece(c.text, c.delimiter, c.k);
    ASSERT_EQ(piece.has_value(), c.expected.has_value());
    if (piece) {
        EXPECT_EQ(piece->toString(), *c.expected);
    }

    // splitPiece and splitPieces agree on every case.
    const QList<QStringView> all = splitPieces(c.text, c.delimiter);
    // A found piece must equal index k of the full list. When there is no piece and k is
    // non-negative, the list must have at most k pieces, so index k is out of range. For example,
    // "a,b" with k=5 gives 2 pieces, and 2 ≤ 5. Empty text with k=0 gives 0 pieces, and 0 ≤ 0. A
    // negative k is skipped, since comparing a size with it proves nothing.
    if (c.expected) {
        EXPECT_EQ(all.at(c.k).toString(), *c.expected);
    } else if (c.k >= 0) {
        EXPECT_LE(all.size(), c.k);
    }
}

// The cases pin matching rules. "aaaa" cut at "aa" matches at 0 and 2 and gives three empty
// pieces. "aaaaa" gives "", "", "a". "/yqq/" does not match "/YQQ/", so that text stays one piece.
// The lambda makes each case's name its test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitPieceTest,
    testing::Values(SplitCase{"EmptyTextHasNoPiece0", u""_s, u","_s, 0, std::nullopt},
                    SplitCase{"NoDelimiterIsWholeText", u"abc"_s, u","_s, 0, u"abc"_s},
                    SplitCase{"NoDelimiterHasNoPiece1", u"abc"_s, u","_s, 1, std::nullopt},
                    SplitCase{"DelimiterAtStartGivesEmptyPiece0", u",a,b"_s, u","_s, 0, u""_s},
                    SplitCase{"DelimiterAtStartPiece1", u",a,b"_s, u","_s, 1, u"a"_s},
                    SplitCase{"DelimiterAtEndGivesEmptyLastPiece", u"a,b,"_s, u","_s, 2, u""_s},
                    SplitCase{"DelimiterAtEndNoFurtherPiece", u"a,b,"_s, u","_s, 3, std::nullopt},
                    SplitCase{"AdjacentDelimitersGiveEmptyPiece", u"a,,b"_s, u","_s, 1, u""_s},
                    SplitCase{"AdjacentDelimitersKeepOrder", u"a,,b"_s, u","_s, 2, u"b"_s},
                    SplitCase{"KBeyondCount", u"a,b"_s, u","_s, 5, std::nullopt},
                    SplitCase{"NegativeK", u"a,b"_s, u","_s, -1, std::nullopt},
                    SplitCase{"OnlyDelimiter", u","_s, u","_s, 1, u""_s},
                    SplitCase{"MultiCharacterDelimiter", u"x<a title=\"T\">y"_s, u"<a title=\""_s, 1,
                              u"T\">y"_s},
                    SplitCase{"MultiCharacterNoOverlap", u"aaaa"_s, u"aa"_s, 2, u""_s},
                    SplitCase{"MultiCharacterNoOverlapCount", u"aaaaa"_s, u"aa"_s, 2, u"a"_s},
                    SplitCase{"PartialDelimiterDoesNotMatch", u"a<spanb"_s, u"<span>"_s, 0, u"a<spanb"_s},
                    SplitCase{"CaseSensitive", u"a/YQQ/b"_s, u"/yqq/"_s, 1, std::nullopt},
                    SplitCase{"CjkText", u"晴天——七里香——稻香"_s, u"——"_s, 1, u"七里香"_s},
                    SplitCase{"CjkDelimiterAtEnd", u"歌曲歌手"_s, u"歌手"_s, 1, u""_s},
                    SplitCase{"EmptyDelimiterIsOnePiece", u"abc"_s, u""_s, 0, u"abc"_s},
                    SplitCase{"EmptyDelimiterHasNoPiece1", u"abc"_s, u""_s, 1, std::nullopt}),
    [](const testing::TestParamInfo<SplitCase> &info) { return std::string(info.param.name); });

TEST(SplitPieces, CountsOccurrencesAsPiecesMinusOne)
{
    const QString text = u"<li>1<li>2<li>3"_s;
    // Three "<li>" give four pieces, the first one empty because the text starts with the
    // delimiter.
    EXPECT_EQ(splitPieces(text, u"<li>"_s).size(), 4);
    // Empty text gives no piece at all, not one empty piece, as in EmptyTextHasNoPiece0.
    EXPECT_TRUE(splitPieces(u""_s, u"<li>"_s).isEmpty());
}

TEST(SplitPieces, LongTextIsCutInOnePass)
{
    // 200,000 pieces: a quadratic cut would take minutes here.
    QString text;
    for (int i = 0; i < 200000; ++i)
        text += u"<x>"_s + QString::number(i);
    const QList<QStringView> pieces = splitPieces(text, u"<x>"_s);
    // 200,000 delimiters give 200,001 pieces. Piece 0 is empty, so the first number is piece 1.
    ASSERT_EQ(pieces.size(), 200001);
    EXPECT_EQ(pieces.at(1), u"0"_s);
    EXPECT_EQ(pieces.last(), u"199999"_s);
}

} // namespace
} // namespace lyrobin
