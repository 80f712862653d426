#pragma once

// What every command of lyrobin-cli prints the same way.

#include <cstdio>
#include <QString>

namespace lyrobin::cli {

inline constexpr int ExitUsage = 2; // a mistake on the command line
inline constexpr int ExitInput = 3; // what the command was given cannot be read

// A line of standard output, at once.
inline void say(const QString &line)
{
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

// A mistake on the command line: its one line, and where to read more.
inline int usage(const QString &error)
{
    std::fprintf(stderr, "lyrobin-cli: %s\nlyrobin-cli: see 'lyrobin-cli --help'\n", qUtf8Printable(error));
    return ExitUsage;
}

} // namespace lyrobin::cli
