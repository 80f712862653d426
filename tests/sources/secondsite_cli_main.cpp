// lyrobin-cli with the tests' second site among its sources.

#include "app/cli.h"
#include "common/endsignals.h"
#include "secondsite.h"

int main(int argc, char *argv[])
{
    lyrobin::registerSource(lyrobin::test::secondSiteEntry());
    return lyrobin::exitStatusAfterSignals(lyrobin::cli::runCommandLine(argc, argv));
}
