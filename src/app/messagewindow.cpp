/*
 * Builds a frameless, fixed-size message window in code and offers three ways of telling the user
 * something. showMessage creates one FrmMsgbox per call, places it below any still-visible ones
 * and returns at once. The window deletes itself when its button closes it. The critical box and
 * the go-on question use a modal QMessageBox instead, and they block until answered.
 */
#include "app/messagewindow.h"

#include "widgets/picturebutton.h"
#include "widgets/shadow.h"
#include "widgets/twips.h"
#include "widgets/windowchrome.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {
const QColor MessageGrey(64, 64, 64);
} // namespace

FrmMsgbox::FrmMsgbox(const QString &title, const QString &message, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_message(message)
{
    attachShadow(this);
    // Closing the window, which the button's Click does, destroys it, so the QPointer list in
    // showMessage sees that entry turn null.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setFixedSize(twipsToPixels(4980), twipsToPixels(2445));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    m_titleStrip = lyrobin::titleStrip(this, twipsRect(0, 0, 7815, 615), [this] { emit dragRequested(); });

    m_titleLabel = new QLabel(m_titleStrip);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setFont(QFont(u"宋体"_s, 12));
    QPalette titlePalette = m_titleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::white);
    m_titleLabel->setPalette(titlePalette);
    m_titleLabel->setText(title);
    m_titleLabel->move(twipsToPixels(2460), twipsToPixels(120));
    m_titleLabel->adjustSize();
    // The title text is no drag area.
    m_titleLabel->setAttribute(Qt::WA_NoMousePropagation);

    m_messageLabel = new QLabel(this);
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setAlignment(Qt::AlignCenter);
    // The geometry must be set before the text below, because the elision measures against this
    // label's width.
    m_messageLabel->setGeometry(twipsRect(450, 1080, 4215, 255));
    QPalette messagePalette = m_messageLabel->palette();
    messagePalette.setColor(QPalette::WindowText, MessageGrey);
    m_messageLabel->setPalette(messagePalette);
    // One line only: a message longer than the label is cut to what fits.
    const QFontMetrics metrics(m_messageLabel->font());
    // Line breaks become spaces first, so the whole message is measured as one line; then the tail
    // past the width becomes an ellipsis. messageText() still returns the full message.
    m_messageLabel->setText(
        metrics.elidedText(QString(message).replace(u'\n', u' '), Qt::ElideRight, m_messageLabel->width()));

    m_okButton = new PictureButton(this);
    m_okButton->setFont(QFont(u"宋体"_s, 9));
    m_okButton->setBackStyle(0);
    m_okButton->setAutoSize(false);
    m_okButton->setBackPicture(QImage(u":/lyrobin/button-message.png"_s));
    m_okButton->setCaption(u"确定"_s);
    m_okButton->setForeColor(Qt::white);
    m_okButton->setGeometry(twipsRect(1650, 1845, 1590, 465));
    connect(m_okButton, &PictureButton::Click, this, &QWidget::close);

    // The window is centred on the primary screen's available area. With no screen it keeps its
    // default position, and showMessage may move it again.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QString FrmMsgbox::titleText() const
{
    return m_titleLabel->text();
}

QString FrmMsgbox::messageText() const
{
    return m_message;
}

void FrmMsgbox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(TitleBlue);
    // The rectangle is shrunk by one pixel on the right and bottom so the one-pixel border stays
    // inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void WindowMessageService::showMessage(const QString &title, const QString &message)
{
    // There is no parent, so each message is its own top-level window.
    auto *window = new FrmMsgbox(title, message);
    // A message over one still open sits a step lower and to the right, so both are seen.
    static QList<QPointer<FrmMsgbox>> open;
    // Windows already closed and deleted have turned null. Hidden ones are dropped too, so only
    // visible windows are left to step from.
    open.removeAll(nullptr);
    open.removeIf([](const QPointer<FrmMsgbox> &w) { return !w->isVisible(); });
    if (!open.isEmpty()) {
        constexpr int Step = 24;
        // For example, the newest open window at (100, 100) places this one at (124, 124). If that
        // rectangle leaves the available area, the new window is centred instead.
        QPoint at = open.last()->pos() + QPoint(Step, Step);
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            if (!area.contains(QRect(at, window->size())))
                at = area.center() - window->rect().center();
        }
        window->move(at);
    }
    open.append(window);
    window->show();
}

void WindowMessageService::showCriticalBox(const QString &title, const QString &message)
{
    QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool WindowMessageService::askToGoOn(const QString &title, const QString &message, const QString &goOn)
{
    QMessageBox box(QMessageBox::Warning, title, message);
    box.setTextFormat(Qt::PlainText);
    QPushButton *go = box.addButton(goOn, QMessageBox::AcceptRole);
    box.addButton(u"稍后"_s, QMessageBox::RejectRole);
    box.exec();
    // Only the go-on button counts as consent; the later button, or closing the box any other way,
    // returns false.
    return box.clickedButton() == go;
}

} // namespace lyrobin
