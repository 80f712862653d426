#pragma once

#include <QString>

namespace lyrobin {

// The outside addresses the program talks to. They are fixed at build time
// (CMake cache variables LYROBIN_SITE_ORIGIN, LYROBIN_RESOLVER_PAGE, LYROBIN_UPDATE_PAGE,
// LYROBIN_API_ORIGIN, LYROBIN_STREAM_ORIGIN, LYROBIN_COVER_ORIGIN).
QString defaultSiteOrigin();
QString resolverPageAddress();
QString updatePageAddress();
// The site's JSON API, and the stream host tried after those the API names.
QString apiOrigin();
QString streamOrigin();
// The picture host of the site's album covers.
QString coverOrigin();

// The program's own version, as the update check compares it.
QString programVersion();

} // namespace lyrobin
