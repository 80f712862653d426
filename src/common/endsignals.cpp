/*
 * Turns SIGTERM, SIGINT and SIGHUP into an orderly exit of the Qt event loop. The handler only
 * writes the signal number as one byte into a socket pair. A socket notifier on the other end
 * reads that byte on the event loop's thread, records it in g_caught and exits the loop. Once the
 * program has put things away, exitStatusAfterSignals re-raises the recorded signal with its
 * default action.
 */
#include "common/endsignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <sys/socket.h>
#include <unistd.h>

namespace lyrobin {

namespace {

constexpr int Ended[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};
std::atomic_int g_caught{0};

void noteSignal(int number)
{
    // errno is put back because the write inside the handler may change it for the code the signal
    // interrupted.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (g_pipe[1] >= 0)
        (void)::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

EndSignals::EndSignals(QObject *parent) : QObject(parent)
{
    // Without the socket pair no handler is installed, and the signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EndSignals::handleSignal);
    struct sigaction action{};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : Ended)
        ::sigaction(number, &action, nullptr);
}

EndSignals::~EndSignals()
{
    // A second signal from here on ends the program at once, as it would have.
    for (const int number : Ended) {
        if (g_caught.load() != number)
            ::signal(number, SIG_DFL);
    }
    if (g_pipe[0] >= 0) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
}

void EndSignals::handleSignal()
{
    unsigned char byte = 0;
    if (::read(g_pipe[0], &byte, 1) != 1)
        return;
    // A second signal while the first is handled ends the program at once.
    for (const int number : Ended)
        ::signal(number, SIG_DFL);
    g_caught.store(byte);
    // SIGINT, number 2, gives exit code 130, and SIGTERM, number 15, gives 143.
    QCoreApplication::exit(128 + byte);
}

bool endSignalCaught()
{
    return g_caught.load() != 0;
}

int exitStatusAfterSignals(int status)
{
    if (const int number = g_caught.load(); number != 0) {
        ::signal(number, SIG_DFL);
        ::raise(number);
    }
    return status;
}

} // namespace lyrobin
