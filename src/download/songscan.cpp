/*
 * Walks folders of audio files, reads each file's tags for the site's song id, and brings the
 * archive up to date: a recorded song whose file has gone is pointed at the file found, and a file
 * the archive does not hold yet is added with the quality its content sniffs as. scanForSavedSongs
 * does the work on whatever thread calls it. SongScan runs it on a thread of its own against an
 * archive opened there, shares a stop flag with that thread, and hands the outcome back to the
 * owner's thread as finished(). scanNotice turns an outcome into the log line.
 */
#include "download/songscan.h"

#include "download/songfile.h"
#include "library/audiodigest.h"
#include "library/songarchive.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

using namespace Qt::StringLiterals;

namespace lyrobin {

int qualityOfSongFile(const QString &path, int bitrateKbps)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The kind comes from the file's content, not its extension; an MP3 splits on bitrate, e.g.
    // 320 kbit/s gives 3 and 192 gives 2.
    switch (sniffAudioFile(file)) {
    case AudioKind::Flac:
        return 5;
    case AudioKind::Ape:
        return 4;
    case AudioKind::Mp3:
        return bitrateKbps >= 256 ? 3 : 2;
    case AudioKind::M4a:
        return 1;
    default:
        return 0;
    }
}

ScanOutcome scanForSavedSongs(SongArchive &archive, const QStringList &folders, const std::atomic<bool> *stop)
{
    ScanOutcome outcome;
    const QStringList audio = {u"*.flac"_s, u"*.mp3"_s, u"*.m4a"_s, u"*.ape"_s, u"*.ogg"_s, u"*.wav"_s};
    for (const QString &folder : folders) {
        QDirIterator files(folder, audio, QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            // Checked before each file, so a stop ends the walk between files; the counts so far
            // are returned, and what was already written to the archive stays.
            if (stop && stop->load()) {
                outcome.stopped = true;
                return outcome;
            }
            const QFileInfo info(files.next());
            const QString path = info.absoluteFilePath();
            ++outcome.files;
            const TaggedSong tagged = readTaggedSong(path);
            // A file with neither a mid nor a positive number carries no site id and is counted
            // only in files.
            if (tagged.mid.isEmpty() && tagged.number == 0)
                continue;
            ++outcome.withId;
            const QList<SavedSong> rows = archive.saved(tagged.mid, tagged.number);
            // This exact path is already recorded for the song, so nothing changes for it.
            if (std::any_of(rows.begin(), rows.end(), [&](const SavedSong &row) { return row.path == path; }))
                continue;
            const int quality = qualityOfSongFile(path, tagged.bitrateKbps);
            // A row whose file is gone, of this file's quality if there is one.
            const SavedSong *gone = nullptr;
            // Among rows whose file is missing, the first is taken and replaced only by a later
            // one matching this file's quality when the one taken does not; e.g. gone rows of
            // quality 2 then 5 for a FLAC file (5) pick the second.
            for (const SavedSong &row : rows) {
                if (QFileInfo(row.path).isFile())
                    continue;
                if (!gone || (row.quality == quality && gone->quality != quality))
                    gone = &row;
            }
            // A gone row wins over adding, even for a file of quality 0; the file counts as found
            // only when relocate succeeds.
            if (gone) {
                if (archive.relocate(gone->path, path, info.size())) {
                    ++outcome.foundAgain;
                    outcome.found.append(path);
                }
                continue;
            }
            // Reached when every row of the song still has its file, or there is none: such a file
            // becomes a row of its own, but one that sniffs as none of the graded kinds (OGG or
            // WAV among them) is not recorded.
            if (quality == 0)
                continue;
            SavedSong song;
            song.mid = tagged.mid;
            song.id = tagged.number;
            song.title = tagged.title;
            song.singers = tagged.artist;
            song.album = tagged.album;
            song.quality = quality;
            song.path = path;
            song.size = info.size();
            song.when = info.lastModified().toUTC();
            // A file whose digest cannot be taken is stored with an empty one.
            song.audioDigest = audioDigest(path).value_or(QByteArray());
            if (archive.add(song)) {
                ++outcome.added;
                outcome.found.append(path);
            }
        }
    }
    return outcome;
}

SongScan::SongScan(QObject *parent) : QObject(parent) {}

SongScan::~SongScan()
{
    // Set before waiting so the walk sees it at its next file and the wait ends soon.
    m_stop = true;
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

bool SongScan::start(const QString &archivePath, const QStringList &folders)
{
    // m_thread stays set until the queued hand-back clears it, so a second start is refused until
    // finished() is about to be emitted.
    if (m_thread)
        return false;
    m_stop = false;
    m_thread = QThread::create([this, archivePath, folders] {
        ScanOutcome outcome;
        // Opened inside the thread, so its connection belongs to that thread and not to the
        // caller's.
        SongArchive archive(archivePath);
        if (archive.isOpen())
            outcome = scanForSavedSongs(archive, folders, &m_stop);
        else
            outcome.error = u"下载记录库无法打开"_s;
        // Handed back on the caller's thread; dropped when this object is gone.
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
                // Runs on this object's thread after the worker has finished its body; waiting
                // lets the thread end before it is deleted, and clearing m_thread before the
                // signal lets a slot of finished() start the next scan.
                m_thread->wait();
                delete std::exchange(m_thread, nullptr);
                emit finished(outcome);
            },
            Qt::QueuedConnection);
    });
    m_thread->start();
    return true;
}

QString scanNotice(const ScanOutcome &outcome)
{
    if (!outcome.error.isEmpty())
        return u"[系统提示] 无法扫描: "_s + outcome.error;
    return u"[系统提示] 扫描完成：%1 个音频文件，找回 %2 首，新记入 %3 首"_s.arg(outcome.files)
        .arg(outcome.foundAgain)
        .arg(outcome.added);
}

} // namespace lyrobin
