// The download list's percentage and remaining-amount texts for any byte counts.
#include "download/downloadlist.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 16)
        return 0;
    qint64 read = 0, total = 0;
    std::memcpy(&read, data, 8);
    std::memcpy(&total, data + 8, 8);
    if (total > 0 && read >= 0 && read <= total) {
        const QString percent = lyrobin::percentText(read, total);
        if (!percent.endsWith(QLatin1Char('%')) || percent.size() > 4)
            std::abort();
        lyrobin::DownloadListModel model;
        model.addRow(QStringLiteral("/k"), QStringLiteral(" t"), 0);
        model.setProgress(QStringLiteral("/k"), read, total);
        if (model.progress(0) < 0 || model.progress(0) > 100)
            std::abort();
    }
    const QString remaining = lyrobin::remainingText(read);
    if (!remaining.endsWith(QStringLiteral("KB")) && !remaining.endsWith(QStringLiteral("MB")))
        std::abort();
    return 0;
}
