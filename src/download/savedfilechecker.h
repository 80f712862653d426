#pragma once

// What is measured of a saved file, off the window's thread, one file at a time: the digest
// of its audio, and for a lossless one whether it was made from a lossy copy.

#include "library/losslesscheck.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QObject>
#include <QThreadPool>

namespace lyrobin {

struct SavedFileCheck
{
    std::optional<QByteArray> audioDigest; // nothing when the file could not be read
    std::optional<LosslessCheck> lossless; // when it was asked for
};

class SavedFileChecker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SavedFileChecker)

public:
    // How long the lossless check of one file may take before it is given up.
    static constexpr std::chrono::milliseconds Budget{15000};

    explicit SavedFileChecker(QObject *parent = nullptr);
    // Stops the check under way, and waits for it to end.
    ~SavedFileChecker() override;

    // Checks the file at `path` (of the row `key`), its lossless check too when `lossless`;
    // checked() follows.
    void check(const QString &key, const QString &path, bool lossless);
    // Files handed in and not yet checked.
    int pending() const { return m_pending; }

signals:
    void checked(const QString &key, const QString &path, const lyrobin::SavedFileCheck &check);
    // Nothing is left to check.
    void allChecked();

private:
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    int m_pending = 0;
};

} // namespace lyrobin

Q_DECLARE_METATYPE(lyrobin::SavedFileCheck)
