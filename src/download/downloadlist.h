#pragma once

#include "download/downloader.h"

#include <array>
#include <functional>
#include <optional>
#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QtGui/qrgb.h>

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
    QRgb colour(int index) const { return m_table.at(size_t(index)); }
    QRgb current() const { return m_table.at(size_t(m_index)); }
    int ProgressColorIndex() const { return m_index; }

private:
    std::array<QRgb, Entries> m_table{};
    int m_index = 0;
};

// Texts of the download list's cells.
QString percentText(qint64 read, qint64 total); // "#0%"
QString remainingText(qint64 remaining);        // "#0.0 KB" below 1 MiB, else "#0.00 MB"

// The download list: one row per download, keyed by the target path.
class DownloadListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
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
        BarColourRole, // QRgb
        IconRole,
        RedRole, // the row text and the status word are red
    };
    static constexpr int ColumnCount = 5;
    static int columnWidthPixels(int column);

    explicit DownloadListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    bool hasKey(const QString &key) const;
    // Adds a row in the connecting state with the given bar colour.
    void addRow(const QString &key, const QString &rowText, QRgb barColour);
    // Progress of the rows with `key`: cells 2 and 3, the bar, and the state.
    void setProgress(const QString &key, qint64 read, qint64 total);
    void setFailed(const QString &key);
    // A finished transfer whose size was never known still ends its row.
    void setFinishedWithoutSize(const QString &key);

    QString cellText(int row, int column) const;
    int icon(int row) const { return m_rows.at(row).icon; }
    double progress(int row) const { return m_rows.at(row).progress; }
    bool isRed(int row) const { return m_rows.at(row).red; }
    QRgb barColour(int row) const { return m_rows.at(row).barColour; }

private:
    struct Row
    {
        QString key;
        std::array<QString, ColumnCount> cells;
        int icon = Connecting;
        double progress = 0;
        bool red = false;
        QRgb barColour = 0;
    };
    void changed(int row);

    QList<Row> m_rows;
};

// The download side of the main window: queues downloads into the list, refuses
// duplicates and answers the downloader's reports with the list's texts and notices.
class DownloadList final : public QObject
{
    Q_OBJECT

public:
    using NoticeSink = std::function<void(const QString &)>;

    // Downloads go into `downloadFolder`; notices go to `notices`, error-log entries to
    // `errorLog`.
    DownloadList(QString downloadFolder, NoticeSink notices, Downloader::TextSink errorLog,
                 QObject *parent = nullptr);

    DownloadListModel *model() const { return m_model; }
    Downloader *downloader() const { return m_downloader; }
    ProgressColours &colours() { return m_colours; }

    // Start-up: the colour table and the first bar's colour.
    void initColours();

    // A download of `address` into the download folder under `fileName`, shown as `title`.
    void StartSongDownload(const QString &title, const QString &address, const QString &fileName);
    void AddDownloadTask(const QString &address, const QString &targetPath, const QString &rowText);

signals:
    // The end of a batch, after its notices (the view lays out its bars again).
    void batchEnded();

private:
    void onProgress(qint64 read, qint64 total, const QString &key);
    void onError(const QString &key);
    void onComplete(qint64 total, const QString &key);
    void onAllComplete(const QStringList &notDownloaded);
    void notice(const QString &text);

    QString m_folder;
    NoticeSink m_notices;
    DownloadListModel *m_model;
    Downloader *m_downloader;
    ProgressColours m_colours;
    std::optional<QRgb> m_firstBarColour;
};

} // namespace lyrobin
