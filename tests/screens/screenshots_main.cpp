// Opens the program's windows in known states on a real (virtual) X display and saves
// PNG pictures of the screen areas they cover. Run through scripts/screenshots.
#include "app/application.h"
#include "app/messagewindow.h"
#include "testutil.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTextStream>
#include <QWidget>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QString g_outDir;

// Saves the screen area under `widget`'s window with `margin` pixels around it, so
// that drop shadows are in the picture too.
void shoot(QWidget *widget, const QString &name, int margin = 16)
{
    lyrobin::test::spinFor(600);
    QWidget *window = widget->window();
    const QRect area = window->frameGeometry().adjusted(-margin, -margin, margin, margin);
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                                         area.height());
    const QString path = QDir(g_outDir).filePath(name + u".png"_s);
    picture.save(path);
    QTextStream(stdout) << path << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    lyrobin::prepareProcessEnvironment();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    lyrobin::installFontSubstitutions();
    g_outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"screenshots"_s;
    QDir().mkpath(g_outDir);

    lyrobin::test::RecordingMessageService messages;
    lyrobin::FrmMain mainWindow(messages);
    mainWindow.show();
    shoot(&mainWindow, u"main-window"_s);

    auto *message = new lyrobin::FrmMsgbox(u"系统提示"_s, u"解析的地址不能为空！"_s);
    message->show();
    shoot(message, u"message-window"_s);
    return 0;
}
