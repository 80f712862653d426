#pragma once

// The download list's records of its transfers: one per row, in the order they came, found
// by key. The list writes them; the model only reads and formats them.

#include "download/downloader.h"
#include "download/songjob.h"
#include "download/transfer.h"

#include <optional>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

namespace lyrobin {

// A colour as 0xAARRGGBB with full alpha, the layout QColor::fromRgb reads.
using Rgb = quint32;
constexpr Rgb rgbOf(int red, int green, int blue)
{
    return 0xff000000u | (quint32(red & 0xff) << 16) | (quint32(green & 0xff) << 8) | quint32(blue & 0xff);
}

// One transfer of the download list: what it fetches, where it goes, and where it stands.
struct Transfer
{
    QString key;       // the target path
    QString savedPath; // where the file was saved, when that is not the key
    QString rowText;   // a space and the song title
    QString address;
    std::optional<SongJob> job;  // the song, for a fresh address and its lyrics
    Downloader::Finisher finish; // see Downloader::BeginDownload
    Downloader::HeadRewriter rewriteHead;
    TransferState state = TransferState::Connecting;
    int attempt = 0; // of a retry, while retrying
    int attempts = 0;
    qint64 received = 0;
    qint64 total = 0; // 0: not known yet
    Rgb barColour = 0;
    std::optional<Failure> failure; // of a row that ended without its file
    double speed = 0;               // bytes a second while receiving; 0: not known yet
    int savedQuality = 0;           // the quality code of a song saved
    qint64 sampleBytes = 0;         // the speed's last sample: bytes then, and when
    qint64 sampleAtMs = -1;
    bool awaitingAddress = false;   // waits in the downloader for a fresh address
    bool stopping = false;          // stopped by the user, until the downloader has ended it
    bool earlier = false;           // a row of an earlier run, from the download record
    bool existed = false;           // done because its file was there already ("已存在")
    bool present = false;           // done because the archive holds the song, at `savedPath` ("已有")
    QString checkNote;              // what the check of a lossless file found ("疑似有损转码 (约 16 kHz)")

    // The bar's value, 0 to 100.
    double progress() const { return total <= 0 ? 0 : double(float(double(received) / double(total) * 100.0)); }
    bool ended() const
    {
        return state == TransferState::Done || state == TransferState::Failed ||
               state == TransferState::Stopped;
    }
};

// The records, keyed by the target path. Rows are never reordered; only removeEndedRows()
// takes any away. Each change is reported, so a model over them can say what changed.
class TransferRecords final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferRecords)

public:
    explicit TransferRecords(QObject *parent = nullptr) : QObject(parent) {}

    int size() const { return int(m_rows.size()); }
    const QList<Transfer> &rows() const { return m_rows; }
    const Transfer &at(int row) const { return m_rows.at(row); }
    bool hasKey(const QString &key) const { return m_rowOfKey.contains(key); }
    // The row with `key`, or -1.
    int rowOf(const QString &key) const { return m_rowOfKey.value(key, -1); }
    // The transfer with `key` to change (then changed()), or nullptr.
    Transfer *find(const QString &key);
    void changed(const QString &key);

    // Adds the row of `transfer`; false, and nothing added, when a row with its key exists.
    bool addRow(Transfer transfer);
    // A row in the connecting state, or waiting ("等待中") for its turn.
    bool addRow(const QString &key, const QString &rowText, Rgb barColour, bool waiting = false);
    // A waiting row's transfer starts: the connecting state.
    void setConnecting(const QString &key);
    // Progress of the row with `key`: its figures and bar, "下载中", "完毕" at 100 %, and
    // its speed, measured from the progress reported at `nowMs` (any steady clock).
    void setProgress(const QString &key, qint64 read, qint64 total, qint64 nowMs = -1);
    // The row ended without its file, for `failure`.
    void setFailed(const QString &key, const Failure &failure = {});
    // "已停止": the user stopped the row; it can be tried again, is not red, and what had
    // arrived went with its temporary file.
    void setStopped(const QString &key);
    // "重试中 (attempt/of)": the transfer failed and is tried again.
    void setRetrying(const QString &key, int attempt, int of);
    // A failed row tried again: back to its first state (`state`: waiting, connecting, or
    // renewing its address), empty and not red.
    void restart(const QString &key, TransferState state);
    // Removes every row that has ended (done, failed or stopped).
    void removeEndedRows();
    // A finished transfer whose size was never known still ends its row, with the `bytes`
    // it saved (when given).
    void setFinishedWithoutSize(const QString &key, qint64 bytes = 0);

    // While the network is down, every row that has not ended says "等待网络" in its state
    // column (its transfer waits for the network, whatever it was doing).
    void setNetworkDown(bool down);
    bool networkDown() const { return m_networkDown; }
    // Where the waiting rows stand: their keys in the order they start (the list's queue).
    void setWaitingQueue(const QList<QString> *queue) { m_waitingQueue = queue; }
    const QList<QString> *waitingQueue() const { return m_waitingQueue; }
    // The queue moved: the waiting rows' places are written again.
    void waitingQueueChanged() { emit everyRowChanged(); }

signals:
    void aboutToAdd(int row);
    void added(int row);
    void rowChanged(int row);
    void aboutToRemove();
    void removed();
    // Something every row shows changed (the network's state, the queue).
    void everyRowChanged();

private:
    void changed(int row) { emit rowChanged(row); }

    QList<Transfer> m_rows;
    QHash<QString, int> m_rowOfKey;
    const QList<QString> *m_waitingQueue = nullptr;
    bool m_networkDown = false;
};

} // namespace lyrobin
