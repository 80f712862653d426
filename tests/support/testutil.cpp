/*
 * Helpers shared by tests: event-pumping waits, file and folder reads and writes, synthetic audio
 * bytes behind a container signature, stripping ID3v2 and APE tags so audio payloads can be
 * compared, a blocking HTTP fetch, a size-limited tmpfs mount, and gtest printers. waitUntil is
 * the core; waitForRowState and fetch build on it, and every wait pumps events so queued signals
 * and deferred deletions run on the test thread.
 */
#include "testutil.h"

#include "download/downloadlist.h"
#include "fixtureserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QtEndian>
#include <QThread>
#include <sys/mount.h>

namespace lyrobin::test {

// Each pass processes events for up to 20 ms and sleeps 1 ms; after the deadline done is checked
// once more, so a condition met in the last slice still counts.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents does not run deleteLater's deletions, so they are flushed explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

void spinFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
}

// For Done the saved file must also exist, not just the row's state.
bool waitForRowState(const DownloadList &list, const QString &key, TransferState state, int timeoutMs)
{
    return waitUntil(
        [&] {
            const int row = list.model()->rowOf(key);
            return row >= 0 && list.model()->state(row) == state &&
                   (state != TransferState::Done || QFileInfo::exists(list.savedPath(key)));
        },
        timeoutMs);
}

// The detail text is cleared so tests compare the failure's kind and other fields, not message
// wording.
std::optional<Failure> failureOf(const DownloadList &list, const QString &key)
{
    std::optional<Failure> failure = list.failure(key);
    if (failure)
        failure->detail.clear();
    return failure;
}

QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList allEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Paths are relative to folder and include subfolders; folders themselves are not listed.
QStringList filesWithin(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    return files;
}

bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // False when the file cannot be opened or fewer bytes than given are written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Overwrites the start of generated bytes with the container's signature, cut to the size asked:
// ".flac" with size 2 gives "fL". An unknown extension leaves the bytes as generated.
QByteArray audioBytes(QStringView extension, qint64 offset, qint64 size)
{
    QByteArray signature;
    if (extension == u".mp3")
        signature = QByteArray::fromHex("fffb9064"); // an MPEG-1 layer III frame header
    else if (extension == u".flac")
        signature = "fLaC";
    else if (extension == u".m4a")
        signature = QByteArray::fromHex("00000018") + "ftypM4A ";
    else if (extension == u".ape")
        signature = "MAC ";
    QByteArray bytes = FixtureServer::generatedBytes(offset, size);
    const qsizetype n = std::min(signature.size(), bytes.size());
    bytes.replace(0, n, signature.first(n));
    return bytes;
}

QByteArray withoutTags(const QByteArray &bytes)
{
    QByteArray rest = bytes;
    // The ID3v2 size is syncsafe, seven bits per byte: bytes 00 00 02 01 give 2<<7|1 = 257, so the
    // audio starts at 10+257 = 267 with no footer.
    if (rest.startsWith("ID3") && rest.size() >= 10) {
        qint64 size = 0;
        for (int i = 6; i < 10; ++i)
            size = (size << 7) | (quint8(rest[i]) & 0x7f);
        // Flag bit 0x10 marks a 10-byte footer after the tag.
        const bool footer = quint8(rest[5]) & 0x10;
        rest = rest.mid(10 + size + (footer ? 10 : 0));
    }
    // The APE footer is the last 32 bytes; its size field counts items and footer but not the
    // header, so the header's 32 bytes are added when its flag bit is set.
    if (rest.size() >= 32 && rest.sliced(rest.size() - 32, 8) == "APETAGEX") {
        const char *footer = rest.constData() + rest.size() - 32;
        const quint32 tagSize = qFromLittleEndian<quint32>(footer + 12); // items and footer
        const quint32 flags = qFromLittleEndian<quint32>(footer + 20);
        const bool header = flags & 0x80000000u;
        rest.chop(qsizetype(tagSize) + (header ? 32 : 0));
    }
    return rest;
}

QByteArray silentSong(QStringView extension)
{
    return readFileBytes(QStringLiteral(LYROBIN_TESTS_DIR "/download/data/audio/silence") + extension);
}

// On timeout the reply is aborted and TimeoutError reported; status, body and final address are
// still read from it before it is deleted.
FetchResult fetch(const QUrl &url, int timeoutMs)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = manager.get(request);
    FetchResult result;
    bool finished = false;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&] { finished = true; });
    if (!waitUntil([&] { return finished; }, timeoutMs)) {
        reply->abort();
        result.error = QNetworkReply::TimeoutError;
    } else {
        result.error = reply->error();
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.finalUrl = reply->url();
    delete reply;
    return result;
}

// A read-answered job at quality 1 with its one address in the first slot.
SongJob answeredSong(const QString &title, const QString &address, const QString &folder)
{
    SongJob job;
    job.stem = title;
    job.quality = 1;
    job.answer = SongJob::Answer::Read;
    job.addresses[0] = address;
    job.targetPath = songTargetPath(folder, title, job.quality);
    return job;
}

SmallDisk::SmallDisk(const QString &path, qint64 bytes) : m_path(QFile::encodeName(path))
{
    const QByteArray options = "size=" + QByteArray::number(bytes);
    // Mounting needs privileges; when it fails m_mounted stays false and the other members then do
    // nothing.
    m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", 0, options.constData()) == 0;
}

bool SmallDisk::makeReadOnly()
{
    return m_mounted && ::mount("tmpfs", m_path.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

SmallDisk::~SmallDisk()
{
    // A lazy detach, so unmounting does not fail while files inside are still open.
    if (m_mounted)
        ::umount2(m_path.constData(), MNT_DETACH);
}

} // namespace lyrobin::test

namespace lyrobin {

// gtest printers, so assertion messages show the number and its word.
void PrintTo(TransferState state, std::ostream *out)
{
    *out << int(state) << " (" << stateWord(state, 1, 3).toStdString() << ")";
}

void PrintTo(const Failure &failure, std::ostream *out)
{
    *out << int(failure.kind) << " (" << failureReason(failure).toStdString() << ")";
    if (!failure.detail.isEmpty())
        *out << ": " << failure.detail.toStdString();
}

} // namespace lyrobin
