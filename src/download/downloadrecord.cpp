/*
 * Keeps the download list's state between runs as a compact JSON record. writeRecord and
 * readRecord convert RecordContents (songs not yet fetched, and ended rows) to and from bytes,
 * checking every field on the way in. DownloadRecord links this to a DownloadList and a
 * SongJobQueue: their changes start a single-shot timer, and its timeout writes the record into a
 * SongArchive when keepIn gave one, otherwise into its file through QSaveFile. load() puts the old
 * rows back marked as earlier and holds the unfinished songs until resume() queues them; until
 * then contents() still counts them. keepIn must come before load() for the archive to be read
 * instead of the file.
 */
#include "download/downloadrecord.h"

#include "library/songarchive.h"

#include "download/downloadlist.h"
#include "download/songjobqueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// A record with any other version is read as empty.
constexpr int RecordVersion = 1;
// Songs past this count in a record are not read.
constexpr qsizetype MaxUnfinished = 100000;

// contents() passes only ended rows, so the default covers Done.
QString stateName(TransferState state)
{
    switch (state) {
    case TransferState::Failed:
        return u"failed"_s;
    case TransferState::Stopped:
        return u"stopped"_s;
    default:
        return u"done"_s;
    }
}

// An unknown name gives nothing, and rowOf then drops the row.
std::optional<TransferState> stateOfName(const QString &name)
{
    if (name == u"done")
        return TransferState::Done;
    if (name == u"failed")
        return TransferState::Failed;
    if (name == u"stopped")
        return TransferState::Stopped;
    return std::nullopt;
}

// `covers` holds each distinct cover once; a song names its cover by its place there.
QJsonObject songObject(const KeptSong &song, QList<QByteArray> &covers)
{
    const SongJob &job = song.job;
    QJsonObject object{{u"songId"_s, job.songId},
                       {u"title"_s, job.stem},
                       {u"pageTitle"_s, job.pageTitle},
                       {u"singer"_s, job.singer},
                       {u"album"_s, job.album},
                       {u"number"_s, job.number},
                       {u"duration"_s, job.duration},
                       {u"track"_s, job.track},
                       {u"quality"_s, job.quality},
                       {u"pattern"_s, job.namePattern},
                       {u"playlist"_s, song.playlistTitle},
                       {u"finished"_s, song.finished}};
    if (!job.subfolder.isEmpty())
        object.insert(u"subfolder"_s, job.subfolder);
    if (!job.cover.isEmpty()) {
        // Covers are matched by their JPEG bytes, so ten songs of one album store one picture and
        // each names index 0.
        qsizetype at = covers.indexOf(job.cover.jpeg);
        if (at < 0) {
            at = covers.size();
            covers.append(job.cover.jpeg);
        }
        object.insert(u"cover"_s, int(at));
    }
    return object;
}

QJsonObject rowObject(const KeptRow &row)
{
    QJsonObject object{{u"key"_s, row.key},
                       {u"rowText"_s, row.rowText},
                       {u"state"_s, stateName(row.state)},
                       {u"bytes"_s, row.bytes},
                       {u"quality"_s, row.quality}};
    if (!row.savedPath.isEmpty())
        object.insert(u"savedPath"_s, row.savedPath);
    if (row.failure) {
        object.insert(u"failure"_s, QJsonObject{{u"kind"_s, int(row.failure->kind)},
                                                {u"status"_s, row.failure->httpStatus},
                                                {u"site"_s, row.failure->siteText},
                                                {u"detail"_s, row.failure->detail}});
    }
    return object;
}

// A text field, at most `limit` characters; nothing when it is not text.
std::optional<QString> text(const QJsonObject &object, const QString &name, qsizetype limit = 4096)
{
    // A missing field counts as empty text. A field of the wrong type, or one that is too long,
    // makes the caller drop the object.
    const QJsonValue value = object.value(name);
    if (value.isUndefined())
        return QString();
    if (!value.isString() || value.toString().size() > limit)
        return std::nullopt;
    return value.toString();
}

int whole(const QJsonObject &object, const QString &name, int least, int most)
{
    // A missing or non-number field reads as -1. Any value outside least..most falls back to
    // least: a quality of 7 becomes 0. A fraction is truncated, so 2.7 becomes 2.
    const double value = object.value(name).toDouble(-1);
    return value >= least && value <= most ? int(value) : least;
}

std::optional<KeptSong> songOf(const QJsonObject &object, const QList<CoverPicture> &covers)
{
    KeptSong song;
    SongJob &job = song.job;
    const auto songId = text(object, u"songId"_s), title = text(object, u"title"_s),
               pageTitle = text(object, u"pageTitle"_s), singer = text(object, u"singer"_s),
               album = text(object, u"album"_s), number = text(object, u"number"_s),
               duration = text(object, u"duration"_s), pattern = text(object, u"pattern"_s),
               playlist = text(object, u"playlist"_s);
    // Every text field must be valid text, and the id and title must not be empty; otherwise the
    // song is dropped.
    if (!songId || !title || !pageTitle || !singer || !album || !number || !duration || !pattern ||
        !playlist || songId->isEmpty() || title->isEmpty())
        return std::nullopt;
    // The stem names a file in the download folder: it must be one SafeFileName leaves as it is.
    QString safe = *title;
    if (SafeFileName(safe) != *title)
        return std::nullopt;
    job.songId = *songId;
    job.stem = *title;
    job.pageTitle = *pageTitle;
    job.singer = *singer;
    job.album = *album;
    job.number = *number;
    job.duration = *duration;
    job.track = whole(object, u"track"_s, 0, 9999);
    job.quality = whole(object, u"quality"_s, 0, 5);
    // An empty pattern falls back to the default one.
    job.namePattern = pattern->isEmpty() ? DefaultFileNamePattern.toString() : *pattern;
    // The folder the pattern put it in: never one that leaves the download folder.
    job.subfolder = object.value(u"subfolder"_s).toString();
    if (!isSafeSubfolder(job.subfolder))
        return std::nullopt;
    song.playlistTitle = *playlist;
    song.finished = object.value(u"finished"_s).toBool(false);
    // An album's cover, for the tags; a cover that cannot be read is left out.
    if (object.contains(u"cover"_s))
        job.cover = covers.value(whole(object, u"cover"_s, -1, int(covers.size()) - 1));
    // Besides lying in 0..5, the quality must name a known quality.
    if (!qualityByCode(job.quality))
        return std::nullopt;
    return song;
}

std::optional<KeptRow> rowOf(const QJsonObject &object)
{
    KeptRow row;
    const auto key = text(object, u"key"_s), rowText = text(object, u"rowText"_s),
               savedPath = text(object, u"savedPath"_s), state = text(object, u"state"_s);
    const std::optional<TransferState> kind = state ? stateOfName(*state) : std::nullopt;
    if (!key || !rowText || !savedPath || !kind || key->isEmpty())
        return std::nullopt;
    row.key = *key;
    row.rowText = *rowText;
    row.savedPath = *savedPath;
    row.state = *kind;
    const double bytes = object.value(u"bytes"_s).toDouble(0);
    // A negative or non-number byte count, or one of 9e15 or more, becomes 0.
    row.bytes = bytes >= 0 && bytes < 9e15 ? qint64(bytes) : 0;
    row.quality = whole(object, u"quality"_s, 0, 5);
    const QJsonObject failure = object.value(u"failure"_s).toObject();
    if (!failure.isEmpty()) {
        const auto site = text(failure, u"site"_s), detail = text(failure, u"detail"_s, 65536);
        // The kind is held to 0..Stopped and the status to 0..999; out of range each becomes 0. A
        // site or detail that is not valid text becomes empty.
        row.failure = Failure{FailureKind(whole(failure, u"kind"_s, 0, int(FailureKind::Stopped))),
                              whole(failure, u"status"_s, 0, 999), site.value_or(QString()),
                              detail.value_or(QString())};
    }
    // A failed or stopped row always gets a failure, so the model has a reason to show: Stopped
    // for a stopped row, NetworkLost for a failed one.
    if (row.state != TransferState::Done && !row.failure)
        row.failure =
            Failure{row.state == TransferState::Stopped ? FailureKind::Stopped : FailureKind::NetworkLost};
    return row;
}

} // namespace

QByteArray writeRecord(const RecordContents &contents)
{
    QJsonArray unfinished, history, covers;
    QList<QByteArray> pictures;
    // The songs go first because writing them gathers the distinct covers into pictures.
    for (const KeptSong &song : contents.unfinished)
        unfinished.append(songObject(song, pictures));
    for (const KeptRow &row : contents.history)
        history.append(rowObject(row));
    for (const QByteArray &jpeg : std::as_const(pictures))
        covers.append(QString::fromLatin1(jpeg.toBase64()));
    QJsonObject root{{u"version"_s, RecordVersion}, {u"unfinished"_s, unfinished}, {u"history"_s, history}};
    // The "covers" key is written only when some song has a cover.
    if (!covers.isEmpty())
        root.insert(u"covers"_s, covers);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

RecordContents readRecord(const QByteArray &bytes)
{
    RecordContents contents;
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    // Unparsable bytes give an empty object whose version reads 0, so they are treated like a
    // wrong version.
    if (root.value(u"version"_s).toInt() != RecordVersion)
        return contents;
    QList<CoverPicture> covers;
    for (const QJsonValue &value : root.value(u"covers"_s).toArray())
        covers.append(coverFromJpeg(QByteArray::fromBase64(value.toString().toLatin1())));
    for (const QJsonValue &value : root.value(u"unfinished"_s).toArray()) {
        if (contents.unfinished.size() >= MaxUnfinished)
            break;
        if (const std::optional<KeptSong> song = songOf(value.toObject(), covers))
            contents.unfinished.append(*song);
    }
    const QJsonArray history = root.value(u"history"_s).toArray();
    // Entries before the last MaxHistory are skipped without parsing, so the newest rows are the
    // ones kept.
    for (qsizetype i = std::max<qsizetype>(0, history.size() - DownloadRecord::MaxHistory);
         i < history.size(); ++i) {
        if (const std::optional<KeptRow> row = rowOf(history.at(i).toObject()))
            contents.history.append(*row);
    }
    return contents;
}

DownloadRecord::DownloadRecord(QString path, DownloadList *list, SongJobQueue *jobs, TextSink errorLog,
                               QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_list(list), m_jobs(jobs), m_errorLog(std::move(errorLog)),
      m_saveTimer(new QTimer(this))
{
    // Single-shot: a burst of changes leads to one save, SaveDelayMs after the first change.
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(SaveDelayMs);
    connect(m_saveTimer, &QTimer::timeout, this, &DownloadRecord::saveNow);
    const DownloadListModel *model = m_list->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &DownloadRecord::saveLater);
    connect(model, &QAbstractItemModel::dataChanged, this, &DownloadRecord::saveLater);
    connect(m_jobs, &SongJobQueue::submitted, this, &DownloadRecord::saveLater);
    connect(m_jobs, &SongJobQueue::handedOver, this, &DownloadRecord::saveLater);
}

DownloadRecord::~DownloadRecord() = default;

void DownloadRecord::saveLater()
{
    // A running timer is not restarted, so a steady stream of changes still saves at least once
    // per delay.
    if (!m_saveTimer->isActive())
        m_saveTimer->start();
}

void DownloadRecord::keepIn(SongArchive *archive)
{
    m_archive = archive;
    QFile file(m_path);
    // With no archive, or no file, there is nothing to take in.
    if (!archive || !file.exists())
        return;
    // Taken in once: the file stays beside it as it was, renamed.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileBytes) {
        if (m_errorLog)
            m_errorLog(u"下载记录无法读取: "_s + m_path);
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // When the archive refuses the bytes, the file stays where it is and is tried again next time.
    if (!archive->setRecord(bytes))
        return; // stays in the file, taken in next time
    const QString aside = m_path + u".bak"_s;
    // Any older .bak is removed first, because QFile::rename does not replace an existing file.
    QFile::remove(aside);
    if (!QFile::rename(m_path, aside) && m_errorLog)
        m_errorLog(u"下载记录已移入记录库，原文件无法改名: "_s + m_path);
}

void DownloadRecord::load()
{
    QByteArray bytes;
    // With an archive, the file is not read at all.
    if (m_archive) {
        bytes = m_archive->record();
    } else {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        if (file.size() > MaxFileBytes) {
            if (m_errorLog)
                m_errorLog(u"下载记录过大，未读取: "_s + m_path);
            return;
        }
        bytes = file.readAll();
    }
    if (bytes.isEmpty())
        return;
    const RecordContents contents = readRecord(bytes);
    m_unfinished = contents.unfinished;
    DownloadListModel *model = m_list->model();
    for (const KeptRow &row : contents.history) {
        Transfer t;
        t.key = row.key;
        // A savedPath equal to the key is stored as empty, matching a row whose file kept its
        // target name.
        t.savedPath = row.savedPath == row.key ? QString() : row.savedPath;
        t.rowText = row.rowText;
        t.state = row.state;
        t.failure = row.failure;
        // A done row gets received equal to total, at least 1, so its bar is full and its percent
        // text appears: a done row recorded with 0 bytes shows "100%".
        t.received = t.total = row.state == TransferState::Done ? std::max<qint64>(row.bytes, 1) : 0;
        t.savedQuality = row.quality;
        // Row count mod 8 follows the same 0-to-7 cycle as NextProgressColor.
        t.barColour = m_list->colours().colour(model->rowCount() % 8); // the list's colours in turn
        // The earlier flag keeps these rows out of summary().
        t.earlier = true;
        m_list->records()->addRow(std::move(t));
    }
}

QStringList DownloadRecord::unfinishedTitles() const
{
    QStringList titles;
    for (const KeptSong &s : m_unfinished) {
        if (!s.finished)
            titles.append(s.job.stem.isEmpty() ? s.job.pageTitle : s.job.stem);
    }
    return titles;
}

qsizetype DownloadRecord::unfinishedCount() const
{
    return std::count_if(m_unfinished.begin(), m_unfinished.end(),
                         [](const KeptSong &s) { return !s.finished; });
}

int DownloadRecord::resume()
{
    // Emptying m_unfinished keeps contents() from counting these songs twice once the queue holds
    // them.
    const QList<KeptSong> songs = std::exchange(m_unfinished, {});
    // One batch per quality and playlist, in the order the songs came; the songs a batch
    // saved already are in its playlist, not queued again.
    QList<std::pair<int, QString>> batches;
    for (const KeptSong &song : songs) {
        const std::pair<int, QString> batch{song.job.quality, song.playlistTitle};
        // Only pairs with at least one unfinished song become a batch; the first song of each pair
        // sets the batch order.
        if (!song.finished && !batches.contains(batch))
            batches.append(batch);
    }
    int queued = 0;
    for (const auto &[quality, playlist] : batches) {
        QList<SongJob> jobs, wholeList;
        for (const KeptSong &song : songs) {
            if (song.job.quality != quality || song.playlistTitle != playlist)
                continue;
            wholeList.append(song.job);
            if (!song.finished)
                jobs.append(song.job);
        }
        queued += int(
            m_jobs->downloadAll(jobs, quality, playlist, playlist.isEmpty() ? QList<SongJob>() : wholeList)
                .size());
    }
    // The next save takes the songs from the queue rather than from m_unfinished.
    saveLater();
    return queued;
}

void DownloadRecord::clearHistory()
{
    // Ended rows go, and the record is written at once instead of after the delay.
    m_list->records()->removeEndedRows();
    saveNow();
}

RecordContents DownloadRecord::contents() const
{
    RecordContents contents;
    for (const SongJobQueue::UnfinishedSong &song : m_jobs->unfinishedSongs())
        contents.unfinished.append({song.job, song.playlistTitle, song.finished});
    // Not queued again yet: still unfinished.
    contents.unfinished += m_unfinished;
    const DownloadListModel *model = m_list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const Transfer &t = model->transfer(row);
        // Rows still running or waiting are not written as history.
        if (!t.ended())
            continue;
        contents.history.append({t.key, t.savedPath, t.rowText, t.state, t.failure,
                                 t.state == TransferState::Done ? t.total : 0, t.savedQuality});
    }
    // When there are too many rows, the oldest are dropped.
    if (contents.history.size() > MaxHistory)
        contents.history = contents.history.mid(contents.history.size() - MaxHistory);
    return contents;
}

bool DownloadRecord::saveNow()
{
    // The timer is stopped so that a pending delayed save does not write again.
    m_saveTimer->stop();
    const RecordContents now = contents();
    if (m_archive)
        return m_archive->setRecord(writeRecord(now));
    // Nothing to keep and nothing kept before: no file.
    if (now.unfinished.isEmpty() && now.history.isEmpty() && !QFileInfo::exists(m_path))
        return true;
    // The parent folder is created if needed; QSaveFile cannot open the file without it.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    // QSaveFile writes to a temporary file and replaces the record only on commit, so a failed
    // write leaves the old record as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(writeRecord(now)) < 0 || !file.commit()) {
        if (m_errorLog)
            m_errorLog(u"下载记录无法写入: "_s + m_path + u": "_s + file.errorString());
        return false;
    }
    return true;
}

} // namespace lyrobin
