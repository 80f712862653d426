#include "ui/mainwindow.h"

#include "app/commonservices.h"
#include "app/dragwindow.h"
#include "app/messageservice.h"
#include "parse/coverloader.h"
#include "parse/pagebrowser.h"
#include "parse/songtablemodel.h"
#include "ui/twips.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

const QColor SideBarBlue(85, 118, 189);
constexpr int SideBarWidth = 1500; // twips
constexpr int TopBarHeight = 615;  // twips
constexpr int TitleButtonWidth = 600;

QWidget *colouredPanel(QWidget *parent, const QColor &colour)
{
    auto *panel = new QWidget(parent);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, colour);
    panel->setPalette(pal);
    return panel;
}

QLabel *plainLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QIcon magnifierIcon()
{
    QPixmap pixmap(28, 23);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(SideBarBlue, 2.2));
    painter.drawEllipse(QRectF(7, 3, 11, 11));
    painter.setPen(QPen(SideBarBlue, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(16.5, 12.5), QPointF(21, 17.5));
    return QIcon(pixmap);
}

} // namespace

FrmMain::FrmMain(const AppServices &services, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_services(services),
      m_parser(services.siteOrigin, [log = &services.errorLog](const QString &text) { log->write(text); })
{
    setWindowTitle(u"Lyrobin Btea 2.0.0"_s);
    resize(898, 651);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    m_musicPage = new PageBrowser(this);
    m_coverLoader = new CoverLoader(this);
    m_parseTimer = new QTimer(this);
    m_parseTimer->setSingleShot(true);
    m_parseTimer->setInterval(ParseWaitMs);
    m_coverTimer = new QTimer(this);
    m_coverTimer->setSingleShot(true);
    m_coverTimer->setInterval(CoverWaitMs);

    buildSideBar();
    buildTopBar();
    buildSongPanel();
    m_panels[1] = colouredPanel(this, palette().color(QPalette::Button));
    m_panels[1]->setAttribute(Qt::WA_NoMousePropagation);

    connect(m_parseButton, &QPushButton::clicked, this, &FrmMain::handleParseClicked);
    connect(m_parseTimer, &QTimer::timeout, this, &FrmMain::handleParseTimer);
    connect(m_coverTimer, &QTimer::timeout, this, &FrmMain::handleCoverTimer);
    connect(m_coverLoader, &CoverLoader::loaded, this, [this](const QImage &picture) {
        m_cover->setPixmap(QPixmap::fromImage(picture));
        emit coverLoaded(!picture.isNull());
    });

    applyLayout();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

FrmMain::~FrmMain() = default;

void FrmMain::buildSideBar()
{
    m_sideBar = colouredPanel(this, SideBarBlue);
    const QStringList captions = {u"音乐解析"_s, u"下载记录"_s, u"软件设置"_s};
    for (int i = 0; i < 3; ++i) {
        auto *button = new QPushButton(captions[i], m_sideBar);
        button->setCheckable(true);
        button->setChecked(i == 0);
        button->setAutoExclusive(true);
        button->setGeometry(twipsRect(0, 2520 + 600 * i, 1500, 600));
        connect(button, &QPushButton::clicked, this, [this, i] {
            if (i == 2)
                return;
            const int top = twipsToPixels(TopBarHeight);
            const int height = m_panels[0]->height();
            m_panels[0]->move(m_panels[0]->x(), i == 0 ? top : -height);
            m_panels[1]->move(m_panels[1]->x(), i == 0 ? height + top : top);
        });
    }
    auto *about = new QPushButton(u"关于软件"_s, m_sideBar);
    about->setGeometry(twipsRect(0, 8880, 1500, 600));
}

void FrmMain::buildTopBar()
{
    m_topBar = colouredPanel(this, Qt::white);
    auto *title = plainLabel(m_topBar);
    title->setText(u"歌曲解析"_s);
    QFont titleFont(u"黑体"_s, 12);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(u"color: rgb(64, 64, 64);"_s);
    title->setGeometry(twipsRect(75, 240, 1020, 240));

    auto *frame = new QWidget(m_topBar);
    frame->setGeometry(twipsRect(1155, 180, 6480, 360));
    frame->setStyleSheet(u"border: 1px solid rgb(180, 194, 224); border-radius: 3px;"_s);
    m_linkBox = new QLineEdit(m_topBar);
    m_linkBox->setGeometry(twipsRect(1260, 240, 5895, 255));
    m_linkBox->setFrame(false);
    m_linkBox->setStyleSheet(u"color: rgb(128, 128, 128); background: white;"_s);
    m_linkBox->setPlaceholderText(u"粘贴QQ音乐歌曲、专辑、歌单或排行榜的地址"_s);

    m_parseButton = new QPushButton(m_topBar);
    m_parseButton->setGeometry(twipsRect(7125, 195, 390, 330));
    m_parseButton->setIcon(magnifierIcon());
    m_parseButton->setIconSize(QSize(28, 23));
    m_parseButton->setFlat(true);
    m_parseButton->setToolTip(u"解析"_s);

    const QStringList glyphs = {u"×"_s, u"□"_s, u"–"_s};
    for (int i = 0; i < 3; ++i) {
        m_titleButtons[i] = new QPushButton(glyphs[i], m_topBar);
        m_titleButtons[i]->setFlat(true);
        m_titleButtons[i]->resize(twipsToPixels(TitleButtonWidth), twipsToPixels(TitleButtonWidth));
    }
    connect(m_titleButtons[0], &QPushButton::clicked, qApp, &QCoreApplication::quit);
    connect(m_titleButtons[2], &QPushButton::clicked, this, &QWidget::showMinimized);
}

void FrmMain::buildSongPanel()
{
    QWidget *panel = m_panels[0] = colouredPanel(this, palette().color(QPalette::Button));
    // The panels are no drag areas: a press there must not reach the window.
    panel->setAttribute(Qt::WA_NoMousePropagation);

    m_listTitle = plainLabel(panel);
    m_listTitle->setFont(QFont(u"宋体"_s, 18));
    m_listTitle->move(twipsToPixels(3000), twipsToPixels(240));

    m_description = plainLabel(panel);
    m_description->setGeometry(twipsRect(3120, 720, 8655, 2175));
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_cover = new QLabel(panel);
    m_cover->setGeometry(twipsRect(120, 120, 2655, 2655));
    m_cover->setScaledContents(true);
    m_cover->setPixmap(QPixmap(u":/lyrobin/cover-placeholder.png"_s));

    m_songTable = new SongTableModel(this);
    m_songTableView = new QTableView(panel);
    m_songTableView->setModel(m_songTable);
    m_songTableView->setGeometry(twipsRect(120, 3120, 11775, 4455));
    m_songTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_songTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_songTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_songTableView->verticalHeader()->hide();
    m_songTableView->verticalHeader()->setDefaultSectionSize(20);
    m_songTableView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_songTableView->setWordWrap(false);
    for (int c = 0; c < SongTableModel::ColumnCount; ++c)
        m_songTableView->setColumnWidth(c, twipsToPixels(SongTableModel::columnWidthTwips(c)));

    m_noticeLog = new QListWidget(panel);
    m_noticeLog->setGeometry(twipsRect(120, 7680, 11775, 1290));
}

void FrmMain::applyLayout()
{
    const int w = width();
    const int h = height();
    const int left = twipsToPixels(SideBarWidth);
    const int top = twipsToPixels(TopBarHeight);
    const int button = twipsToPixels(TitleButtonWidth);
    m_sideBar->setGeometry(0, 0, left, h);
    if (w - left >= 0)
        m_topBar->setGeometry(left, 0, w - left, top);
    if (w - left >= 0 && h - top >= 0) {
        m_panels[0]->setGeometry(left, top, w - left, h - top);
        m_panels[1]->setGeometry(left, top + m_panels[0]->height(), w - left, h - top);
    }
    for (int k = 0; k < 3; ++k) {
        if (w - left - (k + 1) * button >= 0)
            m_titleButtons[k]->move(w - left - (k + 1) * button, 0);
    }
}

void FrmMain::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

void FrmMain::mousePressEvent(QMouseEvent *event)
{
    dragWindow(this);
    QWidget::mousePressEvent(event);
}

void FrmMain::appendNotice(const QString &notice)
{
    m_noticeLog->addItem(notice);
    m_noticeLog->scrollToBottom();
}

QStringList FrmMain::notices() const
{
    QStringList lines;
    for (int i = 0; i < m_noticeLog->count(); ++i)
        lines.append(m_noticeLog->item(i)->text());
    return lines;
}

void FrmMain::handleParseClicked()
{
    const QString link = m_linkBox->text();
    if (link.isEmpty()) {
        m_services.messages.showMessage(u"系统提示"_s, u"解析的地址不能为空！"_s);
        return;
    }
    if (!link.contains(m_services.siteOrigin)) {
        m_services.messages.showMessage(u"系统提示"_s, u"请输入正确的QQ音乐歌单..."_s);
        appendNotice(u"[系统提示] 请输入正确的QQ音乐歌单..."_s);
        return;
    }
    // A second click during the wait starts the wait again for the newer link.
    m_loadedLink = link;
    m_musicPage->navigate(QUrl(link));
    m_parseTimer->start();
}

void FrmMain::handleParseTimer()
{
    const QString link = m_loadedLink;
    m_musicPage->readMarkup([this, link](const QString &markup) {
        // No document at all: nothing to parse, and nothing changes.
        if (markup.isEmpty()) {
            emit pageParsed(PageKind::None);
            return;
        }
        applyParse(m_parser.parseSongPage(link, markup));
    });
}

void FrmMain::applyParse(const ParseOutcome &outcome)
{
    if (outcome.rows)
        m_songTable->setRows(*outcome.rows);
    if (outcome.headerRead) {
        const ListHeader &header = m_parser.header();
        m_description->setText(header.description);
        m_listTitle->setText(header.listTitleLabel);
        m_listTitle->adjustSize();
        if (header.coverRequested)
            m_coverTimer->start();
    }
    emit pageParsed(outcome.kind);
}

void FrmMain::handleCoverTimer()
{
    m_coverLoader->load(m_parser.takeCoverAddress());
}

} // namespace lyrobin
