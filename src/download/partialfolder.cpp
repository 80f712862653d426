#include "download/partialfolder.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

constexpr char LockName[] = "lock";
// A folder a run is making has this prefix until its lock is held.
constexpr char NewPrefix[] = "new-";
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
    return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The files a run makes: its temporary files and its lock.
bool isRunFile(const char *name)
{
    const size_t n = std::strlen(name);
    const auto endsWith = [&](const char *suffix) {
        const size_t k = std::strlen(suffix);
        return n > k && std::strcmp(name + n - k, suffix) == 0;
    };
    return std::strcmp(name, LockName) == 0 || endsWith(".part") || endsWith(".tagging");
}

// Removes a run's files from the folder `dirFd` (links themselves, never what they point
// to); anything else stays.
void removeRunFiles(int dirFd)
{
    const int listFd = dup(dirFd);
    if (listFd < 0)
        return;
    DIR *dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return;
    }
    while (const dirent *entry = readdir(dir)) {
        struct stat st{};
        if (!isRunFile(entry->d_name) || fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
            unlinkat(dirFd, entry->d_name, 0);
    }
    closedir(dir);
}

int openFolder(int parentFd, const char *name)
{
    return openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes the run folder `name` in `partialFd` when its run is no longer alive.
void removeDeadRun(int partialFd, const char *name, bool halfMade)
{
    const int runFd = openFolder(partialFd, name);
    if (runFd < 0)
        return;
    if (halfMade) {
        struct stat st{};
        if (fstat(runFd, &st) != 0 || time(nullptr) - st.st_mtime < HalfMadeSeconds) {
            close(runFd);
            return;
        }
    }
    const int lockFd = openat(runFd, LockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (lockFd >= 0 && flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        // The run is alive.
        close(lockFd);
        close(runFd);
        return;
    }
    removeRunFiles(runFd);
    unlinkat(partialFd, name, AT_REMOVEDIR); // only when nothing else is in it
    if (lockFd >= 0)
        close(lockFd);
    close(runFd);
}

} // namespace

std::unique_ptr<PartialFolder> PartialFolder::create(const QString &downloadFolder, QString *error,
                                                     int *errorNumber)
{
    const auto failed = [&](const QString &what) {
        if (errorNumber)
            *errorNumber = errno;
        if (error)
            *error = what;
        return std::unique_ptr<PartialFolder>();
    };
    const QString partial = QDir(downloadFolder).filePath(Name.toString());
    const QByteArray partialName = encoded(partial);
    if (mkdir(partialName.constData(), 0700) != 0 && errno != EEXIST)
        return failed(u"无法写入临时文件 "_s + partial + u": "_s + QString::fromLocal8Bit(strerror(errno)));
    struct stat st{};
    if (lstat(partialName.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = 0;
        return failed(u"无法写入临时文件 "_s + partial + u": 不是文件夹，或是符号链接"_s);
    }

    QByteArray pattern = partialName + '/' + NewPrefix + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        return failed(u"无法写入临时文件 "_s + partial + u": "_s + QString::fromLocal8Bit(strerror(errno)));
    const QByteArray made = pattern;
    const QByteArray lockPath = made + QByteArray("/") + LockName;
    const int lockFd =
        open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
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
    return std::unique_ptr<PartialFolder>(new PartialFolder(QFile::decodeName(run), lockFd));
}

PartialFolder::~PartialFolder()
{
    const QByteArray run = encoded(m_path);
    if (const int runFd = open(run.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); runFd >= 0) {
        removeRunFiles(runFd);
        close(runFd);
    }
    rmdir(run.constData());
    if (m_lockFd >= 0)
        close(m_lockFd);
    rmdir(encoded(QFileInfo(m_path).path()).constData()); // only when no other run is in it
}

QString PartialFolder::transferPath(quint64 transfer) const
{
    return m_path + u'/' + QString::number(transfer) + u".part"_s;
}

void PartialFolder::removeLeftovers(const QString &downloadFolder)
{
    const int folderFd = open(encoded(downloadFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    const QByteArray name = encoded(Name.toString());
    const int partialFd = isRealFolder(folderFd, name.constData()) ? openFolder(folderFd, name.constData()) : -1;
    if (partialFd < 0) {
        close(folderFd);
        return;
    }
    const int listFd = dup(partialFd);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir && listFd >= 0)
        close(listFd);
    QList<QByteArray> runs;
    QList<QByteArray> halfMade;
    QList<QByteArray> oldFiles;
    while (dir) {
        const dirent *entry = readdir(dir);
        if (!entry)
            break;
        const QByteArray entryName(entry->d_name);
        if (entryName.startsWith(RunPrefix) && isRealFolder(partialFd, entry->d_name))
            runs.append(entryName);
        else if (entryName.startsWith(NewPrefix) && isRealFolder(partialFd, entry->d_name))
            halfMade.append(entryName);
        else if (entryName.endsWith(".part"))
            oldFiles.append(entryName);
    }
    if (dir)
        closedir(dir);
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
    close(partialFd);
    unlinkat(folderFd, name.constData(), AT_REMOVEDIR); // only when it is empty
    close(folderFd);
}

} // namespace lyrobin
