#pragma once

#include "parse/songpage.h"

#include <QByteArray>

namespace lyrobin {

// The result of one parse from program-start state as one JSON object:
// {"kind", "rows", "description", "listTitle", "coverAddress"}. Rows are the Song table's
// cells after the parse; the cover address is the one the cover load would use, or ""
// when no cover was found. "notices", the parse's lines for the Notice log, is there only
// when it has any.
QByteArray parseReportJson(const SongPageParser &parser, const ParseOutcome &outcome);

} // namespace lyrobin
