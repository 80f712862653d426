#include "ui/mainwindow.h"

#include "app/dragwindow.h"
#include "app/messageservice.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace lyrobin {

FrmMain::FrmMain(MessageService &messages, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_messages(messages)
{
    setWindowTitle(u"Lyrobin Btea 2.0.0"_s);
    setFixedSize(898, 651);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto *caption = new QLabel(u"Lyrobin 音乐下载 —— 主窗口正在建设中"_s, this);
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(QFont(u"黑体"_s, 16));
    caption->move(40, 40);
    caption->adjustSize();

    m_closeButton = new QPushButton(u"关闭"_s, this);
    m_closeButton->setGeometry(898 - 90, 10, 80, 28);
    connect(m_closeButton, &QPushButton::clicked, qApp, &QCoreApplication::quit);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void FrmMain::mousePressEvent(QMouseEvent *event)
{
    dragWindow(this);
    QWidget::mousePressEvent(event);
}

} // namespace lyrobin
