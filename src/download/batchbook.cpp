/*
 * Keeps the open song batches under ids counting up from 1, and the one end they share with the
 * downloader's transfers. open() adds a batch, arrived() counts its songs down, and
 * transfersEnded() gathers failed keys and marks the end due. takeEnd() acts only when the list is
 * idle: it announces the shared end once no song is still to come, then hands over every batch
 * with nothing left to come.
 */
#include "download/batchbook.h"

namespace lyrobin {

int BatchBook::open(SongBatch batch)
{
    m_batches.insert(++m_lastId, std::move(batch));
    return m_lastId;
}

void BatchBook::arrived(int id)
{
    const auto it = m_batches.find(id);
    // An unknown id, or a batch already at zero, is ignored, so the count never goes below zero.
    if (it != m_batches.end() && it->toCome > 0)
        --it->toCome;
}

int BatchBook::songsToCome() const
{
    int count = 0;
    for (const SongBatch &batch : m_batches)
        count += batch.toCome;
    return count;
}

void BatchBook::transfersEnded(const QStringList &failed)
{
    m_missing += failed;
    m_endDue = true;
}

BatchBook::End BatchBook::takeEnd(bool idle, const std::function<bool(const QString &key)> &stillMissing)
{
    End end;
    if (!idle)
        return end;
    if (songsToCome() == 0 && (m_endDue || !m_missing.isEmpty())) {
        end.announced = true;
        m_endDue = false;
        // m_missing is emptied here; a key listed twice appears once, and keys that stillMissing
        // says have come back are dropped.
        for (const QString &key : std::exchange(m_missing, {})) {
            if (!end.missing.contains(key) && stillMissing(key))
                end.missing.append(key);
        }
    }
    for (auto it = m_batches.begin(); it != m_batches.end();) {
        if (it->toCome > 0) {
            ++it;
            continue;
        }
        end.finished.append(std::move(*it));
        it = m_batches.erase(it);
    }
    return end;
}

} // namespace lyrobin
