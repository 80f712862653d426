#pragma once

#include <functional>
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace lyrobin {

// The folder that holds the running executable, without a trailing separator,
// written with the platform's separators.
QString programFolder();

// `folder` followed by the platform's separator and `name`.
QString pathInFolder(const QString &folder, const QString &name);

// The download folder "DEVAZ" in `programFolder`.
QString downloadFolderOf(const QString &programFolder);

// Appends `text` to the file at `path` (created when missing, never truncated), encoded
// in the system's ANSI code page on Windows and in UTF-8 elsewhere, without a byte-order
// mark. Returns false when the file cannot be opened or fully written.
bool writeTextFile(const QString &path, const QString &text);

// One error-log entry for `text` at `when`: a rule of 106 hyphens, the time line and the
// content line, each ended by CR LF.
QString formatErrorLogEntry(const QString &text, const QDateTime &when);

// The error log "ErrorLog.txt" of a program folder. Entries are only ever appended.
class ErrorLog final
{
public:
    using Clock = std::function<QDateTime()>;

    explicit ErrorLog(QString folder, Clock clock = {});

    // Appends one dated entry; false when the log file cannot be written.
    bool write(const QString &text) const;

    QString path() const;

private:
    QString m_folder;
    Clock m_clock;
};

// The part of `path` after its last "\" (and, where the platform separator is "/", after
// its last "/" too). A path ending with a separator gives the empty text, and so does
// an empty path.
QString fileNameOfPath(const QString &path);

// A file, folder or link (even a dangling one) already stands at `path`.
bool targetExists(const QString &path);

// Writes the bytes of the embedded resource `resource` (a Qt resource path such as
// ":/lyrobin/Skin.she") to the file at `path`, replacing its content. Returns false and
// writes nothing when the resource does not exist or the file cannot be written, with the
// reason in `error` when given.
bool extractResourceFile(const QString &path, const QString &resource, QString *error = nullptr);

} // namespace lyrobin
