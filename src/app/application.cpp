#include "app/application.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lyrobin {

void prepareProcessEnvironment()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#ifdef Q_OS_UNIX
    // The browser engine refuses to start its sandbox as root.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
}

void installFontSubstitutions()
{
    const QStringList families = QFontDatabase::families();
    const QStringList preferred = {u"WenQuanYi Micro Hei"_s, u"Noto Sans CJK SC"_s, u"Noto Serif CJK SC"_s,
                                   u"Droid Sans Fallback"_s, u"AR PL UMing CN"_s};
    QString cjk;
    for (const QString &family : preferred) {
        if (families.contains(family)) {
            cjk = family;
            break;
        }
    }
    if (cjk.isEmpty())
        return;
    for (const QString &alias : {u"宋体"_s, u"黑体"_s, u"SimSun"_s, u"SimHei"_s})
        QFont::insertSubstitution(alias, cjk);
}

bool installQtTranslations()
{
    static QTranslator qtbase;
    if (!qtbase.isEmpty())
        return true;
    if (!qtbase.load(u"qtbase_zh_CN"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(&qtbase);
}

} // namespace lyrobin
