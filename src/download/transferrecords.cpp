// The download list's records: adding, changing and removing rows, each change reported.

#include "download/transferrecords.h"

namespace lyrobin {

// Finds the row through the key index. The pointer points into m_rows, so it may not stay valid
// once a row is added or removed, and changes made through it are reported only by a later
// changed(key).
Transfer *TransferRecords::find(const QString &key)
{
    const int i = rowOf(key);
    return i < 0 ? nullptr : &m_rows[i];
}

bool TransferRecords::addRow(Transfer transfer)
{
    // Keys are unique, so a second row for the same target path is refused before any signal goes
    // out.
    if (hasKey(transfer.key))
        return false;
    const int at = int(m_rows.size());
    // The row always goes at the end, so aboutToAdd and added both carry the old size as its index
    // and bracket the insert for a model.
    emit aboutToAdd(at);
    m_rowOfKey.insert(transfer.key, at);
    m_rows.append(std::move(transfer));
    emit added(at);
    return true;
}

bool TransferRecords::addRow(const QString &key, const QString &rowText, Rgb barColour, bool waiting)
{
    Transfer transfer;
    transfer.key = key;
    transfer.rowText = rowText;
    transfer.barColour = barColour;
    transfer.state = waiting ? TransferState::Waiting : TransferState::Connecting;
    return addRow(std::move(transfer));
}

void TransferRecords::changed(const QString &key)
{
    if (const int i = rowOf(key); i >= 0)
        changed(i);
}

void TransferRecords::setProgress(const QString &key, qint64 read, qint64 total, qint64 nowMs)
{
    const int i = rowOf(key);
    // A row not found, or a total that is not known yet (0 or less), leaves the row untouched and
    // reports nothing.
    if (i < 0 || total <= 0)
        return;
    Transfer &row = m_rows[i];
    // The speed over half a second or more, smoothed; a fresh start (a retry from byte 0,
    // say) starts it again.
    constexpr qint64 SampleMs = 500;
    // With no sample yet, or with fewer bytes than the last sample (the transfer started over), a
    // fresh sample is taken and the speed is not touched. A nowMs of -1 skips the speed entirely.
    if (nowMs >= 0 && (row.sampleAtMs < 0 || read < row.sampleBytes)) {
        row.sampleAtMs = nowMs;
        row.sampleBytes = read;
    } else if (nowMs >= 0 && nowMs - row.sampleAtMs >= SampleMs) {
        // Say 61000 bytes are read 600 ms after a sample of 1000. That gives 60000 × 1000 / 600 =
        // 100000 bytes a second, and a previous speed of 50000 is smoothed to 50000 × 0.6 + 100000
        // × 0.4 = 70000.
        const double now = double(read - row.sampleBytes) * 1000.0 / double(nowMs - row.sampleAtMs);
        row.speed = row.speed > 0 ? row.speed * 0.6 + now * 0.4 : now;
        row.sampleAtMs = nowMs;
        row.sampleBytes = read;
    }
    row.received = read;
    row.total = total;
    // progress() passes through float, so a count that is very near its total may already read 100
    // and mark the row done.
    row.state = row.progress() == 100.0 ? TransferState::Done : TransferState::Downloading;
    changed(i);
}

void TransferRecords::setConnecting(const QString &key)
{
    const int i = rowOf(key);
    // Only a waiting row moves to connecting. A row in any other state is left as it is.
    if (i < 0 || m_rows[i].state != TransferState::Waiting)
        return;
    m_rows[i].state = TransferState::Connecting;
    changed(i);
}

void TransferRecords::setFailed(const QString &key, const Failure &failure)
{
    const int i = rowOf(key);
    if (i < 0)
        return;
    m_rows[i].state = TransferState::Failed;
    m_rows[i].failure = failure;
    changed(i);
}

void TransferRecords::setStopped(const QString &key)
{
    const int i = rowOf(key);
    if (i < 0)
        return;
    // What had arrived is gone with its temporary file: the bar and figures start again.
    Transfer &row = m_rows[i];
    row.received = row.total = 0;
    row.state = TransferState::Stopped;
    // A stopped row still carries a failure of kind Stopped, so failureReason gives "已停止".
    row.failure = Failure{FailureKind::Stopped};
    changed(i);
}

void TransferRecords::setRetrying(const QString &key, int attempt, int of)
{
    const int i = rowOf(key);
    if (i < 0)
        return;
    m_rows[i].state = TransferState::Retrying;
    m_rows[i].attempt = attempt;
    m_rows[i].attempts = of;
    changed(i);
}

void TransferRecords::restart(const QString &key, TransferState state)
{
    const int i = rowOf(key);
    if (i < 0)
        return;
    Transfer &row = m_rows[i];
    row.state = state;
    row.received = row.total = 0;
    row.attempt = row.attempts = 0;
    row.failure.reset();
    row.speed = 0;
    // A sampleAtMs of -1 makes the next setProgress take a fresh speed sample.
    row.sampleAtMs = -1;
    row.savedQuality = 0;
    row.existed = false;
    row.present = false;
    row.checkNote.clear();
    row.savedPath.clear();
    changed(i);
}

void TransferRecords::removeEndedRows()
{
    // Removal shifts every index, so the key index is rebuilt from scratch between aboutToRemove
    // and removed.
    emit aboutToRemove();
    m_rows.removeIf([](const Transfer &t) { return t.ended(); });
    m_rowOfKey.clear();
    for (int i = 0; i < m_rows.size(); ++i)
        m_rowOfKey.insert(m_rows.at(i).key, i);
    emit removed();
}

void TransferRecords::setFinishedWithoutSize(const QString &key, qint64 bytes)
{
    const int i = rowOf(key);
    if (i < 0)
        return;
    Transfer &row = m_rows[i];
    // A row that is already done, failed or stopped keeps its state and figures.
    if (row.ended())
        return;
    // The total is the larger of the bytes received and the bytes saved, and at least 1, so
    // progress() reads 100. With 0 received and 0 given, the row reads 1 of 1.
    row.total = std::max<qint64>({row.received, bytes, 1});
    row.received = row.total;
    row.state = TransferState::Done;
    changed(i);
}

void TransferRecords::setNetworkDown(bool down)
{
    // everyRowChanged goes out only when the flag really flips and there are rows to redraw.
    if (std::exchange(m_networkDown, down) != down && !m_rows.isEmpty())
        emit everyRowChanged();
}

} // namespace lyrobin
