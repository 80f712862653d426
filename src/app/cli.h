#pragma once

// The command line's one entry.

namespace lyrobin::cli {

// Runs `lyrobin-cli` with `argv`: reads the command and its options and carries it out.
// Returns the exit status.
int runCommandLine(int argc, char *argv[]);

} // namespace lyrobin::cli
