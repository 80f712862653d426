#include "download/downloadlistmodel.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

constexpr qint64 Mebibyte = 1048576;

const QString ConnectingWord = u"连接中..."_s;
const QString WaitingWord = u"等待中"_s;
const QString DownloadingWord = u"下载中"_s;
const QString FinishedWord = u"完毕"_s;
const QString ErrorWord = u"错误"_s;
const QString StoppedWord = u"已停止"_s;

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
    m_table[size_t(index)] = rgbOf(red, green, blue);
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
        return int((column == TitleColumn || column == StateColumn ? Qt::AlignLeft : Qt::AlignRight) |
                   Qt::AlignVCenter);
    case RedRole:
        return row.red && (column == TitleColumn || column == StateColumn);
    case KeyRole:
        return row.key;
    case ProgressRole:
        return row.progress;
    case BarColourRole:
        return row.barColour;
    case IconRole:
        return row.icon;
    case Qt::ToolTipRole:
        return row.reason.isEmpty() ? QVariant() : QVariant(row.reason);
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
        return int((section == TitleColumn || section == StateColumn ? Qt::AlignLeft : Qt::AlignRight) |
                   Qt::AlignVCenter);
    return {};
}

bool DownloadListModel::addRow(const QString &key, const QString &rowText, Rgb barColour, bool waiting)
{
    if (hasKey(key))
        return false;
    const int at = int(m_rows.size());
    beginInsertRows({}, at, at);
    m_rows.append(Row{key,
                      {rowText, u" "_s, u" "_s, u" "_s, waiting ? WaitingWord : ConnectingWord},
                      Connecting,
                      0,
                      false,
                      barColour,
                      {}});
    m_rowOfKey.insert(key, at);
    endInsertRows();
    return true;
}

void DownloadListModel::changed(int row)
{
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void DownloadListModel::setProgress(const QString &key, qint64 read, qint64 total)
{
    const int i = rowOf(key);
    if (i < 0 || total <= 0)
        return;
    Row &row = m_rows[i];
    row.cells[PercentColumn] = percentText(read, total);
    row.cells[RemainingColumn] = remainingText(total - read);
    row.progress = double(float(double(read) / double(total) * 100.0));
    if (row.progress == 100.0) {
        row.cells[StateColumn] = FinishedWord;
        row.icon = Finished;
    } else if (row.cells[StateColumn] != DownloadingWord) {
        row.cells[StateColumn] = DownloadingWord;
        row.icon = Downloading;
    }
    changed(i);
}

void DownloadListModel::setConnecting(const QString &key)
{
    const int i = rowOf(key);
    if (i < 0 || m_rows[i].cells[StateColumn] != WaitingWord)
        return;
    m_rows[i].cells[StateColumn] = ConnectingWord;
    changed(i);
}

void DownloadListModel::setFailed(const QString &key, const QString &reason)
{
    setEnded(key, reason, ErrorWord, true);
}

void DownloadListModel::setStopped(const QString &key)
{
    // What had arrived is gone with its temporary file: the bar and figures start again.
    if (const int i = rowOf(key); i >= 0) {
        Row &row = m_rows[i];
        row.cells[BarColumn] = row.cells[PercentColumn] = row.cells[RemainingColumn] = u" "_s;
        row.progress = 0;
    }
    setEnded(key, StoppedWord, StoppedWord, false);
}

// A row that ended without its file: it can be tried again.
void DownloadListModel::setEnded(const QString &key, const QString &reason, const QString &word, bool red)
{
    const int i = rowOf(key);
    if (i < 0)
        return;
    Row &row = m_rows[i];
    row.reason = reason;
    row.cells[StateColumn] = word;
    row.icon = Error;
    row.red = red;
    changed(i);
}

void DownloadListModel::setRetrying(const QString &key, int attempt, int of)
{
    const int i = rowOf(key);
    if (i < 0)
        return;
    m_rows[i].cells[StateColumn] = u"重试中 (%1/%2)"_s.arg(attempt).arg(of);
    changed(i);
}

void DownloadListModel::restart(const QString &key, bool waiting)
{
    const int i = rowOf(key);
    if (i < 0)
        return;
    Row &row = m_rows[i];
    row.cells = {row.cells[TitleColumn], u" "_s, u" "_s, u" "_s, waiting ? WaitingWord : ConnectingWord};
    row.icon = Connecting;
    row.progress = 0;
    row.red = false;
    row.reason.clear();
    changed(i);
}

void DownloadListModel::setFinishedWithoutSize(const QString &key)
{
    const int i = rowOf(key);
    if (i < 0)
        return;
    Row &row = m_rows[i];
    if (row.icon == Finished || row.icon == Error)
        return;
    row.cells[PercentColumn] = percentText(1, 1);
    row.cells[RemainingColumn] = remainingText(0);
    row.cells[StateColumn] = FinishedWord;
    row.icon = Finished;
    row.progress = 100;
    changed(i);
}

QString DownloadListModel::cellText(int row, int column) const
{
    return m_rows.at(row).cells.at(size_t(column));
}

} // namespace lyrobin
