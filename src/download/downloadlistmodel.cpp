/*
 * Turns the transfer records into what a table view shows. Free helpers format byte counts,
 * seconds and row counts as cell texts. DownloadListModel holds no row data of its own: it reads
 * each Transfer through the TransferRecords pointer whenever a role is asked for, and picks the
 * text, alignment, icon, bar colour, tooltip and red marking from the row's state. It passes the
 * records' add, change and remove signals on as Qt insert, dataChanged and reset notifications, so
 * the records must send aboutToAdd before added and aboutToRemove before removed. ProgressColours
 * keeps the bar colour table and a cursor that cycles through entries 0 to 7.
 */
#include "download/downloadlistmodel.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// 1024 × 1024 bytes: the point at which the size texts switch from KB to MB.
constexpr qint64 Mebibyte = 1048576;

} // namespace

// Every slot goes through SetProgressColor with an index in range, so each call succeeds; the
// cursor m_index is left where it was.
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
    // An index out of range leaves the table untouched.
    if (index < 0 || index >= Entries)
        return false;
    m_table[size_t(index)] = rgbOf(red, green, blue);
    return true;
}

void ProgressColours::NextProgressColor()
{
    // Only entries 0 to 7 are cycled: 6 → 7 → 0. Entries 8 and 9 are stored but the cursor never
    // reaches them.
    m_index = m_index == 7 ? 0 : m_index + 1;
}

QString percentText(qint64 read, qint64 total)
{
    // Rounds to the nearest whole percent: 1 of 3 bytes is 33.3 → "33%", and 2 of 3 is "67%".
    // cellText calls it only when total > 0.
    return QString::number(std::llround(double(read) / double(total) * 100.0)) + u'%';
}

QString remainingText(qint64 remaining)
{
    // Below 1 MiB the text is in KB with one decimal, so 1536 bytes gives "1.5 KB". From 1048576
    // bytes on it is in MB with two decimals, so 1572864 gives "1.50 MB".
    if (remaining < Mebibyte)
        return QString::number(double(remaining) / 1024.0, 'f', 1) + u" KB"_s;
    return QString::number(double(remaining) / double(Mebibyte), 'f', 2) + u" MB"_s;
}

QString sizeText(qint64 bytes)
{
    // Same boundary as remainingText but coarser: 10240 bytes gives "10 KB", and 1572864 gives
    // "1.5 MB".
    if (bytes < Mebibyte)
        return QString::number(double(bytes) / 1024.0, 'f', 0) + u" KB"_s;
    return QString::number(double(bytes) / double(Mebibyte), 'f', 1) + u" MB"_s;
}

QString timeLeftText(qint64 seconds)
{
    // A negative estimate is shown as "0:00".
    seconds = std::max<qint64>(0, seconds);
    // Minutes are taken mod 60 so this piece also serves the hour form. Below an hour the minutes
    // are not padded: 125 s gives "2:05".
    const QString mmss = u"%1:%2"_s.arg((seconds / 60) % 60).arg(seconds % 60, 2, 10, QChar(u'0'));
    if (seconds < 3600)
        return mmss;
    // Hours are not wrapped: 3725 s gives "1:02:05".
    return u"%1:%2:%3"_s.arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QChar(u'0'))
        .arg(seconds % 60, 2, 10, QChar(u'0'));
}

QString summaryText(int done, int total, int failed, int remaining, int stopped)
{
    const QString head = u"已完成 %1 / %2 · 失败 %3"_s.arg(done).arg(total).arg(failed);
    // The stopped count appears only when it is non-zero, so a run with no stopped rows keeps the
    // shorter line.
    const QString stoppedPart = stopped > 0 ? u" · 已停止 %1"_s.arg(stopped) : QString();
    return head + stoppedPart + u" · 剩余 %1"_s.arg(remaining);
}

int DownloadListModel::columnWidthPixels(int column)
{
    static constexpr int widths[ColumnCount] = {229, 103, 84, 74, 89, 185};
    // The array is indexed directly, so column must lie in 0..ColumnCount-1.
    return widths[column];
}

DownloadListModel::DownloadListModel(const TransferRecords *records, QObject *parent)
    : QAbstractTableModel(parent), m_records(records)
{
    // Rows are added one at a time, and each add is wrapped in begin/endInsertRows.
    connect(records, &TransferRecords::aboutToAdd, this, [this](int row) { beginInsertRows({}, row, row); });
    connect(records, &TransferRecords::added, this, [this] { endInsertRows(); });
    connect(records, &TransferRecords::rowChanged, this,
            [this](int row) { emit dataChanged(index(row, 0), index(row, ColumnCount - 1)); });
    // Removal is passed on as a full model reset rather than row ranges, so views rebuild from
    // scratch however many rows went.
    connect(records, &TransferRecords::aboutToRemove, this, [this] { beginResetModel(); });
    connect(records, &TransferRecords::removed, this, [this] { endResetModel(); });
    // With no rows, index(0, 0) would be invalid, so nothing is sent.
    connect(records, &TransferRecords::everyRowChanged, this, [this] {
        if (m_records->size() > 0)
            emit dataChanged(index(0, 0), index(m_records->size() - 1, ColumnCount - 1));
    });
}

int DownloadListModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : m_records->size();
}

int DownloadListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    // Indexes past the records' current size give an empty value instead of reaching at().
    if (!index.isValid() || index.row() >= m_records->size())
        return {};
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(row, column);
    case Qt::TextAlignmentRole:
        // The title, status and info columns are left-aligned; the bar and the two number columns
        // are right-aligned. headerData uses the same rule, so captions line up with their cells.
        return int((column == TitleColumn || column >= StateColumn ? Qt::AlignLeft : Qt::AlignRight) |
                   Qt::AlignVCenter);
    case RedRole:
        // Only the title and status-word cells of a failed row are red.
        return isRed(row) && (column == TitleColumn || column == StateColumn);
    case KeyRole:
        return m_records->at(row).key;
    case ProgressRole:
        return progress(row);
    case BarColourRole:
        return m_records->at(row).barColour;
    case IconRole:
        return icon(row);
    case Qt::ToolTipRole: {
        const QString text = shortReason(row);
        // An empty reason gives a null QVariant, so no tooltip appears rather than an empty one.
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    default:
        return {};
    }
}

QVariant DownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole) {
        // Two columns are both captioned "状态": the bar and the status word.
        static const QString captions[ColumnCount] = {u"程序"_s, u"状态"_s, u"进度"_s,
                                                      u"剩余"_s, u"状态"_s, u"信息"_s};
        return captions[section];
    }
    if (role == Qt::TextAlignmentRole)
        return int((section == TitleColumn || section >= StateColumn ? Qt::AlignLeft : Qt::AlignRight) |
                   Qt::AlignVCenter);
    return {};
}














QString DownloadListModel::cellText(int row, int column) const
{
    const Transfer &t = m_records->at(row);
    switch (column) {
    case TitleColumn:
        return t.rowText;
    case PercentColumn:
        // A row with no known total shows a single space instead of "0%". The same goes for a
        // history row that ended without bytes.
        return t.total > 0 ? percentText(t.received, t.total) : u" "_s;
    case RemainingColumn:
        return t.total > 0 ? remainingText(t.total - t.received) : u" "_s;
    case StateColumn:
        // While the records report the network down, every row still running or waiting reads
        // "等待网络"; ended rows keep their own word.
        return m_records->networkDown() && !t.ended() ? u"等待网络"_s : stateWord(t.state, t.attempt, t.attempts);
    case InfoColumn:
        return infoText(row);
    default:
        return u" "_s;
    }
}

int DownloadListModel::icon(int row) const
{
    const Transfer &t = m_records->at(row);
    switch (t.state) {
    case TransferState::Done:
        return Finished;
    case TransferState::Failed:
        return Error;
    case TransferState::Stopped:
        return Stopped;
    case TransferState::Downloading:
        return Downloading;
    case TransferState::Retrying:
        // A retry of a row whose total is known keeps the downloading icon; before that it shows
        // connecting, like Waiting and every other state that falls to the default.
        return t.total > 0 ? Downloading : Connecting;
    default:
        return Connecting;
    }
}

double DownloadListModel::progress(int row) const
{
    return m_records->at(row).progress();
}

QString DownloadListModel::reason(int row) const
{
    const std::optional<Failure> &failure = m_records->at(row).failure;
    // A failure is shown only on an ended row, so a row that is running again with a failure still
    // set shows nothing.
    if (!failure || !m_records->at(row).ended())
        return {};
    const QString words = failureReason(*failure);
    // The detail goes on a second line unless it is empty or the same as the short words.
    return failure->detail.isEmpty() || failure->detail == words ? words : words + u'\n' + failure->detail;
}

QString DownloadListModel::shortReason(int row) const
{
    constexpr int MaxTooltip = 300;
    // A "已有" row uses its tooltip for the archive path rather than a reason.
    if (m_records->at(row).present)
        return m_records->at(row).savedPath; // where the song is
    const std::optional<Failure> &failure = m_records->at(row).failure;
    if (!failure || !m_records->at(row).ended())
        return {};
    const QString words = failureReason(*failure);
    // Only the detail's first line goes into the tooltip; reason() gives it in full.
    const QString line = failure->detail.section(u'\n', 0, 0).trimmed();
    QString text = line.isEmpty() || line == words ? words : words + u'\n' + line;
    // The cut keeps 299 characters plus the ellipsis, so the text is exactly 300.
    if (text.size() > MaxTooltip)
        text = text.left(MaxTooltip - 1) + u'…';
    // An address has no spaces to wrap at: its line is cut into pieces that fit on a screen.
    constexpr qsizetype MaxTooltipLine = 80;
    QStringList lines;
    for (const QString &line : text.split(u'\n')) {
        // The `at == 0` test lets an empty line still add one empty piece, so blank lines survive.
        // A 170-character address becomes pieces of 80, 80 and 10.
        for (qsizetype at = 0; at < line.size() || at == 0; at += MaxTooltipLine)
            lines.append(line.mid(at, MaxTooltipLine));
    }
    return lines.join(u'\n');
}

QString DownloadListModel::infoText(int row) const
{
    const Transfer &t = m_records->at(row);
    switch (t.state) {
    case TransferState::Waiting: {
        // The queue's index starts at 0, so the head of the queue reads "排队第 1 位". A waiting row
        // not in the queue, or no queue at all, shows nothing.
        const qsizetype place = m_records->waitingQueue() ? m_records->waitingQueue()->indexOf(t.key) : -1;
        return place < 0 ? QString() : u"排队第 %1 位"_s.arg(place + 1);
    }
    case TransferState::Downloading: {
        if (m_records->networkDown())
            return {}; // no speed, and no time left, while nothing can come
        // Figures beyond any real transfer (a petabyte a second, a wait of a year) are not shown.
        constexpr double MostBytesPerSecond = 1e15;
        constexpr double MostSecondsLeft = 366.0 * 24 * 3600;
        // The negated form also rejects a NaN speed.
        if (!(t.speed > 0 && t.speed < MostBytesPerSecond))
            return {};
        const QString speed = sizeText(qint64(t.speed)) + u"/s"_s;
        // Time left is the remaining bytes divided by the speed: 5 MiB left at 1 MiB/s gives "1.0
        // MB/s · 0:05".
        const double left = double(t.total - t.received) / t.speed;
        // The negated test also catches an infinite or NaN estimate. In that case, or when the
        // total is already reached, only the speed is shown.
        if (t.total <= t.received || !(left < MostSecondsLeft))
            return speed;
        // Adding 0.5 rounds to the nearest second before truncation.
        return speed + u" · "_s + timeLeftText(qint64(left + 0.5));
    }
    case TransferState::Done: {
        // "已有" wins over "已存在", which wins over the size. A done row with no total has no size
        // part.
        const QString size = t.present   ? u"已有"_s
                             : t.existed ? u"已存在"_s
                             : t.total > 0 ? sizeText(t.total)
                                           : QString();
        QStringList parts;
        if (!size.isEmpty())
            parts.append(size);
        // An unknown quality code adds nothing.
        if (const Quality *quality = qualityByCode(t.savedQuality))
            parts.append(quality->caption.trimmed().toString());
        if (!t.checkNote.isEmpty())
            parts.append(t.checkNote);
        return parts.join(u" · "_s);
    }
    case TransferState::Failed:
        return t.failure ? failureReason(*t.failure) : QString();
    default:
        return {};
    }
}



DownloadListModel::Summary DownloadListModel::summary() const
{
    Summary s;
    for (const Transfer &t : m_records->rows()) {
        // Rows loaded from an earlier run do not count towards this run's summary.
        if (t.earlier)
            continue;
        ++s.total;
        if (t.state == TransferState::Done)
            ++s.done;
        else if (t.state == TransferState::Failed)
            ++s.failed;
        else if (t.state == TransferState::Stopped)
            ++s.stopped;
        else
            ++s.remaining;
    }
    return s;
}

} // namespace lyrobin
