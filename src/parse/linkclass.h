#pragma once

#include <QString>
#include <QStringView>
#include <utility>

namespace lyrobin {

// What kind of music-site page a link names; decided by the link alone.
enum class PageKind
{
    None,
    Song,
    List,
    TopList
};

// "none", "song", "list" or "toplist".
QString pageKindName(PageKind kind);

// How a link names its page: by the path markers of the site's older pages ("/yqq/song/"
// and the like) or by today's forms ("/ryqq/songDetail/" and the like).
enum class LinkForm
{
    None,
    Classic,
    Current
};

struct LinkClass
{
    PageKind kind = PageKind::None;
    LinkForm form = LinkForm::None;
};

// The classifier's rule: the link must hold the site origin followed by "/", then the
// first matching path marker decides (song before the four list kinds before top list).
// Only when no marker of the older pages matches are today's forms tried, in the same
// order.
LinkClass classifyLinkForm(QStringView link, QStringView siteOrigin);
PageKind classifyLink(QStringView link, QStringView siteOrigin);
// Whether a list link names an album (whose rows are its tracks and whose cover is the
// album's), in the older form or today's.
bool isAlbumLink(QStringView link);

// The site's id of a song in its page link (the Song table's OnlyID cell), or in a bare id:
// its mid, or its number when the link names only that; both empty/0 when there is none.
std::pair<QString, qint64> songKeyOfLink(const QString &songId);

} // namespace lyrobin
