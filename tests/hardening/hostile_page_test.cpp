// A page whose titles, singers, albums and description hold markup, scripts, entities,
// control characters, 10,000-character values and right-to-left marks, through the main
// window: everything is shown as plain text and the window stays usable.
#include "common/commonservices.h"
#include "sources/downloadengine.h"
#include "fixtureserver.h"
#include "parse/songtablemodel.h"
#include "testutil.h"
#include "ui/mainwindow.h"
#include "widgets/picturebutton.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace lyrobin {
namespace {

// The cover image points at a local file and its alt text holds escaped markup. The description
// mixes real and escaped tags, a script and control bytes. The first song has a 10,000-character
// title, a singer holding escaped markup and an album with a control byte. The second song's title
// and link are script addresses.
QByteArray hostilePage()
{
    const QByteArray longTitle(10000, 'L');
    return "<html><head><title>x</title></head><body>"
           "<span class=\"data__cover\"><img src=\"file:///etc/passwd\" "
           "alt=\"&lt;b&gt;粗体&lt;/b&gt; \xE2\x80\xAE"
           "evil\"></span>"
           "<div class=\"about__cont\"><p><b>bold</b> &lt;i&gt;not italic&lt;/i&gt; "
           "<script>document.title = 'ran';</script>\x01\xE2\x80\x8F end</p></div>"
           "<ul class=\"songlist__list\">"
           "<li><span class=\"songlist__songname_txt\"><a title=\"" +
           longTitle +
           "\" href=\"/s/1.html\">t</a></span>"
           "<div title=\"&lt;img src=x onerror=alert(1)&gt;\" class=\"a\">s</div>"
           "<div class=\"songlist__album\"><a title=\"A\x07"
           "B &amp; C\">a</a></div>"
           "<div class=\"songlist__time\"><b>04:00</b></div></li>"
           "<li><span class=\"songlist__songname_txt\"><a title=\"javascript:alert(2)\" "
           "href=\"javascript:alert(2)\">t</a></span></li>"
           "</ul></body></html>";
}

TEST(HostilePage, ShownAsPlainTextWindowStaysUsable)
{
    test::FixtureServer server;
    server.serveBody(u"/n/yqq/playlist/9.html"_s, hostilePage());
    QTemporaryDir folder;
    test::RecordingMessageService messages;
    const ErrorLog log(folder.path());
    // The services point at the fixture server's origin, so the window fetches the page from it.
    const AppServices services{messages, log, folder.path(), server.origin()};
    DownloadEngine engine(downloadFolderOf(folder.path()), {});
    FrmMain window(services, &engine);
    window.show();

    QSignalSpy parsed(&window, &FrmMain::pageParsed);
    QSignalSpy cover(&window, &FrmMain::coverLoaded);
    window.linkBox()->setText(server.origin() + u"/n/yqq/playlist/9.html"_s);
    QTest::mouseClick(window.parseButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return parsed.count() > 0; }, 20000));

    const ListHeader &header = window.parser().header();
    // Both labels must render plain text, so markup in the page shows as characters, not
    // formatting.
    for (QLabel *label : {window.listTitleLabel(), window.descriptionLabel()})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    const QString shownTitle = window.listTitleLabel()->text();
    // A long title may be shown elided with '…', and then the tooltip must hold it whole.
    EXPECT_TRUE(shownTitle == header.listTitleLabel ||
                (shownTitle.endsWith(u'…') && window.listTitleLabel()->toolTip() == header.listTitleLabel))
        << qPrintable(shownTitle);
    EXPECT_TRUE(header.listTitle.contains(u"粗体"_s)) << qPrintable(header.listTitle);
    EXPECT_EQ(window.descriptionLabel()->text(), header.description);
    // The real <b> tags stay in the description as literal text, not formatting.
    EXPECT_TRUE(header.description.contains(u"<b>bold</b>"_s)) << qPrintable(header.description);

    SongTableModel *table = window.songTable();
    ASSERT_EQ(table->rowCount(), 2);
    // The table keeps all 10,000 characters, the escaped attribute text and the script link as
    // plain cell values.
    EXPECT_EQ(table->cell(0, 1).size(), 10000);
    EXPECT_TRUE(table->cell(0, 2).contains(u"onerror"_s));
    EXPECT_EQ(table->cell(1, 5), u"javascript:alert(2)"_s);

    // The cover's local address is no picture: the cover stays empty.
    ASSERT_TRUE(test::waitUntil([&] { return cover.count() > 0; }, 10000));
    // The first coverLoaded signal reports false: no picture.
    EXPECT_FALSE(cover.first().at(0).toBool());

    // Still usable: it repaints, resizes and parses again.
    window.resize(700, 500);
    window.resize(898, 651);
    EXPECT_FALSE(window.grab().isNull());
    QTest::mouseClick(window.parseButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return parsed.count() > 1; }, 20000));
    // Parsing again replaces the rows, so the count stays 2, and no message was ever shown.
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_TRUE(messages.messages.isEmpty());
}

} // namespace
} // namespace lyrobin
