#pragma once

// Saved lossless files checked for a lossy origin off the window's thread, one at a time.

#include "library/losslesscheck.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <QObject>
#include <QThreadPool>

namespace lyrobin {

class LosslessChecker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LosslessChecker)

public:
    // How long one file may take before it is given up.
    static constexpr std::chrono::milliseconds Budget{15000};

    explicit LosslessChecker(QObject *parent = nullptr);
    // Stops the check under way, and waits for it to end.
    ~LosslessChecker() override;

    // Checks the file at `path` (of the row `key`); checked() follows.
    void check(const QString &key, const QString &path);
    // Files handed in and not yet checked.
    int pending() const { return m_pending; }
    void setBudget(std::chrono::milliseconds budget) { m_budget = budget; }

signals:
    void checked(const QString &key, const QString &path, const lyrobin::LosslessCheck &check);
    // Nothing is left to check.
    void allChecked();

private:
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    std::chrono::milliseconds m_budget = Budget;
    int m_pending = 0;
};

} // namespace lyrobin

Q_DECLARE_METATYPE(lyrobin::LosslessCheck)
