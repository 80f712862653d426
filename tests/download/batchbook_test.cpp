#include "download/batchbook.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

SongBatch batchOf(const QString &title, int toCome)
{
    return SongBatch{title, {}, {}, toCome};
}

QStringList titles(const QList<SongBatch> &batches)
{
    QStringList out;
    for (const SongBatch &b : batches)
        out << b.playlistTitle;
    return out;
}

// The shared end waits for every song still to come and for the list to be idle; it
// comes once, naming each missing file once and none that came back. A batch finishes as
// soon as its own songs have all come and the list is idle, whatever other batches wait.
TEST(BatchBook, TheEndWaitsForSongsToComeAndComesOnce)
{
    BatchBook book;
    const auto back = [](const QString &key) {
        return key != u"back"_s;
    };
    const int a = book.open(batchOf(u"A"_s, 2));
    const int b = book.open(batchOf(u"B"_s, 1));
    EXPECT_EQ(book.songsToCome(), 3);
    EXPECT_TRUE(book.collecting());

    book.arrived(a);
    book.missing(u"bad"_s); // failed before a transfer began
    book.transfersEnded({u"gone"_s, u"back"_s});
    BatchBook::End end = book.takeEnd(true, back);
    EXPECT_FALSE(end.announced); // two songs still to come
    EXPECT_TRUE(end.finished.isEmpty());

    book.arrived(b);
    end = book.takeEnd(true, back);
    EXPECT_FALSE(end.announced);
    EXPECT_EQ(titles(end.finished), QStringList{u"B"_s}); // B's songs have all come

    book.arrived(a);
    book.transfersEnded({u"gone"_s});
    EXPECT_FALSE(book.takeEnd(false, back).announced); // the list still runs
    end = book.takeEnd(true, back);
    EXPECT_TRUE(end.announced);
    EXPECT_EQ(end.missing, (QStringList{u"bad"_s, u"gone"_s}));
    EXPECT_EQ(titles(end.finished), QStringList{u"A"_s});
    EXPECT_FALSE(book.collecting());

    end = book.takeEnd(true, back); // nothing more to end
    EXPECT_FALSE(end.announced);
    EXPECT_TRUE(end.finished.isEmpty());
    book.arrived(a); // a batch that has ended takes no more songs
    EXPECT_EQ(book.songsToCome(), 0);
}

// A batch with nothing to download (every file there) finishes with no end of its own.
TEST(BatchBook, ABatchWithNothingToComeFinishesWithoutAnEnd)
{
    BatchBook book;
    book.open(batchOf(u"all there"_s, 0));
    const BatchBook::End end = book.takeEnd(true, [](const QString &) { return true; });
    EXPECT_FALSE(end.announced);
    EXPECT_EQ(titles(end.finished), QStringList{u"all there"_s});
}

} // namespace
} // namespace lyrobin
