/*
 * Builds the About window from twip-based geometry and keeps it in the QPointer that theOpenWindow
 * returns, which open() and instance() read. open() creates the window only when that pointer is
 * null, then shows it. Because the window deletes itself on close, the pointer empties and the
 * next open() builds it anew. Addresses reach the replaceable opener only after webAddress accepts
 * them as http or https with a host.
 */
#include "app/aboutwindow.h"

#include "app/updatecheck.h"
#include "widgets/shadow.h"
#include "widgets/twips.h"
#include "widgets/windowchrome.h"

#include <optional>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

QPointer<FrmAbout> &theWindow()
{
    return theOpenWindow<FrmAbout>();
}

FrmAbout::Opener &theOpener()
{
    // The opener is static, so a setOpener replacement lasts for the rest of the process. The
    // default hands the URL to QDesktopServices.
    static FrmAbout::Opener opener = [](const QUrl &url) {
        QDesktopServices::openUrl(url);
    };
    return opener;
}

QLabel *textLabel(QWidget *parent, const QString &text, const QColor &colour, int left, int top)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font(u"宋体"_s);
    font.setPointSizeF(10.5);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    // Positions are given in twips and converted to pixels, and adjustSize then fits the label to
    // its text.
    label->move(twipsToPixels(left), twipsToPixels(top));
    label->adjustSize();
    return label;
}

// `address` as a web address (http or https with a host); nothing for anything else.
std::optional<QUrl> webAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (address.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (scheme != u"http" && scheme != u"https"))
        return std::nullopt;
    return url;
}

} // namespace

FrmAbout::FrmAbout() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    attachShadow(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"关于软件"_s);
    setFixedSize(twipsToPixels(6915), twipsToPixels(4965));

    m_background = new QLabel(this);
    // The background starts 120 twips left of the window and is larger than the 6915 by 4965
    // window, so it overhangs and is clipped at the edges.
    m_background->setGeometry(twipsRect(-120, 0, 9000, 6000));
    m_background->setScaledContents(true);
    m_background->setPixmap(QPixmap(u":/lyrobin/about-background.png"_s));
    makeDragHandle(m_background);

    m_picture = new QWidget(this);
    m_picture->setGeometry(twipsRect(2400, 720, 2055, 1935));
    auto *photo = new QLabel(m_picture); // Image1
    photo->setGeometry(twipsRect(-240, -120, 2145, 2295));
    photo->setScaledContents(true);
    photo->setPixmap(QPixmap(u":/lyrobin/about-picture.png"_s));
    // A circle of about 109 pixels: the corners show the background.
    m_picture->setMask(QRegion(1, 1, 109, 109, QRegion::Ellipse));

    textLabel(this, u"Lyrobin Ver2.0.0 Btea"_s, QColor(64, 64, 64), 2160, 2640);
    textLabel(this, u"由 Lyrobin 开发组编写，自由分享，欢迎转载"_s, QColor(128, 128, 128), 2160, 3000);
    textLabel(this, u"使用中遇到问题，请到项目主页留言反馈，谢谢！"_s, QColor(64, 64, 64), 1680, 3480);

    m_buttons[0] = new QPushButton(u"确定"_s, this);
    m_buttons[0]->setGeometry(twipsRect(240, 4200, 1335, 375));
    connect(m_buttons[0], &QPushButton::clicked, this, &QWidget::close);
    m_buttons[1] = new QPushButton(u"查看新版本"_s, this);
    m_buttons[1]->setGeometry(twipsRect(5280, 4200, 1335, 375));
    // The address is read at click time, not when the button is built.
    connect(m_buttons[1], &QPushButton::clicked, this, [] { OpenAddress(newVersionAddress()); });

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

FrmAbout::~FrmAbout() = default;

FrmAbout *FrmAbout::open()
{
    if (!theWindow())
        theWindow() = new FrmAbout;
    // A build without an update page has nothing to show there.
    theWindow()->m_buttons[1]->setVisible(webAddress(newVersionAddress()).has_value());
    // The window is shown, raised and activated on each call, so a window already open behind
    // others comes to the front.
    theWindow()->show();
    theWindow()->raise();
    theWindow()->activateWindow();
    return theWindow();
}

FrmAbout *FrmAbout::instance()
{
    return theWindow();
}

void FrmAbout::setOpener(Opener opener)
{
    theOpener() = std::move(opener);
}

bool FrmAbout::OpenAddress(const QString &address)
{
    const std::optional<QUrl> url = webAddress(address);
    if (!url)
        return false;
    theOpener()(*url);
    return true;
}

} // namespace lyrobin
