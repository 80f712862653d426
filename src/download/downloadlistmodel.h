#pragma once

#include <array>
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

// The download list: one row per download, keyed by the target path. Rows are never
// removed or reordered; a hash beside them finds a row by its key.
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
        ColumnCount
    };
    enum Icon
    {
        Connecting = 1,
        Finished = 2,
        Downloading = 3,
        Error = 4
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
    // Adds a row in the connecting state (or waiting, "等待中", for a transfer that waits
    // for its turn) with the given bar colour; false, and nothing added, when a row with
    // `key` exists.
    bool addRow(const QString &key, const QString &rowText, Rgb barColour, bool waiting = false);
    // A waiting row's transfer starts: the connecting state.
    void setConnecting(const QString &key);
    // Progress of the row with `key`: cells 2 and 3, the bar, and the state.
    void setProgress(const QString &key, qint64 read, qint64 total);
    // `reason` (a few words, then the details) is the failed row's tooltip.
    void setFailed(const QString &key, const QString &reason = {});
    // "已停止": the user stopped the row; it counts as failed (it can be tried again) but
    // is not red.
    void setStopped(const QString &key);
    bool isRunningOrWaiting(int row) const { return m_rows.at(row).icon != Error && m_rows.at(row).icon != Finished; }
    // "重试中 (attempt/of)": the transfer failed and is tried again.
    void setRetrying(const QString &key, int attempt, int of);
    // A failed row tried again: back to its first state, empty and not red.
    void restart(const QString &key, bool waiting);
    // A finished transfer whose size was never known still ends its row.
    void setFinishedWithoutSize(const QString &key);

    QString cellText(int row, int column) const;
    int icon(int row) const { return m_rows.at(row).icon; }
    double progress(int row) const { return m_rows.at(row).progress; }
    bool isRed(int row) const { return m_rows.at(row).red; }
    bool isFailed(int row) const { return m_rows.at(row).icon == Error; }
    QString reason(int row) const { return m_rows.at(row).reason; }
    Rgb barColour(int row) const { return m_rows.at(row).barColour; }

private:
    struct Row
    {
        QString key;
        std::array<QString, ColumnCount> cells;
        int icon = Connecting;
        double progress = 0;
        bool red = false;
        Rgb barColour = 0;
        QString reason; // of a failed row
    };
    void changed(int row);
    void setEnded(const QString &key, const QString &reason, const QString &word, bool red);

    QList<Row> m_rows;
    QHash<QString, int> m_rowOfKey;
};

} // namespace lyrobin
