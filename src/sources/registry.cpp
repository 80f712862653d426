// The registry of sources: one line per source the program brings.

#include "sources/registry.h"

#include "sources/resolverpage.h"
#include "sources/siteapisource.h"

#include <QUrl>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// A source given the engine's shared client leaves the cookie alone; only one that builds its own
// client gets the cookie from the settings.
std::unique_ptr<SongSource> makeSiteApiSource(const SourceContext &c)
{
    auto source = std::make_unique<SiteApiSource>(
        SiteApiSource::Origins{c.origins.api, c.origins.stream, c.origins.streamOverride, c.origins.cover}, c.errorLog,
        c.site);
    if (!c.site)
        source->setLoginCookie(c.settings.loginCookie);
    return source;
}

// Opening the configured page right away also starts the page's warm-up timer.
std::unique_ptr<SongSource> makeResolverPage(const SourceContext &c)
{
    auto page = std::make_unique<ResolverPage>();
    page->open(QUrl(c.settings.resolverPage));
    return page;
}

// A function-local static, built on first use: the program's own two entries come first, and
// registerSource() adds to or replaces entries in this same list.
QList<SourceEntry> &entries()
{
    static QList<SourceEntry> list = {
        {SiteApiSourceName, u"站点接口"_s, {SettingId::QualityFallback, SettingId::LoginCookie}, makeSiteApiSource},
        {ResolverPageSourceName, u"解析页面"_s, {SettingId::ResolverPage}, makeResolverPage},
    };
    return list;
}

// Only fields listed here are compared. Any other field, such as QualityFallback, gives an empty
// value on both sides, so changing it never counts as a source change.
QVariant fieldValue(const Settings &s, SettingId id)
{
    switch (id) {
    case SettingId::ResolverPage:
        return s.resolverPage;
    case SettingId::LoginCookie:
        return s.loginCookie;
    default:
        return {};
    }
}

} // namespace

const QList<SourceEntry> &sourceEntries()
{
    return entries();
}

const SourceEntry *findSource(const QString &name)
{
    for (const SourceEntry &entry : entries()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

void registerSource(SourceEntry entry)
{
    QList<SourceEntry> &list = entries();
    for (SourceEntry &known : list) {
        if (known.name == entry.name) {
            // Replacing in place keeps the entry's position in the list.
            known = std::move(entry);
            return;
        }
    }
    list.append(std::move(entry));
}

QString sourceNameOf(const Settings &settings)
{
    return settings.source;
}

bool sourceChanged(const Settings &before, const Settings &after)
{
    if (sourceNameOf(before) != sourceNameOf(after))
        return true;
    const SourceEntry *entry = findSource(sourceNameOf(after));
    if (!entry)
        return false;
    // The source is the same, so only its own fields decide, compared through fieldValue.
    return std::any_of(entry->fields.begin(), entry->fields.end(),
                       [&](SettingId id) { return fieldValue(before, id) != fieldValue(after, id); });
}

bool useChosenSource(DownloadEngine &engine, const Settings &settings)
{
    const SourceEntry *entry = findSource(sourceNameOf(settings));
    if (!entry)
        return false;
    // The context is built from the engine's origins, error log and shared site client, together
    // with the given settings.
    engine.useSource(entry->make({engine.origins(), engine.errorLog(), settings, engine.siteClient()}));
    return true;
}

} // namespace lyrobin
