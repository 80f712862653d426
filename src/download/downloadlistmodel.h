#pragma once

#include "download/downloader.h"
#include "download/songjob.h"
#include "download/transfer.h"
#include "download/transferrecords.h"

#include <array>
#include <optional>
#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>

namespace lyrobin {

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

// The download list as a table: one row per transfer record. It only reads and formats the
// records (the list owns and writes them); the cells are written from each transfer's state
// when they are asked for.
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

    // `records` stays the caller's and outlives the model.
    explicit DownloadListModel(const TransferRecords *records, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    bool hasKey(const QString &key) const { return m_records->hasKey(key); }
    // The row with `key`, or -1.
    int rowOf(const QString &key) const { return m_records->rowOf(key); }
    const Transfer &transfer(int row) const { return m_records->at(row); }
    TransferState state(int row) const { return m_records->at(row).state; }
    std::optional<Failure> failure(int row) const { return m_records->at(row).failure; }
    QString cellText(int row, int column) const;
    int icon(int row) const;
    double progress(int row) const;
    bool isRed(int row) const { return m_records->at(row).state == TransferState::Failed; }
    // Failed or stopped (it can be tried again, unless it is a row of an earlier run).
    bool isFailed(int row) const
    {
        return m_records->at(row).state == TransferState::Failed ||
               m_records->at(row).state == TransferState::Stopped;
    }
    bool isRunningOrWaiting(int row) const { return !m_records->at(row).ended(); }
    // Why the row ended without its file, in a few words and then in full.
    QString reason(int row) const;
    // The same for the row's tooltip: the detail's first line, at most 300 characters.
    QString shortReason(int row) const;
    bool networkDown() const { return m_records->networkDown(); }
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
    Rgb barColour(int row) const { return m_records->at(row).barColour; }

private:
    QString infoText(int row) const;

    const TransferRecords *m_records;
};

} // namespace lyrobin
