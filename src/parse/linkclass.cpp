/*
 * Sorts music-site links into page kinds by plain substring markers, names those kinds, and takes
 * a song's key out of a link or a bare id. Only the text is examined; nothing is fetched.
 * songKeyOfLink tries a number before a mid, so an all-digit key of up to 18 digits is always read
 * as a number.
 */
#include "parse/linkclass.h"

#include <algorithm>
#include <initializer_list>

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace lyrobin {

QString pageKindName(PageKind kind)
{
    switch (kind) {
    case PageKind::Song:
        return u"song"_s;
    case PageKind::List:
        return u"list"_s;
    case PageKind::TopList:
        return u"toplist"_s;
    case PageKind::None:
        break;
    }
    return u"none"_s;
}

LinkClass classifyLinkForm(QStringView link, QStringView siteOrigin)
{
    // Requiring "/" after the origin rejects a link where the origin is only the start of a longer
    // host name.
    if (!link.contains(QString(siteOrigin.toString() + u'/')))
        return {};
    const auto containsAny = [link](std::initializer_list<QStringView> markers) {
        return std::any_of(markers.begin(), markers.end(),
                           [link](QStringView m) { return link.contains(m); });
    };
    // Checks run song, then list, then top list, with all of the older forms before today's; the
    // first marker found decides.
    if (link.contains(u"/yqq/song/"))
        return {PageKind::Song, LinkForm::Classic};
    if (containsAny({u"/yqq/album/", u"/yqq/playlist/", u"/yqq/playsquare/", u"/yqq/singer/"}))
        return {PageKind::List, LinkForm::Classic};
    if (link.contains(u"/yqq/toplist/"))
        return {PageKind::TopList, LinkForm::Classic};
    if (containsAny({u"/ryqq/songDetail/", u"/ryqq_v2/songDetail/"}))
        return {PageKind::Song, LinkForm::Current};
    if (containsAny({u"/ryqq/albumDetail/", u"/ryqq/playlist/", u"/ryqq/singer/", u"/ryqq_v2/albumDetail/",
                     u"/ryqq_v2/playlist/", u"/ryqq_v2/singer/"}))
        return {PageKind::List, LinkForm::Current};
    if (containsAny({u"/ryqq/toplist/", u"/ryqq_v2/toplist/"}))
        return {PageKind::TopList, LinkForm::Current};
    return {};
}

bool isAlbumLink(QStringView link)
{
    return link.contains(u"/yqq/album/") || link.contains(u"/ryqq/albumDetail/") ||
           link.contains(u"/ryqq_v2/albumDetail/");
}

PageKind classifyLink(QStringView link, QStringView siteOrigin)
{
    return classifyLinkForm(link, siteOrigin).kind;
}

// Takes the last non-empty path segment and drops ".html". For example, ".../song/abc123XYZ.html"
// gives the mid "abc123XYZ", and "4567" gives the number 4567. Eighteen digits at most always fit
// in a qint64.
std::pair<QString, qint64> songKeyOfLink(const QString &songId)
{
    // ".../song/<mid>.html", ".../songDetail/<mid>", or the id alone.
    QString last = QUrl(songId).path().section(u'/', -1, -1, QString::SectionSkipEmpty);
    // Used when the text yields no path segment; the trimmed text can then match only if it is a
    // bare id.
    if (last.isEmpty())
        last = songId.trimmed();
    if (last.endsWith(u".html"))
        last.chop(5);
    static const QRegularExpression number(u"^\\d{1,18}$"_s);
    if (number.match(last).hasMatch())
        return {QString(), last.toLongLong()};
    static const QRegularExpression mid(u"^[0-9A-Za-z]{6,32}$"_s);
    if (mid.match(last).hasMatch())
        return {last, 0};
    return {QString(), 0};
}

} // namespace lyrobin
