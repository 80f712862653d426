#include "download/downloadlist.h"

#include "common/commonservices.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

constexpr qint64 Mebibyte = 1048576;

const QString ConnectingWord = u"连接中..."_s;
const QString DownloadingWord = u"下载中"_s;
const QString FinishedWord = u"完毕"_s;
const QString ErrorWord = u"错误"_s;

} // namespace

void ProgressColours::InitProgressColors()
{
    static constexpr int table[Entries][3] = {{255, 204, 51}, {20, 226, 54}, {0, 255, 255}, {120, 120, 255},
                                              {0, 255, 0},    {255, 255, 0}, {255, 0, 255}, {71, 214, 102},
                                              {255, 204, 51}, {255, 204, 51}};
    for (int i = 0; i < Entries; ++i)
        SetProgressColor(table[i][0], table[i][1], table[i][2], i);
}

bool ProgressColours::SetProgressColor(int red, int green, int blue, int index)
{
    if (index < 0 || index >= Entries)
        return false;
    m_table[size_t(index)] = qRgb(red, green, blue);
    return true;
}

void ProgressColours::NextProgressColor()
{
    m_index = m_index == 7 ? 0 : m_index + 1;
}

QString percentText(qint64 read, qint64 total)
{
    return QString::number(std::llround(double(read) / double(total) * 100.0)) + u'%';
}

QString remainingText(qint64 remaining)
{
    if (remaining < Mebibyte)
        return QString::number(double(remaining) / 1024.0, 'f', 1) + u" KB"_s;
    return QString::number(double(remaining) / double(Mebibyte), 'f', 2) + u" MB"_s;
}

int DownloadListModel::columnWidthPixels(int column)
{
    static constexpr int widths[ColumnCount] = {229, 103, 84, 74, 89};
    return widths[column];
}

DownloadListModel::DownloadListModel(QObject *parent) : QAbstractTableModel(parent) {}

int DownloadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DownloadListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return row.cells.at(size_t(column));
    case Qt::TextAlignmentRole:
        return int((column == 0 || column == 4 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    case RedRole:
        return row.red && (column == 0 || column == 4);
    case KeyRole:
        return row.key;
    case ProgressRole:
        return row.progress;
    case BarColourRole:
        return row.barColour;
    case IconRole:
        return row.icon;
    default:
        return {};
    }
}

QVariant DownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole) {
        static const QString captions[ColumnCount] = {u"程序"_s, u"状态"_s, u"进度"_s, u"剩余"_s, u"状态"_s};
        return captions[section];
    }
    if (role == Qt::TextAlignmentRole)
        return int((section == 0 || section == 4 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    return {};
}

bool DownloadListModel::hasKey(const QString &key) const
{
    return std::any_of(m_rows.begin(), m_rows.end(), [&](const Row &row) { return row.key == key; });
}

void DownloadListModel::addRow(const QString &key, const QString &rowText, QRgb barColour)
{
    const int at = int(m_rows.size());
    beginInsertRows({}, at, at);
    m_rows.append(
        Row{key, {rowText, u" "_s, u" "_s, u" "_s, ConnectingWord}, Connecting, 0, false, barColour});
    endInsertRows();
}

void DownloadListModel::changed(int row)
{
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void DownloadListModel::setProgress(const QString &key, qint64 read, qint64 total)
{
    for (int i = 0; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        if (row.key != key)
            continue;
        row.cells[2] = percentText(read, total);
        row.cells[3] = remainingText(total - read);
        row.progress = double(float(double(read) / double(total) * 100.0));
        if (row.progress == 100.0) {
            row.cells[4] = FinishedWord;
            row.icon = Finished;
        } else if (row.cells[4] != DownloadingWord) {
            row.cells[4] = DownloadingWord;
            row.icon = Downloading;
        }
        changed(i);
    }
}

void DownloadListModel::setFailed(const QString &key)
{
    for (int i = 0; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        if (row.key != key)
            continue;
        row.cells[4] = ErrorWord;
        row.icon = Error;
        row.red = true;
        changed(i);
    }
}

void DownloadListModel::setFinishedWithoutSize(const QString &key)
{
    for (int i = 0; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        if (row.key != key || row.icon == Finished || row.icon == Error)
            continue;
        row.cells[2] = percentText(1, 1);
        row.cells[3] = remainingText(0);
        row.cells[4] = FinishedWord;
        row.icon = Finished;
        row.progress = 100;
        changed(i);
    }
}

QString DownloadListModel::cellText(int row, int column) const
{
    return m_rows.at(row).cells.at(size_t(column));
}

DownloadList::DownloadList(QString downloadFolder, NoticeSink notices, Downloader::TextSink errorLog,
                           QObject *parent)
    : QObject(parent), m_folder(std::move(downloadFolder)), m_notices(std::move(notices)),
      m_model(new DownloadListModel(this)), m_downloader(new Downloader(m_notices, std::move(errorLog), this))
{
    connect(m_downloader, &Downloader::DownloadProgress, this, &DownloadList::onProgress);
    connect(m_downloader, &Downloader::DownloadError, this, &DownloadList::onError);
    connect(m_downloader, &Downloader::DownloadComplete, this, &DownloadList::onComplete);
    connect(m_downloader, &Downloader::DownloadAllComplete, this, &DownloadList::onAllComplete);
    m_colours.InitProgressColors();
}

void DownloadList::initColours()
{
    m_colours.InitProgressColors();
    m_firstBarColour = m_colours.current();
    m_colours.NextProgressColor();
}

void DownloadList::notice(const QString &text)
{
    if (m_notices)
        m_notices(text);
}

void DownloadList::StartSongDownload(const QString &title, const QString &address, const QString &fileName)
{
    AddDownloadTask(address, pathInFolder(m_folder, fileName), u' ' + title);
}

void DownloadList::AddDownloadTask(const QString &address, const QString &targetPath, const QString &rowText)
{
    if (m_model->hasKey(targetPath)) {
        notice(u"[系统提示] 下载任务重复，无法继续下载..."_s);
        return;
    }
    // Bar 0 took its colour at start-up; every later bar takes the next one.
    QRgb colour = 0;
    if (m_model->rowCount() == 0 && m_firstBarColour) {
        colour = *m_firstBarColour;
    } else {
        colour = m_colours.current();
        m_colours.NextProgressColor();
    }
    m_model->addRow(targetPath, rowText, colour);
    if (!m_downloader->BeginDownload(address, targetPath))
        onError(targetPath); // an address that cannot be fetched fails at once
}

void DownloadList::onProgress(qint64 read, qint64 total, const QString &key)
{
    m_model->setProgress(key, read, total);
}

void DownloadList::onError(const QString &key)
{
    notice(u"[系统提示：下载文件] "_s + key + u"错误"_s);
    m_model->setFailed(key);
}

void DownloadList::onComplete(qint64 total, const QString &key)
{
    notice(u"[系统提示] 下载完成 "_s + key + u", 字节 = "_s + QString::number(total));
    m_model->setFinishedWithoutSize(key);
}

void DownloadList::onAllComplete(const QStringList &notDownloaded)
{
    notice(u"[系统提示] 所有文件下载完成"_s);
    for (qsizetype i = 1; i < notDownloaded.size(); ++i)
        notice(u"[系统提示] 文件未下载: "_s + notDownloaded.at(i));
    emit batchEnded();
}

} // namespace lyrobin
