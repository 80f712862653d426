#pragma once

#include "download/downloader.h"
#include "download/songjob.h"
#include "download/transfer.h"

#include <array>
#include <optional>
#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>

namespace lyrobin {

// A colour as 0xAARRGGBB with full alpha, the layout QColor::fromRgb reads.
using Rgb = quint32;
constexpr Rgb rgbOf(int red, int green, int blue)
{
    return 0xff000000u | (quint32(red & 0xff) << 16) | (quint32(green & 0xff) << 8) | quint32(blue & 0xff);
}

// The progress-bar colours: a table of ten, of which the bars take entries 0 to 7 in the
// order they are created.
class ProgressColours final
{
public:
    static constexpr int Entries = 10;

    // Fills the table with the program's ten colours.
    void InitProgressColors();
    // Stores a colour; false for an index outside 0..9.
    bool SetProgressColor(int red, int green, int blue, int index);
    // 7 wraps to 0, otherwise one more.
    void NextProgressColor();
    Rgb colour(int index) const { return m_table.at(size_t(index)); }
    Rgb current() const { return m_table.at(size_t(m_index)); }
    int ProgressColorIndex() const { return m_index; }

private:
    std::array<Rgb, Entries> m_table{};
    int m_index = 0;
};

// Texts of the download list's cells.
QString percentText(qint64 read, qint64 total); // "#0%"
QString remainingText(qint64 remaining);        // "#0.0 KB" below 1 MiB, else "#0.00 MB"
QString sizeText(qint64 bytes);                 // "#0 KB" below 1 MiB, else "#0.0 MB"
QString timeLeftText(qint64 seconds);           // "m:ss", or "h:mm:ss" from an hour
// The summary line under the list: "已完成 n / N · 失败 m · 剩余 k".
// Rows the user stopped have their own count, shown only when there are any:
// "已完成 n / N · 失败 m · 已停止 s · 剩余 k".
QString summaryText(int done, int total, int failed, int remaining, int stopped = 0);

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

    bool ended() const
    {
        return state == TransferState::Done || state == TransferState::Failed ||
               state == TransferState::Stopped;
    }
};

// The download list: one row per transfer, keyed by the target path. Rows are never
// removed or reordered; a hash beside them finds a row by its key. The rows hold no words:
// the cells are written from each transfer's state when they are asked for.
class DownloadListModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadListModel)

public:
    enum Column
    {
        TitleColumn,     // "程序": a space and the song title
        BarColumn,       // "状态": the progress bar
        PercentColumn,   // "进度"
        RemainingColumn, // "剩余"
        StateColumn,     // "状态": the status word
        InfoColumn,      // "信息": speed and time left, place in the queue, size and quality, reason
        ColumnCount
    };
    enum Icon
    {
        Connecting = 1,
        Finished = 2,
        Downloading = 3,
        Error = 4,
        Stopped = 5
    };
    enum Roles
    {
        KeyRole = Qt::UserRole + 1,
        ProgressRole,  // the bar's value, 0 to 100 (double)
        BarColourRole, // Rgb
        IconRole,
        RedRole, // the row text and the status word are red
    };
    static int columnWidthPixels(int column);

    explicit DownloadListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    bool hasKey(const QString &key) const { return m_rowOfKey.contains(key); }
    // The row with `key`, or -1.
    int rowOf(const QString &key) const { return m_rowOfKey.value(key, -1); }
    const Transfer &transfer(int row) const { return m_rows.at(row); }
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
    // "已停止": the user stopped the row; it counts as failed (it can be tried again) but
    // is not red, and what had arrived went with its temporary file.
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

    TransferState state(int row) const { return m_rows.at(row).state; }
    std::optional<Failure> failure(int row) const { return m_rows.at(row).failure; }
    QString cellText(int row, int column) const;
    int icon(int row) const;
    double progress(int row) const;
    bool isRed(int row) const { return m_rows.at(row).state == TransferState::Failed; }
    // Failed or stopped (it can be tried again, unless it is a row of an earlier run).
    bool isFailed(int row) const
    {
        return m_rows.at(row).state == TransferState::Failed ||
               m_rows.at(row).state == TransferState::Stopped;
    }
    bool isRunningOrWaiting(int row) const { return !m_rows.at(row).ended(); }
    // Why the row ended without its file, in a few words and then in full.
    QString reason(int row) const;
    // The same for the row's tooltip: the detail's first line, at most 300 characters.
    QString shortReason(int row) const;
    // While the network is down, every row that has not ended says "等待网络" in its state
    // column (its transfer waits for the network, whatever it was doing).
    void setNetworkDown(bool down);
    bool networkDown() const { return m_networkDown; }
    // Where the waiting rows stand: their keys in the order they start (the list's queue).
    void setWaitingQueue(const QList<QString> *queue) { m_waitingQueue = queue; }
    // The queue moved: the waiting rows' places are written again.
    void waitingQueueChanged();
    // How many rows of this run are done, failed, stopped, and still to come.
    struct Summary
    {
        int total = 0;
        int done = 0;
        int failed = 0;
        int remaining = 0;
        int stopped = 0;
    };
    Summary summary() const;
    Rgb barColour(int row) const { return m_rows.at(row).barColour; }

private:
    void changed(int row);

    QString infoText(int row) const;

    QList<Transfer> m_rows;
    QHash<QString, int> m_rowOfKey;
    const QList<QString> *m_waitingQueue = nullptr;
    bool m_networkDown = false;
};

} // namespace lyrobin
