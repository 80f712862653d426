/*
 * Manages the download folder's partial folder, where each running program has its own run folder
 * for transfer files. create makes the run folder under a "new-" name, creates and flock-locks its
 * lock file, and only then renames it "run-..."; removeLeftovers clears only runs whose lock it
 * can take itself. Transfers that can continue go with their JSON description into the kept
 * folder, named by a SHA-1 of their key, through keep() during a run or when a dead run is
 * cleared; takeKept moves them back out by key. Most steps work through folder descriptors and
 * opens that do not follow links.
 */
#include "download/partialfolder.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// The lock file inside each run folder; its flock stays held for as long as the run's
// PartialFolder lives.
constexpr char LockName[] = "lock";
// A folder a run is making has this prefix until its lock is held.
constexpr char NewPrefix[] = "new-";
// A run folder got this prefix only after its lock was held.
constexpr char RunPrefix[] = "run-";
// A half-made run folder older than this was left by a run that died while making it.
constexpr time_t HalfMadeSeconds = 3600;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Whether `name` inside `dirFd` is a real folder (not a link to one).
bool isRealFolder(int dirFd, const char *name)
{
    struct stat st{};
    // AT_SYMLINK_NOFOLLOW makes a link to a folder fail the S_ISDIR test.
    return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The files a run makes: its temporary files and its lock.
bool isRunFile(const char *name)
{
    // "12.part", "12.keep" and "lock" are run files; a name that is only ".part" is not, since it
    // must be longer than the suffix.
    const size_t n = std::strlen(name);
    const auto endsWith = [&](const char *suffix) {
        const size_t k = std::strlen(suffix);
        return n > k && std::strcmp(name + n - k, suffix) == 0;
    };
    return std::strcmp(name, LockName) == 0 || endsWith(".part") || endsWith(".tagging") || endsWith(".keep");
}

// A listing of the folder `dirFd` from its start (a dup shares the position of the
// descriptor it came from, which an earlier listing may have left at the end).
DIR *listFolder(int dirFd)
{
    const int listFd = dup(dirFd);
    if (listFd < 0)
        return nullptr;
    // The DIR takes over the duplicate, so closedir closes that and leaves dirFd open for the
    // caller.
    DIR *dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return nullptr;
    }
    rewinddir(dir);
    return dir;
}

int openFolder(int parentFd, const char *name)
{
    return openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The name the bytes kept for `key` go by in the kept folder.
QByteArray keptName(const QString &key)
{
    // 40 hex characters whatever the key holds: a fixed length with no path separators.
    return QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex();
}

// A description's bytes: a small regular file, never through a link.
QByteArray readDescription(int dirFd, const char *name)
{
    const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A file that cannot be opened gives empty bytes, which readKeptTransfer rejects as
    // unparsable.
    if (fd < 0)
        return {};
    QByteArray bytes;
    char block[4096];
    ssize_t got = 0;
    // Reading stops once at least 64 KiB have gathered, so a large file is never read whole.
    while ((got = read(fd, block, sizeof block)) > 0 && bytes.size() < 64 * 1024)
        bytes.append(block, got);
    close(fd);
    return bytes;
}

// Moves the transfer file `<stem>.part` of the folder `fromFd` and its description
// `<stem>.keep` into the kept folder of `partialFd`, named by their target path. The file
// goes first: a description in the kept folder never stands for bytes that are not there.
bool moveToKept(int partialFd, int fromFd, const QByteArray &stem)
{
    const QByteArray part = stem + ".part";
    const QByteArray keep = stem + ".keep";
    struct stat st = {};
    // A missing, empty or non-regular transfer file holds nothing to continue, and nothing is
    // moved.
    if (fstatat(fromFd, part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size == 0)
        return false;
    const std::optional<KeptTransfer> kept = readKeptTransfer(readDescription(fromFd, keep.constData()));
    // Without a readable description both files stay where they are.
    if (!kept)
        return false;
    const QByteArray keptFolder = QFile::encodeName(PartialFolder::KeptName.toString());
    // An existing kept folder is reused; a new one is the owner's alone (0700).
    if (mkdirat(partialFd, keptFolder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int keptFd = openFolder(partialFd, keptFolder.constData());
    if (keptFd < 0)
        return false;
    // The same key always gives the same name, so a later transfer of that target replaces the one
    // kept before.
    const QByteArray name = keptName(kept->key);
    const QByteArray keptPart = name + ".part", keptKeep = name + ".keep";
    // The description is renamed only after the bytes are in place; && skips it when the first
    // rename fails.
    const bool moved = renameat(fromFd, part.constData(), keptFd, keptPart.constData()) == 0 &&
                       renameat(fromFd, keep.constData(), keptFd, keptKeep.constData()) == 0;
    close(keptFd);
    return moved;
}

// Keeps what the run folder `runFd` could continue: each transfer file with a description.
void keepContinuable(int partialFd, int runFd)
{
    DIR *dir = listFolder(runFd);
    if (!dir)
        return;
    QList<QByteArray> stems;
    // Stems are gathered first and moved after the listing is closed, so no renames happen while
    // the folder is being read.
    while (const dirent *entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.endsWith(".keep"))
            stems.append(name.chopped(5));
    }
    closedir(dir);
    for (const QByteArray &stem : std::as_const(stems))
        moveToKept(partialFd, runFd, stem);
}

// Removes kept bytes older than PartialFolder::KeptDays, and the kept folder once empty.
void removeOldKept(int partialFd)
{
    const QByteArray keptFolder = QFile::encodeName(PartialFolder::KeptName.toString());
    const int keptFd = openFolder(partialFd, keptFolder.constData());
    if (keptFd < 0)
        return;
    DIR *dir = listFolder(keptFd);
    // Age comes from each file's modification time, which rename keeps: a kept transfer counts
    // from its last write.
    const time_t oldest = time(nullptr) - time_t(PartialFolder::KeptDays) * 24 * 3600;
    while (dir) {
        const dirent *entry = readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        struct stat st = {};
        // Links are removed as links; folders and other kinds of file stay.
        if ((name.endsWith(".part") || name.endsWith(".keep")) &&
            fstatat(keptFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && st.st_mtime < oldest)
            unlinkat(keptFd, entry->d_name, 0);
    }
    if (dir)
        closedir(dir);
    close(keptFd);
    unlinkat(partialFd, keptFolder.constData(), AT_REMOVEDIR); // only when it is empty
}

// Removes a run's files from the folder `dirFd` (links themselves, never what they point
// to); anything else stays.
void removeRunFiles(int dirFd)
{
    DIR *dir = listFolder(dirFd);
    if (!dir)
        return;
    while (const dirent *entry = readdir(dir)) {
        struct stat st{};
        // Not following links: a link named like a run file is itself removed, never what it
        // points to.
        if (!isRunFile(entry->d_name) || fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
            unlinkat(dirFd, entry->d_name, 0);
    }
    closedir(dir);
}

// Removes the run folder `name` in `partialFd` when its run is no longer alive.
void removeDeadRun(int partialFd, const char *name, bool halfMade)
{
    const int runFd = openFolder(partialFd, name);
    if (runFd < 0)
        return;
    if (halfMade) {
        struct stat st{};
        // A "new-" folder younger than an hour may belong to a run still taking its lock, so it is
        // left alone.
        if (fstat(runFd, &st) != 0 || time(nullptr) - st.st_mtime < HalfMadeSeconds) {
            close(runFd);
            return;
        }
    }
    // With no lock file the run counts as dead.
    const int lockFd = openat(runFd, LockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    // A non-blocking exclusive flock fails while another process holds the lock, which means the
    // run is alive.
    if (lockFd >= 0 && flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        // The run is alive.
        close(lockFd);
        close(runFd);
        return;
    }
    // Continuable transfers are moved out before the run's files, .part and .keep included, are
    // deleted.
    keepContinuable(partialFd, runFd);
    removeRunFiles(runFd);
    unlinkat(partialFd, name, AT_REMOVEDIR); // only when nothing else is in it
    // The lock is closed only after the folder removal, so the flock taken here is held throughout
    // the clean-up.
    if (lockFd >= 0)
        close(lockFd);
    close(runFd);
}

} // namespace

std::unique_ptr<PartialFolder> PartialFolder::create(const QString &downloadFolder, QString *error,
                                                     int *errorNumber)
{
    // Reads errno when called, so each failure path calls it before anything else can change
    // errno, or puts errno back first.
    const auto failed = [&](const QString &what) {
        if (errorNumber)
            *errorNumber = errno;
        if (error)
            *error = what;
        return std::unique_ptr<PartialFolder>();
    };
    const QString partial = QDir(downloadFolder).filePath(Name.toString());
    const QByteArray partialName = encoded(partial);
    // An existing partial folder is accepted; lstat below rejects a file or a link in its place.
    if (mkdir(partialName.constData(), 0700) != 0 && errno != EEXIST)
        return failed(u"无法写入临时文件 "_s + partial + u": "_s + QString::fromLocal8Bit(strerror(errno)));
    struct stat st{};
    if (lstat(partialName.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // Not a system error: errorNumber becomes 0.
        errno = 0;
        return failed(u"无法写入临时文件 "_s + partial + u": 不是文件夹，或是符号链接"_s);
    }

    // mkdtemp fills the six X's with a unique suffix and makes the folder with mode 0700.
    QByteArray pattern = partialName + '/' + NewPrefix + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        return failed(u"无法写入临时文件 "_s + partial + u": "_s + QString::fromLocal8Bit(strerror(errno)));
    const QByteArray made = pattern;
    const QByteArray lockPath = made + QByteArray("/") + LockName;
    // The folder is new, so O_EXCL demands that the lock file did not exist before.
    const int lockFd =
        open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close, unlink and rmdir can change it, and restored for failed().
        const int saved = errno;
        const QString why = QString::fromLocal8Bit(strerror(saved));
        if (lockFd >= 0) {
            close(lockFd);
            unlink(lockPath.constData());
        }
        rmdir(made.constData());
        errno = saved;
        return failed(u"无法写入临时文件 "_s + partial + u": 无法锁定: "_s + why);
    }
    // Named as a run only once its lock is held, so no clean-up ever takes it for a dead one.
    const qsizetype cut = made.lastIndexOf('/') + 1;
    // Swaps "new-" for "run-" in the last part of the path: ".../new-Ab12Cd" becomes
    // ".../run-Ab12Cd".
    const QByteArray run = made.left(cut) + RunPrefix + made.mid(cut + qsizetype(std::strlen(NewPrefix)));
    if (rename(made.constData(), run.constData()) != 0) {
        const int saved = errno;
        const QString why = QString::fromLocal8Bit(strerror(saved));
        close(lockFd);
        unlink(lockPath.constData());
        rmdir(made.constData());
        errno = saved;
        return failed(u"无法写入临时文件 "_s + partial + u": "_s + why);
    }
    // The object owns lockFd, so the lock stays held until the destructor closes it.
    return std::unique_ptr<PartialFolder>(new PartialFolder(QFile::decodeName(run), lockFd));
}

PartialFolder::~PartialFolder()
{
    // Only run files are removed; rmdir then succeeds only when nothing else is left in the run
    // folder.
    const QByteArray run = encoded(m_path);
    if (const int runFd = open(run.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); runFd >= 0) {
        removeRunFiles(runFd);
        close(runFd);
    }
    rmdir(run.constData());
    // The lock is closed after the run folder's removal, so the run counts as alive until it is
    // gone.
    if (m_lockFd >= 0)
        close(m_lockFd);
    rmdir(encoded(QFileInfo(m_path).path()).constData()); // only when no other run is in it
}

QString PartialFolder::transferPath(quint64 transfer) const
{
    // Transfer 12 gives "<run>/12.part"; keep() relies on this naming when it passes the number as
    // the stem.
    return m_path + u'/' + QString::number(transfer) + u".part"_s;
}

QString PartialFolder::keepPath(quint64 transfer) const
{
    return m_path + u'/' + QString::number(transfer) + u".keep"_s;
}

bool PartialFolder::keep(quint64 transfer) const
{
    // The run folder's parent is the partial folder; both are opened without following links.
    const int partialFd =
        open(encoded(QFileInfo(m_path).path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (partialFd < 0)
        return false;
    const int runFd = openFolder(partialFd, encoded(QFileInfo(m_path).fileName()).constData());
    const bool kept = runFd >= 0 && moveToKept(partialFd, runFd, QByteArray::number(transfer));
    if (runFd >= 0)
        close(runFd);
    close(partialFd);
    return kept;
}

std::optional<KeptTransfer> PartialFolder::takeKept(const QString &key, const QString &into)
{
    // The key is the target path, so the kept copy lies in the partial folder beside it.
    const QString folder = QFileInfo(key).absolutePath();
    const int folderFd = open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return std::nullopt;
    const int partialFd = openFolder(folderFd, encoded(Name.toString()).constData());
    close(folderFd);
    if (partialFd < 0)
        return std::nullopt;
    const QByteArray keptFolder = encoded(KeptName.toString());
    const int keptFd = openFolder(partialFd, keptFolder.constData());
    if (keptFd < 0) {
        close(partialFd);
        return std::nullopt;
    }
    const QByteArray name = keptName(key);
    const QByteArray part = name + ".part", keep = name + ".keep";
    std::optional<KeptTransfer> kept = readKeptTransfer(readDescription(keptFd, keep.constData()));
    struct stat st = {};
    // The description must name this same key, and the bytes must be a regular file; only then are
    // they renamed to `into`, and otherwise nothing is returned.
    if (!kept || kept->key != key || fstatat(keptFd, part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || renameat(keptFd, part.constData(), AT_FDCWD, encoded(into).constData()) != 0)
        kept.reset();
    // The description is removed whether or not the bytes were taken.
    unlinkat(keptFd, keep.constData(), 0);
    close(keptFd);
    unlinkat(partialFd, keptFolder.constData(), AT_REMOVEDIR); // only when it is empty
    close(partialFd);
    return kept;
}

quint64 keptDigest(quint64 state, const char *data, qint64 size)
{
    // FNV-1a style: each byte is XORed in, then multiplied by the 64-bit FNV prime. Passing the
    // returned state back in digests data in pieces, so "ab" in one call or "a" then "b" gives the
    // same value.
    for (qint64 i = 0; i < size; ++i) {
        state ^= quint8(data[i]);
        state *= 1099511628211ull;
    }
    return state;
}

QByteArray writeKeptTransfer(const KeptTransfer &kept)
{
    QJsonObject o;
    o.insert(u"key"_s, kept.key);
    o.insert(u"etag"_s, QString::fromLatin1(kept.identity.etag));
    o.insert(u"lastModified"_s, QString::fromLatin1(kept.identity.lastModified));
    // Counts are written as JSON doubles, exact up to 2^53, the bound readKeptTransfer checks.
    o.insert(u"total"_s, double(kept.identity.total));
    o.insert(u"headSize"_s, double(kept.headSize));
    o.insert(u"replaced"_s, double(kept.replaced));
    o.insert(u"taggedKind"_s, int(kept.taggedKind));
    if (!kept.tagError.isEmpty())
        o.insert(u"tagError"_s, kept.tagError);
    o.insert(u"bytes"_s, double(kept.bytes));
    // The digest is written as lowercase hex text, because a 64-bit value could lose bits as a
    // double.
    o.insert(u"digest"_s, QString::number(kept.digest, 16));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<KeptTransfer> readKeptTransfer(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // A count: a whole number from 0 to 2^53.
    const auto count = [&o](const QString &name) -> std::optional<qint64> {
        // A missing or non-number value reads as -1 and is rejected; 3.5 and -2 are rejected too.
        const QJsonValue v = o.value(name);
        const double d = v.toDouble(-1);
        if (!v.isDouble() || d < 0 || d > 9007199254740992.0 || d != std::floor(d))
            return std::nullopt;
        return qint64(d);
    };
    KeptTransfer kept;
    kept.key = o.value(u"key"_s).toString();
    kept.identity.etag = o.value(u"etag"_s).toString().toLatin1();
    kept.identity.lastModified = o.value(u"lastModified"_s).toString().toLatin1();
    const std::optional<qint64> total = count(u"total"_s), headSize = count(u"headSize"_s),
                                replaced = count(u"replaced"_s), kind = count(u"taggedKind"_s),
                                described = count(u"bytes"_s);
    bool digestRead = false;
    const QString digestText = o.value(u"digest"_s).toString();
    // More than 16 hex digits cannot fit in 64 bits and gives 0, which is rejected below.
    kept.digest = digestText.size() <= 16 ? digestText.toULongLong(&digestRead, 16) : 0;
    // Any failed condition rejects the whole description: total 0, replaced above total, a kind
    // past AudioKind::Wav, a head over 1 GiB, or a digest whose text differs from what
    // QString::number writes (so "0ff" and "FF" fail where "ff" passes).
    if (kept.key.isEmpty() || !kept.key.isValidUtf16() || kept.identity.validator().isEmpty() || !total ||
        *total == 0 || !headSize || !replaced || !kind || *kind > qint64(AudioKind::Wav) ||
        *headSize > (qint64(1) << 30) || *replaced > *total || !described || !digestRead ||
        kept.digest == 0 || QString::number(kept.digest, 16) != digestText)
        return std::nullopt;
    kept.bytes = *described;
    kept.identity.total = *total;
    kept.headSize = *headSize;
    kept.replaced = *replaced;
    kept.taggedKind = AudioKind(*kind);
    // tagError is optional; a missing one reads as empty.
    kept.tagError = o.value(u"tagError"_s).toString();
    if (!kept.tagError.isValidUtf16())
        kept.tagError.clear();
    return kept;
}

void PartialFolder::removeLeftovers(const QString &downloadFolder)
{
    const int folderFd = open(encoded(downloadFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    const QByteArray name = encoded(Name.toString());
    // The download folder is opened even through a link, but the partial folder inside it must be
    // a real folder.
    const int partialFd = isRealFolder(folderFd, name.constData()) ? openFolder(folderFd, name.constData()) : -1;
    if (partialFd < 0) {
        close(folderFd);
        return;
    }
    DIR *dir = listFolder(partialFd);
    QList<QByteArray> runs;
    QList<QByteArray> halfMade;
    QList<QByteArray> oldFiles;
    while (dir) {
        const dirent *entry = readdir(dir);
        if (!entry)
            break;
        const QByteArray entryName(entry->d_name);
        // Entries are sorted while listing and handled only after closedir: "run-" folders, "new-"
        // folders, and loose .part files.
        if (entryName.startsWith(RunPrefix) && isRealFolder(partialFd, entry->d_name))
            runs.append(entryName);
        else if (entryName.startsWith(NewPrefix) && isRealFolder(partialFd, entry->d_name))
            halfMade.append(entryName);
        else if (entryName.endsWith(".part"))
            oldFiles.append(entryName);
    }
    if (dir)
        closedir(dir);
    // Run folders are judged by their lock alone; half-made ones also by their age.
    for (const QByteArray &run : std::as_const(runs))
        removeDeadRun(partialFd, run.constData(), false);
    for (const QByteArray &run : std::as_const(halfMade))
        removeDeadRun(partialFd, run.constData(), true);
    // Older versions kept their temporary files here, and removed them all at every start.
    for (const QByteArray &file : std::as_const(oldFiles)) {
        struct stat st{};
        if (fstatat(partialFd, file.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            unlinkat(partialFd, file.constData(), 0);
    }
    // Old kept files are cleared after the dead runs have added theirs; those keep their own
    // modification times.
    removeOldKept(partialFd);
    close(partialFd);
    // Removes the partial folder only when the steps above left it empty.
    unlinkat(folderFd, name.constData(), AT_REMOVEDIR); // only when it is empty
    close(folderFd);
}

} // namespace lyrobin
