// lyrobin-cli's start.

#include "app/cli.h"
#include "common/endsignals.h"

int main(int argc, char *argv[])
{
    // Everything the run made is gone before a signal that ended it is raised again.
    return lyrobin::exitStatusAfterSignals(lyrobin::cli::runCommandLine(argc, argv));
}
