/*
 * Small file and path helpers: finding the program folder, joining paths, appending text files,
 * formatting and writing error-log entries, and copying an embedded resource to disk. ErrorLog
 * combines formatErrorLogEntry and writeTextFile, taking the time from a clock the caller can
 * supply.
 */
#include "common/commonservices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>

using namespace Qt::StringLiterals;

namespace lyrobin {

QString programFolder()
{
    QString folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    // Trailing separators are chopped, but a lone root such as "/" is kept, since the loop stops
    // at one character.
    while (folder.size() > 1 && folder.endsWith(QDir::separator()))
        folder.chop(1);
    return folder;
}

QString pathInFolder(const QString &folder, const QString &name)
{
    return folder + QDir::separator() + name;
}

QString downloadFolderOf(const QString &programFolder)
{
    return pathInFolder(programFolder, u"DEVAZ"_s);
}

bool writeTextFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
#ifdef Q_OS_WIN
    QStringEncoder encoder(QStringConverter::System);
#else
    QStringEncoder encoder(QStringConverter::Utf8);
#endif
    const QByteArray bytes = encoder.encode(text);
    const bool written = file.write(bytes) == bytes.size();
    const bool flushed = file.flush();
    file.close();
    // A short write, a failed flush or an error left after closing all return false.
    return written && flushed && file.error() == QFileDevice::NoError;
}

QString formatErrorLogEntry(const QString &text, const QDateTime &when)
{
    return QString(106, u'-') + u"\r\n"_s + u"错误发生时间:"_s + when.toString(u"yyyy-MM-dd HH:mm:ss"_s) +
           u"\r\n"_s + u"错误内容:"_s + text + u"\r\n"_s;
}

ErrorLog::ErrorLog(QString folder, Clock clock) : m_folder(std::move(folder)), m_clock(std::move(clock))
{
    // Without a clock, the current local time is used; a supplied clock lets entries carry a fixed
    // time.
    if (!m_clock)
        m_clock = [] {
            return QDateTime::currentDateTime();
        };
}

bool ErrorLog::write(const QString &text) const
{
    return writeTextFile(path(), formatErrorLogEntry(text, m_clock()));
}

QString ErrorLog::path() const
{
    return pathInFolder(m_folder, u"ErrorLog.txt"_s);
}

QString fileNameOfPath(const QString &path)
{
    qsizetype cut = path.lastIndexOf(u'\\');
    // On Windows the separator is a backslash, so "/" is not a cut point there. With no separator
    // found, cut is -1 and the whole path is returned. For example, "a\b.txt" gives "b.txt".
    if (QDir::separator() == u'/')
        cut = std::max(cut, path.lastIndexOf(u'/'));
    return path.mid(cut + 1);
}

bool extractResourceFile(const QString &path, const QString &resource, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    QFile source(resource);
    if (!source.open(QIODevice::ReadOnly))
        return fail(source.errorString());
    const QByteArray bytes = source.readAll();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves an existing file intact.
    QSaveFile target(path);
    if (!target.open(QIODevice::WriteOnly))
        return fail(target.errorString());
    if (target.write(bytes) != bytes.size()) {
        const QString reason = target.errorString();
        target.cancelWriting();
        return fail(reason);
    }
    if (!target.commit())
        return fail(target.errorString());
    return true;
}

bool targetExists(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so isSymLink catches that case.
    return info.exists() || info.isSymLink();
}

} // namespace lyrobin
