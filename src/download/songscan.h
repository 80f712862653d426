#pragma once

// Finding saved songs again where they are now, by the song id their tags carry.

#include <atomic>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QThread;

namespace lyrobin {

class SongArchive;

struct ScanOutcome
{
    int files = 0;      // audio files looked at
    int withId = 0;     // of them, those whose tags name a song of the site
    int foundAgain = 0; // recorded songs whose file had gone, pointed at where it is now
    int added = 0;      // songs the archive did not know, recorded
    QStringList found;  // the files found again or added
    bool stopped = false;
    QString error;      // why the archive could not be scanned into
};

// The quality a song file stands for: FLAC 5, APE 4, MP3 at 256 kbit/s or more 3, other MP3
// 2, M4A 1; 0 for any other file.
int qualityOfSongFile(const QString &path, int bitrateKbps);

// Reads the tags of every audio file under `folders` (not following links). A file whose
// song the archive records under a path where no file is any more takes that row's place;
// a song it does not record is added, with the quality its file stands for. `stop`, when
// set from another thread, ends the walk early.
ScanOutcome scanForSavedSongs(SongArchive &archive, const QStringList &folders,
                              const std::atomic<bool> *stop = nullptr);

// One scan at a time off the caller's thread, into the archive at a path (opened on the
// scan's own thread, beside the caller's connection).
class SongScan final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SongScan)

public:
    explicit SongScan(QObject *parent = nullptr);
    // Stops a scan under way and waits for it.
    ~SongScan() override;

    // False when a scan is under way already.
    bool start(const QString &archivePath, const QStringList &folders);
    bool isRunning() const { return m_thread != nullptr; }

signals:
    void finished(const lyrobin::ScanOutcome &outcome);

private:
    std::atomic<bool> m_stop = false;
    QThread *m_thread = nullptr;
};

// The Notice log's line for a scan's end.
QString scanNotice(const ScanOutcome &outcome);

} // namespace lyrobin

Q_DECLARE_METATYPE(lyrobin::ScanOutcome)
