#pragma once

#include "download/songfile.h"
#include "download/transferrules.h"

#include <memory>
#include <optional>
#include <QString>
#include <QStringView>

namespace lyrobin {

// What is known of the bytes a transfer kept for a later run: its file's identity and how
// its front was rewritten (the bytes in the file are the rewritten front, then the body
// from byte `replaced` on).
struct KeptTransfer
{
    QString key; // the target path
    FileIdentity identity;
    qint64 headSize = 0; // the rewritten front's bytes at the file's start
    qint64 replaced = 0; // the body's bytes they stand for
    AudioKind taggedKind = AudioKind::Unknown;
    QString tagError;
    // The file's first `bytes` bytes are the ones described, and `digest` is theirs
    // (keptDigest): bytes kept are continued only when they are still these.
    qint64 bytes = 0;
    quint64 digest = 0;
};

// The digest of kept bytes: 64-bit FNV-1a, carried on from `state` over `size` more bytes
// (KeptDigestStart for none), so a file's digest can grow with it.
inline constexpr quint64 KeptDigestStart = 14695981039346656037ull;
quint64 keptDigest(quint64 state, const char *data, qint64 size);

QByteArray writeKeptTransfer(const KeptTransfer &kept);
// Nothing when the bytes are not a whole, valid description.
std::optional<KeptTransfer> readKeptTransfer(const QByteArray &bytes);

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

    // The description of that transfer's bytes, written beside them once they can be
    // continued (`<n>.keep`).
    QString keepPath(quint64 transfer) const;

    // Bytes kept for a later run: a transfer's file and its description move to
    // `.lyrobin-partial/kept/`, named by the target path, where a later transfer into the
    // same path takes them (takeKept). Kept bytes not taken within KeptDays go.
    static constexpr QStringView KeptName = u"kept";
    static constexpr int KeptDays = 7;
    // Keeps this run's transfer `transfer` (its file, closed, and its description); false
    // when there is nothing to keep.
    bool keep(quint64 transfer) const;
    // The bytes kept for `key` in its folder, moved to `into`; nothing when there are none.
    static std::optional<KeptTransfer> takeKept(const QString &key, const QString &into);

    // Removes the folders (and their files) of runs in `downloadFolder` that are no longer
    // alive, keeping the bytes they could continue (as keep() does), the temporary files of
    // older versions lying directly in `.lyrobin-partial` and kept bytes older than
    // KeptDays; nothing else.
    static void removeLeftovers(const QString &downloadFolder);

private:
    PartialFolder(QString path, int lockFd) : m_path(std::move(path)), m_lockFd(lockFd) {}

    QString m_path;
    int m_lockFd = -1;
};

} // namespace lyrobin
