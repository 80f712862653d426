#include "app/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPalette>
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

namespace {

// The application's palette: light grey, black text on white, as the skin was drawn for. (The
// style's own "standard" palette follows the platform theme, dark with a dark one.) Setting
// it also drops the palettes a platform theme gave widget classes of their own.
QPalette lightPalette()
{
    QPalette light(QColor(239, 239, 239));
    light.setColor(QPalette::Highlight, QColor(48, 140, 198));
    light.setColor(QPalette::HighlightedText, Qt::white);
    light.setColor(QPalette::ToolTipBase, QColor(255, 255, 220));
    light.setColor(QPalette::ToolTipText, Qt::black);
    light.setColor(QPalette::PlaceholderText, QColor(128, 128, 128));
    light.setColor(QPalette::Link, QColor(0, 0, 255));
    light.setColor(QPalette::Disabled, QPalette::Highlight, QColor(145, 145, 145));
    return light;
}

void applyOwnPalette()
{
    QApplication::setPalette(lightPalette());
}

// Puts the palette back when the desktop's theme changes while the program runs.
class ThemeWatch final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::ThemeChange)
            QMetaObject::invokeMethod(qApp, &applyOwnPalette, Qt::QueuedConnection);
        return false;
    }
};

} // namespace

void useOwnPalette()
{
    applyOwnPalette();
    static ThemeWatch *watch = nullptr;
    if (!watch) {
        watch = new ThemeWatch(qApp);
        qApp->installEventFilter(watch);
    }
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
