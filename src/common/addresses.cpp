/*
 * Turns the address and version macros defined at build time into strings. Each function returns
 * its macro's text unchanged, built at compile time by QStringLiteral.
 */
#include "common/addresses.h"

namespace lyrobin {

QString defaultSiteOrigin()
{
    return QStringLiteral(LYROBIN_SITE_ORIGIN);
}

QString resolverPageAddress()
{
    return QStringLiteral(LYROBIN_RESOLVER_PAGE);
}

QString updatePageAddress()
{
    return QStringLiteral(LYROBIN_UPDATE_PAGE);
}

QString apiOrigin()
{
    return QStringLiteral(LYROBIN_API_ORIGIN);
}

QString streamOrigin()
{
    return QStringLiteral(LYROBIN_STREAM_ORIGIN);
}

QString coverOrigin()
{
    return QStringLiteral(LYROBIN_COVER_ORIGIN);
}

QString programVersion()
{
    return QStringLiteral(LYROBIN_VERSION);
}

} // namespace lyrobin
