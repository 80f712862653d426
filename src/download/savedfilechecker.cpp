// The checks of saved files, on a thread of their own.

#include "download/savedfilechecker.h"

#include "library/audiodigest.h"

namespace lyrobin {

SavedFileChecker::SavedFileChecker(QObject *parent) : QObject(parent)
{
    // One file at a time, below the window and the transfers.
    m_pool.setMaxThreadCount(1);
    m_pool.setThreadPriority(QThread::LowPriority);
}

SavedFileChecker::~SavedFileChecker()
{
    m_stop->store(true);
    m_pool.waitForDone();
}

void SavedFileChecker::check(const QString &key, const QString &path, bool lossless)
{
    ++m_pending;
    m_pool.start([this, key, path, lossless, stop = m_stop] {
        SavedFileCheck check;
        check.audioDigest = audioDigest(path);
        if (lossless && !stop->load())
            check.lossless = checkLosslessFile(path, Budget, stop.get());
        if (stop->load())
            return;
        // Heard on the checker's own thread; the destructor waits for this task, so `this`
        // is still there to post to.
        QMetaObject::invokeMethod(
            this,
            [this, key, path, check] {
                --m_pending;
                emit checked(key, path, check);
                if (m_pending == 0)
                    emit allChecked();
            },
            Qt::QueuedConnection);
    });
}

} // namespace lyrobin
