#pragma once

#include <QStringList>

namespace lyrobin::cli {

// Runs `lyrobin-cli library ...` with the arguments after "library" (`--archive FILE`
// already taken out as `archive`: empty when none is to be used). Returns the exit status.
int runLibrary(const QStringList &args, const QString &archive, bool quiet);

} // namespace lyrobin::cli
