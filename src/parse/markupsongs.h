#pragma once

#include "parse/pagedata.h"
#include "parse/songrows.h"

#include <QStringView>

namespace lyrobin {

// What the markup of a current page shows, read with an HTML parser rather than cut at
// fixed delimiters, so the order of attributes and nested elements do not matter.
struct MarkupSongs
{
    SongColumns columns; // the "songlist__" rows, with the spare entry; none when absent
    PageListInfo list;   // the page's heading, description and cover picture
};

// Reads the rows of every `ul.songlist__list`: the bare title from the song link's title
// attribute (its text without a nested subtitle when the attribute is missing), the
// singers' names joined by "/", the album, the time, and the song link made absolute on
// `siteOrigin`.
MarkupSongs readMarkupSongs(QStringView page, QStringView siteOrigin);

} // namespace lyrobin
