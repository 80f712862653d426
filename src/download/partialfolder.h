#pragma once

#include <memory>
#include <QString>
#include <QStringView>

namespace lyrobin {

// The temporary files of one program run in one download folder:
// `<folder>/.lyrobin-partial/run-XXXXXX/`, held by a lock on its file `lock` for as long as
// the run lasts. Two programs on one folder never share a temporary file, and neither
// removes the other's: the clean-up at start takes only folders whose lock is free (their
// run has ended, however it ended), and in them only the files a run makes. Symbolic links
// are never followed: a `.lyrobin-partial` that is a link is not used.
class PartialFolder final
{
public:
    static constexpr QStringView Name = u".lyrobin-partial";

    // This run's folder in `downloadFolder`, made now; null with `error` set (and the
    // system's error number in `errorNumber`, 0 when there is none) when it cannot be made.
    static std::unique_ptr<PartialFolder> create(const QString &downloadFolder, QString *error,
                                                 int *errorNumber = nullptr);
    // Removes the run's files, its folder and `.lyrobin-partial` when that is left empty.
    ~PartialFolder();
    PartialFolder(const PartialFolder &) = delete;
    PartialFolder &operator=(const PartialFolder &) = delete;

    QString path() const { return m_path; }
    // The temporary file of this run's transfer number `transfer`: a name of its own for
    // each transfer, so a file being finished and a new transfer into the same target never
    // share one.
    QString transferPath(quint64 transfer) const;

    // Removes the folders (and their files) of runs in `downloadFolder` that are no longer
    // alive, and the temporary files of older versions lying directly in
    // `.lyrobin-partial`; nothing else.
    static void removeLeftovers(const QString &downloadFolder);

private:
    PartialFolder(QString path, int lockFd) : m_path(std::move(path)), m_lockFd(lockFd) {}

    QString m_path;
    int m_lockFd = -1;
};

} // namespace lyrobin
