#pragma once

#include <QObject>

class QSocketNotifier;

namespace lyrobin {

// SIGTERM, SIGINT and SIGHUP end the event loop as a window's close does, so what the
// program holds (transfers, temporary files) is put away on the way out. Once that is
// done, exitStatusAfterSignals() re-raises the signal, and the exit status says what ended
// the program (130, 143, 129) as it would have without this.
class EndSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EndSignals)

public:
    // Made once the application object exists.
    explicit EndSignals(QObject *parent = nullptr);
    ~EndSignals() override;

private:
    void handleSignal();

    QSocketNotifier *m_notifier = nullptr;
};

// Whether one of those signals has come (a loop run after it should not start).
bool endSignalCaught();

// `status`, or, when a signal ended the program, that signal raised again with its
// default action (which does not return).
int exitStatusAfterSignals(int status);

} // namespace lyrobin
