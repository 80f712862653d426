// The download list's percentage and remaining-amount texts for any byte counts.
#include "download/downloadlist.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first 16 bytes become the read and total counts, so shorter inputs test nothing.
    if (size < 16)
        return 0;
    qint64 read = 0, total = 0;
    std::memcpy(&read, data, 8);
    std::memcpy(&total, data + 8, 8);
    // Only a consistent pair is checked: a positive total and 0 <= read <= total. For such a pair
    // the percentage is at most four characters, such as 100%.
    if (total > 0 && read >= 0 && read <= total) {
        const QString percent = lyrobin::percentText(read, total);
        if (!percent.endsWith(QLatin1Char('%')) || percent.size() > 4)
            std::abort();
        lyrobin::TransferRecords records;
        lyrobin::DownloadListModel model(&records);
        records.addRow(QStringLiteral("/k"), QStringLiteral(" t"), 0);
        records.setProgress(QStringLiteral("/k"), read, total);
        if (model.progress(0) < 0 || model.progress(0) > 100)
            std::abort();
        // Further samples, a time and a byte count each, give a speed and a time left.
        for (size_t at = 16; at + 16 <= size; at += 16) {
            qint64 ms = 0, bytes = 0;
            std::memcpy(&ms, data + at, 8);
            std::memcpy(&bytes, data + at + 8, 8);
            // A negative time or byte count, or bytes past the total, ends the samples rather than
            // being fed in.
            if (ms < 0 || bytes < 0 || bytes > total)
                break;
            records.setProgress(QStringLiteral("/k"), bytes, total, ms);
            if (model.cellText(0, lyrobin::DownloadListModel::InfoColumn).size() > 64)
                std::abort();
        }
    }
    // remainingText is checked for every read value, including negative or over-total ones, and
    // must end in a KB or MB unit.
    const QString remaining = lyrobin::remainingText(read);
    if (!remaining.endsWith(QStringLiteral("KB")) && !remaining.endsWith(QStringLiteral("MB")))
        std::abort();
    return 0;
}
