#pragma once

// Choosing where an engine's songs come from, in tests.

#include "sources/downloadengine.h"
#include "sources/resolverpage.h"
#include "sources/siteapisource.h"

#include <memory>
#include <QUrl>

namespace lyrobin::test {

// Songs go to a resolver page at `address`, opened now with its warm-up query; the engine
// keeps the page.
inline ResolverPage *useResolverPage(DownloadEngine &engine, const QUrl &address)
{
    auto page = std::make_unique<ResolverPage>();
    page->open(address);
    ResolverPage *const kept = page.get();
    engine.useSource(std::move(page));
    return kept;
}

// Songs go to the site's API at `origins`.
inline SiteApiSource *useSiteApi(DownloadEngine &engine, const SiteApiSource::Origins &origins)
{
    auto api = std::make_unique<SiteApiSource>(origins);
    SiteApiSource *const kept = api.get();
    engine.useSource(std::move(api));
    return kept;
}

} // namespace lyrobin::test
