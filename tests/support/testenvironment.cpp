/*
 * Sets the environment for headless test runs, each variable only when the caller has not already
 * given it, so a value from outside wins.
 */
#include "testenvironment.h"

#include <QByteArray>
#include <QDir>
#include <sys/stat.h>
#include <unistd.h>

namespace lyrobin::test {

void prepareHeadlessEnvironment()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    // The browser engine's sandbox will not start as root, so it is turned off only when the
    // effective user is root.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // No test shares the program's own archive of saved songs; those that need one name it.
    if (!qEnvironmentVariableIsSet("LYROBIN_ARCHIVE"))
        qputenv("LYROBIN_ARCHIVE", "none");
    // A mkdir failure on an existing folder is ignored; chmod then forces 0700 on it either way.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QByteArray dir =
            QDir::tempPath().toLocal8Bit() + "/lyrobin-runtime-" + QByteArray::number(::getuid());
        ::mkdir(dir.constData(), 0700);
        ::chmod(dir.constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", dir);
    }
}

} // namespace lyrobin::test
