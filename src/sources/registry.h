#pragma once

// The sources of addresses the program knows, one entry each, and how one is made.

#include "common/settings.h"
#include "download/songsource.h"
#include "sources/downloadengine.h"

#include <functional>
#include <memory>
#include <QList>
#include <QString>

namespace lyrobin {

// What a source is made from: where requests go, where failures are written, and the
// settings (its own fields among them).
struct SourceContext
{
    EngineOrigins origins;
    std::function<void(const QString &)> errorLog;
    Settings settings;
    SiteClient *site = nullptr; // the engine's client of the site's API; none: a source makes its own
};

// One source of addresses: its name (in Settings.ini and `lyrobin-cli --source`), its
// caption in 软件设置, the settings fields it reads, and how it is made.
struct SourceEntry
{
    QString name;
    QString caption;
    QList<SettingId> fields;
    std::function<std::unique_ptr<SongSource>(const SourceContext &)> make;
};

// Every source: the program's own, then those registered since.
const QList<SourceEntry> &sourceEntries();
// The source named `name` (case as written), or nullptr.
const SourceEntry *findSource(const QString &name);
// Adds a source made elsewhere; one of the same name is replaced.
void registerSource(SourceEntry entry);

// The name of the source `settings` choose.
QString sourceNameOf(const Settings &settings);
// Whether going from `before` to `after` asks for a new source: another one, or other
// values in its own fields.
bool sourceChanged(const Settings &before, const Settings &after);
// Makes the source `settings` choose and gives it to `engine`; false (and nothing changed)
// when no source of that name is known.
bool useChosenSource(DownloadEngine &engine, const Settings &settings);

} // namespace lyrobin
