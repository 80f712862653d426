/*
 * The main frameless window. A side bar with three toggle buttons slides three panels beneath a
 * white top bar: the song table with its header, cover and notice log; the download list with its
 * summary line; and the settings. A link typed in the top bar goes to a LinkSession built on a
 * PageSession. Its parsed outcome fills the table, header and cover, while the list it read is
 * kept in m_list. Table rows become SongJobs through m_list and are submitted to the engine's
 * SongJobQueue, with FrmDownFile dialogs choosing quality. Subscriptions are offered only when the
 * engine has an archive.
 */
#include "ui/mainwindow.h"

#include "common/commonservices.h"
#include "common/messageservice.h"
#include "download/coverpicture.h"
#include "download/downloaddialog.h"
#include "sources/downloadengine.h"
#include "download/downloadlist.h"
#include "download/downloadview.h"
#include "sources/sitelists.h"
#include "download/songjobqueue.h"
#include "parse/linkintake.h"
#include "parse/songtablemodel.h"
#include "ui/settingspanel.h"
#include "widgets/elide.h"
#include "widgets/motioncontrol.h"
#include "widgets/picturebutton.h"
#include "widgets/twips.h"
#include "widgets/windowchrome.h"

#include <numeric>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QFileDialog>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTableView>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

const QColor SideBarBlue(85, 118, 189);

// Auto-fill is needed for the palette's Window colour to be painted behind the panel at all;
// without it the colour is ignored.
QWidget *colouredPanel(QWidget *parent, const QColor &colour)
{
    auto *panel = new QWidget(parent);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, colour);
    panel->setPalette(pal);
    return panel;
}

// Plain text keeps titles and descriptions taken from pages from being read as rich text when they
// contain markup-like characters.
QLabel *plainLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Loads from the Qt resource tree at ":/lyrobin/<name>.png"; a name with no resource gives a null
// image.
QImage artwork(const QString &name)
{
    return QImage(u":/lyrobin/"_s + name + u".png"_s);
}

// Every picture button shares the 9-point font; the style defaults to Push, and the side bar
// passes Toggle for its panel switches.
PictureButton *pictureButton(QWidget *parent, const QString &strip, int style = PictureButton::Push)
{
    auto *button = new PictureButton(parent);
    button->setFont(QFont(u"宋体"_s, 9));
    button->setButtonStyle(style);
    button->setBackPicture(artwork(strip));
    // A sharp copy where the face is drawn rather than plain colour (null where there is none).
    button->setSharpPicture(artwork(strip + u"@2x"_s));
    return button;
}

} // namespace

// Order matters here: the build* calls must run before the connects that use m_parseButton and
// m_linkBox, and before applyLayout. The page session's log lambda captures the address of
// services.errorLog, so that log must outlive the session.
FrmMain::FrmMain(const AppServices &services, DownloadEngine *engine, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_services(services),
      m_page(new PageSession(
          services.siteOrigin, [log = &services.errorLog](const QString &text) { log->write(text); }, this)),
      m_engine(engine), m_downloads(engine->list())
{
    setWindowTitle(u"Lyrobin Btea 2.0.0"_s);
    // DesignHeight is the height the twips geometry below was laid out for; applyLayout shrinks
    // the lists when the window is lower.
    resize(898, DesignHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    // A page that cannot be loaded says so, once for each parse.
    connect(m_page, &PageSession::loadFailed, this, [this](const QString &reason) {
        // std::exchange returns the old flag and sets it, so only the first failure after a start
        // is written; LinkSession::started clears it again. applyParse also reads this flag to
        // keep the old list on screen.
        if (std::exchange(m_loadFailureSaid, true))
            return;
        appendNotice(u"[系统提示] 页面加载失败: "_s + reason);
    });
    // Link handling goes through this session; it reports started, refused, parsed, listRead and
    // notices back here.
    m_links = new LinkSession(m_page, m_services.siteOrigin, this);
    connect(m_links, &LinkSession::refused, this, [this](const QString &why) {
        // An empty reason is not logged, but the user still gets refuseLink's message box and
        // notice.
        if (!why.isEmpty())
            m_services.errorLog.write(why);
        refuseLink();
    });
    // A second click during the wait starts the wait again for the newer link.
    connect(m_links, &LinkSession::started, this, [this] {
        m_loadFailureSaid = false;
        // Hidden again in applyParse once the outcome arrives.
        m_parseBusy->show();
    });
    connect(m_links, &LinkSession::notice, this, &FrmMain::appendNotice);

    buildSideBar();
    buildTopBar();
    buildSongPanel();
    // Panel 1, the download list, is placed below panel 0 by applyLayout, so it starts out of
    // sight.
    m_panels[1] = colouredPanel(this, palette().color(QPalette::Button));
    // Presses inside the panel stop here instead of reaching FrmMain::mousePressEvent, which would
    // start a window drag.
    m_panels[1]->setAttribute(Qt::WA_NoMousePropagation);
    connect(m_downloads, &DownloadList::notice, this, &FrmMain::appendNotice);
    m_downloadView = new DownloadListView(m_panels[1]);
    m_downloadView->setModel(m_downloads->model());
    m_downloadView->setGeometry(twipsRect(120, 120, 11745, 8415));
    // Under the list, the whole of it in one line.
    m_downloadSummary = new QLabel(m_panels[1]);
    m_downloadSummary->setTextFormat(Qt::PlainText);
    m_downloadSummary->setGeometry(twipsRect(120, 8565, 11745, 270));
    // One 200 ms single-shot timer coalesces bursts of model changes. The lambda starts it only
    // when idle, so a hundred rows inserted at once give one summary update, 200 ms after the
    // first.
    m_summaryTimer = new QTimer(this);
    m_summaryTimer->setSingleShot(true);
    m_summaryTimer->setInterval(200);
    connect(m_summaryTimer, &QTimer::timeout, this, &FrmMain::updateDownloadSummary);
    const auto summaryLater = [this] {
        if (!m_summaryTimer->isActive())
            m_summaryTimer->start();
    };
    // The timer is the context object, so these connections end with it.
    connect(m_downloads->model(), &QAbstractItemModel::rowsInserted, m_summaryTimer, summaryLater);
    connect(m_downloads->model(), &QAbstractItemModel::dataChanged, m_summaryTimer, summaryLater);
    connect(m_downloads->model(), &QAbstractItemModel::modelReset, m_summaryTimer, summaryLater);
    // Submitted jobs change the batches' songs still to come, which the summary adds in.
    connect(m_engine->jobs(), &SongJobQueue::submitted, m_summaryTimer, summaryLater);
    // A pause for the site's rate limit counts down under the list.
    m_pauseTicker = new QTimer(this);
    // Ticks once a second while the site's pause lasts; updateDownloadSummary stops it when no
    // seconds are left.
    m_pauseTicker->setInterval(1000);
    connect(m_pauseTicker, &QTimer::timeout, this, &FrmMain::updateDownloadSummary);
    // The first update runs at once, so the countdown shows without waiting a second.
    connect(m_engine->jobs(), &SongJobQueue::paused, this, [this] {
        m_pauseTicker->start();
        updateDownloadSummary();
    });
    // The songs an earlier run left unfinished, offered once at start (offerResume).
    m_resumeButton = new QPushButton(m_panels[1]);
    // The same place applyLayout gives at the design height; it moves up with the rest on a lower
    // window.
    m_resumeButton->setGeometry(twipsRect(8265, 8535, 3600, 330));
    m_resumeButton->hide();
    // Hidden before the signal is emitted, so the offer can be taken only once.
    connect(m_resumeButton, &QPushButton::clicked, this, [this] {
        m_resumeButton->hide();
        emit resumeRequested();
    });
    // With no rows and nothing to come, the summary starts empty.
    updateDownloadSummary();
    m_downloadView->setContextMenuPolicy(Qt::CustomContextMenu);
    // A press outside any row gives row -1, and the menu then disables its row actions.
    connect(m_downloadView, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_downloadView->indexAt(at);
        downloadListMenu(index.isValid() ? index.row() : -1)
            ->popup(m_downloadView->viewport()->mapToGlobal(at));
    });
    // Panel 2: the settings, below panel 1 until it slides in.
    m_panels[2] = colouredPanel(this, palette().color(QPalette::Button));
    m_panels[2]->setAttribute(Qt::WA_NoMousePropagation);
    // The settings panel fills panel 2 and is resized by applyLayout on low windows.
    m_settingsPanel = new SettingsPanel(m_panels[2]);
    m_settingsPanel->setGeometry(twipsRect(120, 120, 11745, 8715));
    // The side bar and the top bar stay above the panels that slide beneath them.
    m_sideBar->raise();
    m_topBar->raise();
    // One motion control per panel, indexed as m_panels, so each panel's slide runs on its own.
    for (MotionControl *&motion : m_panelMotion)
        motion = new MotionControl(this);

    // The same queue as m_engine->jobs(), kept for the many calls below.
    m_songJobs = engine->jobs();
    // What a source knows of a song's qualities shows in its open dialog.
    connect(m_songJobs, &SongJobQueue::answered, this, [](const SongJob &job) {
        // No dialog may be open, so instance() can be null. Sizes are shown only when the source
        // knows them and the job's answer was read.
        FrmDownFile *dialog = FrmDownFile::instance();
        if (dialog && job.source.capabilities.testFlag(SourceCapability::KnowsSizes) &&
            job.answer == SongJob::Answer::Read)
            dialog->showAvailability(job.id, job.addresses, job.source.sizes, job.source.reason);
    });
    connect(m_songJobs, &SongJobQueue::notice, this, &FrmMain::appendNotice);
    // An expired login is said once; the songs wait for the user's word.
    connect(m_songJobs, &SongJobQueue::loginExpired, this, [this, engine] {
        const QString text = u"登录已过期，请在软件设置里更新 Cookie"_s;
        appendNotice(u"[系统提示] "_s + text);
        // Asked once the signal has returned: the box waits for the user.
        QMetaObject::invokeMethod(this, [this, engine, text] {
            // Checked again because the queued call runs later; a cookie saved in between releases
            // the held songs.
            if (!m_songJobs->heldForLogin())
                return; // settled meanwhile (a new cookie saved)
            // A yes goes on without login; any other answer stops the songs still waiting.
            if (m_services.messages.askToGoOn(u"系统提示"_s, text, u"不用登录继续"_s))
                engine->goOnWithoutLogin();
            else
                m_songJobs->stopPending();
        }, Qt::QueuedConnection);
    });

    connect(m_parseButton, &PictureButton::Click, this, &FrmMain::handleParseClicked);
    // Alt+F7, as window managers have it: the window moves with the arrow keys.
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F7), this), &QShortcut::activated, this,
            &FrmMain::startKeyboardMove);
    // Enter in the link box parses, as the button does.
    connect(m_linkBox, &QLineEdit::returnPressed, this, &FrmMain::handleParseClicked);
    connect(m_links, &LinkSession::parsed, this, &FrmMain::handlePageParsed);
    // A new list replaces m_list, and its album cover is cleared. This keeps the old list's cover
    // out of the new list's tags until coverLoaded supplies one for an album.
    connect(m_links, &LinkSession::listRead, this, [this](const LinkedList &list) {
        // A new list: its cover, if it is an album's, is the one loaded next.
        m_list = list;
        m_albumCover = {};
    });
    connect(m_page, &PageSession::coverLoaded, this, [this](const QImage &picture) {
        // A cover that cannot be had leaves the picture that stands for one.
        m_cover->setPixmap(picture.isNull() ? QPixmap(u":/lyrobin/cover-placeholder.png"_s)
                                            : QPixmap::fromImage(picture));
        // An album's cover goes into its songs' tags as well.
        if (m_list.album)
            m_albumCover = coverForTags(picture);
        // The flag tells listeners whether a real picture arrived or the placeholder is showing.
        emit coverLoaded(!picture.isNull());
    });

    // All widgets now exist, so the full layout, including the guarded second half, runs.
    applyLayout();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // Centred; on a screen smaller than the window (1024×600, say) its top-left corner
        // stays on the screen, so the title strip, the link box and the title buttons can
        // be reached.
        move(initialWindowPlace(screen->availableGeometry(), size()));
    }
}

// Child widgets, timers and menus have this window as parent and go with it.
FrmMain::~FrmMain() = default;

// A count of zero or less only hides the button. The button text uses `count`, while the tooltip
// lists the first 20 titles plus a line for the rest. For example, 25 titles give 20 lines and
// "…还有 5 首".
void FrmMain::offerResume(qsizetype count, const QStringList &titles)
{
    if (count <= 0) {
        m_resumeButton->hide();
        return;
    }
    m_resumeButton->setText(u"继续上次未完成的下载 (%1 首)"_s.arg(count));
    constexpr qsizetype MaxListed = 20;
    QStringList listed = titles.mid(0, MaxListed);
    if (titles.size() > MaxListed)
        listed.append(u"…还有 %1 首"_s.arg(titles.size() - MaxListed));
    m_resumeButton->setToolTip(listed.join(u'\n'));
    m_resumeButton->show();
    appendNotice(u"[系统提示] 上次有 %1 首歌曲没有下载完，可在“下载记录”里继续"_s.arg(count));
}

// Adds the batches' songs not yet in the model to both the total and the remaining count. For
// example, a model summary of 10 total and 4 remaining, with 6 songs to come, shows 16 and 10, and
// the side bar reads "下载记录 (10)".
void FrmMain::updateDownloadSummary()
{
    DownloadListModel::Summary s = m_downloads->model()->summary();
    // A batch's songs still to come count as the rest of it.
    const int toCome = m_downloads->batches().songsToCome();
    s.total += toCome;
    s.remaining += toCome;
    QString text = s.total == 0 ? QString() : summaryText(s.done, s.total, s.failed, s.remaining, s.stopped);
    if (m_downloads->networkDown())
        text += u" · 网络中断，等待恢复"_s;
    // The countdown comes from the queue itself; once it reaches zero the ticker is stopped here,
    // the one place it stops.
    if (const int left = m_engine->jobs()->pauseSecondsLeft(); left > 0)
        text += u" · 站点限流，%1 秒后继续"_s.arg(left);
    else
        m_pauseTicker->stop();
    m_downloadSummary->setText(text);
    // The side bar says how many songs are still to be saved, whichever panel is shown.
    m_sideBarButtons[1]->setCaption(s.remaining > 0 ? u"下载记录 (%1)"_s.arg(s.remaining) : u"下载记录"_s);
}

// Three toggle buttons stacked 600 twips apart from 2520 (2520, 3120, 3720). Each captures its
// index for switchPanel; the about button is placed near the bottom and moved again by
// applyLayout.
void FrmMain::buildSideBar()
{
    m_sideBar = colouredPanel(this, SideBarBlue);
    const QStringList captions = {u"音乐解析"_s, u"下载记录"_s, u"软件设置"_s};
    for (int i = 0; i < 3; ++i) {
        PictureButton *button = m_sideBarButtons[i] =
            pictureButton(m_sideBar, u"button-sidebar-toggle"_s, PictureButton::Toggle);
        button->setCaption(captions[i]);
        button->setForeColor(Qt::white);
        button->move(twipsToPixels(0), twipsToPixels(2520 + 600 * i));
        connect(button, &PictureButton::Click, this, [this, i] { switchPanel(i); });
    }
    m_aboutButton = pictureButton(m_sideBar, u"button-sidebar"_s);
    m_aboutButton->setCaption(u"关于软件"_s);
    m_aboutButton->setForeColor(Qt::white);
    m_aboutButton->move(0, twipsToPixels(8880));
    connect(m_aboutButton, &PictureButton::Click, this, &FrmMain::aboutRequested);
}

// Only sets the toggle's look; panel 0 is already in place from applyLayout, so no slide is
// needed.
void FrmMain::selectFirstSideBarButton()
{
    m_sideBarButtons[0]->setValue(true);
}

// Sets the chosen toggle and clears the others, then slides each panel to a target y in twips,
// keeping its x. Panel 0 goes to TopBarHeight or above the window at minus its height. Panels 1
// and 2 go to TopBarHeight or to one panel height below it. All heights come from panel 0.
void FrmMain::switchPanel(int i)
{
    for (int k = 0; k < 3; ++k)
        m_sideBarButtons[k]->setValue(k == i);
    // Positions handed to 移动 are in twips, the unit TopBarHeight is in, so pixel positions are
    // scaled by TwipsPerPixel.
    const auto twips = [](int pixels) {
        return pixels * TwipsPerPixel;
    };
    const int panelHeight = twips(m_panels[0]->height());
    if (i == 0) {
        m_panelMotion[0]->移动(m_panels[0], twips(m_panels[0]->x()), TopBarHeight, PanelSlideMs);
        m_panelMotion[1]->移动(m_panels[1], twips(m_panels[1]->x()), panelHeight + TopBarHeight,
                               PanelSlideMs);
    } else if (i == 1) {
        m_panelMotion[0]->移动(m_panels[0], twips(m_panels[0]->x()), -panelHeight, PanelSlideMs);
        m_panelMotion[1]->移动(m_panels[1], twips(m_panels[1]->x()), TopBarHeight, PanelSlideMs);
    } else if (i == 2) {
        // The settings come up from below as the download list does; the other two leave.
        m_panelMotion[0]->移动(m_panels[0], twips(m_panels[0]->x()), -panelHeight, PanelSlideMs);
        m_panelMotion[1]->移动(m_panels[1], twips(m_panels[1]->x()), panelHeight + TopBarHeight,
                               PanelSlideMs);
    }
    // Panel 2 stays below the window unless it is the one chosen.
    if (m_panels[2]) {
        m_panelMotion[2]->移动(m_panels[2], twips(m_panels[2]->x()),
                               i == 2 ? TopBarHeight : panelHeight + TopBarHeight, PanelSlideMs);
        if (i == 2) {
            // Each raise puts its widget on top of its siblings. Panel 2 is raised first and then
            // the bars, so the bars stay above the panel sliding in.
            m_panels[2]->raise();
            m_sideBar->raise();
            m_topBar->raise();
        }
    }
}

void FrmMain::buildTopBar()
{
    m_topBar = colouredPanel(this, Qt::white);
    auto *title = m_titleLabel = plainLabel(m_topBar);
    title->setText(u"歌曲解析"_s);
    QFont titleFont(u"黑体"_s, 12);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(u"color: rgb(64, 64, 64); background: transparent;"_s);
    title->setGeometry(twipsRect(75, 240, 1020, 240));
    // Presses on the title and the link box do not drag the window.
    title->setAttribute(Qt::WA_NoMousePropagation);

    // A picture framing the link box, which is laid over it 105 twips in.
    auto *frame = new QLabel(m_topBar); // Image2
    frame->setGeometry(twipsRect(1155, 180, 6480, 360));
    // On a screen that scales, the sharp copy at twice the pixels.
    QPixmap framePicture =
        QPixmap::fromImage(artwork(devicePixelRatioF() > 1 ? u"link-frame@2x"_s : u"link-frame"_s));
    // The @2x picture has twice the pixels; a ratio of 2 makes it draw at the same logical size as
    // the plain one.
    if (devicePixelRatioF() > 1)
        framePicture.setDevicePixelRatio(2);
    frame->setPixmap(framePicture);
    frame->setAttribute(Qt::WA_NoMousePropagation);
    m_linkBox = new QLineEdit(m_topBar);
    m_linkBox->setGeometry(twipsRect(1260, 240, 5895, 255));
    m_linkBox->setFrame(false);
    m_linkBox->setStyleSheet(u"color: rgb(128, 128, 128); background: white; border: none;"_s);
    m_linkBox->setPlaceholderText(u"粘贴QQ音乐歌曲、专辑、歌单或排行榜的地址"_s);

    m_parseButton = pictureButton(m_topBar, u"button-search"_s);
    // Auto-size is turned off so the fixed geometry set next holds.
    m_parseButton->setAutoSize(false);
    m_parseButton->setGeometry(twipsRect(7125, 195, 390, 330));
    m_parseButton->setToolTip(u"解析"_s);
    // The sign of a parse under way, beside the button.
    m_parseBusy = new QLabel(u"解析中…"_s, m_topBar);
    m_parseBusy->setTextFormat(Qt::PlainText);
    m_parseBusy->setGeometry(twipsRect(7680, 240, 1200, 255));
    m_parseBusy->setStyleSheet(u"color: rgb(128, 128, 128);"_s);
    m_parseBusy->hide();

    // Index 0 is close and 2 is minimise. applyLayout places them from the right edge, with index
    // 0 rightmost.
    const QStringList strips = {u"button-close"_s, u"button-maximise"_s, u"button-minimise"_s};
    for (int i = 0; i < 3; ++i)
        m_titleButtons[i] = pictureButton(m_topBar, strips[i]);
    // Ends the program at once: no question, nothing saved; transfers still running are
    // dropped and leave no file.
    connect(m_titleButtons[0], &PictureButton::Click, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // Minimise needs no queued call; it only hides the frameless window to the task bar.
    connect(m_titleButtons[2], &PictureButton::Click, this, &QWidget::showMinimized);
}

// Builds panel 0, the song panel. Header, cover, description and batch buttons sit above the
// table, and the notice log sits below it; applyLayout later shrinks the table and raises the log
// on low windows.
void FrmMain::buildSongPanel()
{
    QWidget *panel = m_panels[0] = colouredPanel(this, palette().color(QPalette::Button));
    // The panels are no drag areas: a press there must not reach the window.
    panel->setAttribute(Qt::WA_NoMousePropagation);

    m_listTitle = plainLabel(panel);
    m_listTitle->setFont(QFont(u"宋体"_s, 18));
    m_listTitle->move(twipsToPixels(3000), twipsToPixels(240));
    // How many songs the table holds, at the header's right end.
    m_songCount = plainLabel(panel);
    // The count label spans from SongCountLeftTwips to the panel's 11775-twip width. applyParse
    // elides the title so it stops before this label.
    m_songCount->setGeometry(twipsRect(SongCountLeftTwips, 360, 11775 - SongCountLeftTwips, 300));
    m_songCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_description = plainLabel(panel);
    // The batch buttons take the description's lower right corner.
    m_description->setGeometry(twipsRect(3120, 720, 8655, 1815));
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_cover = new QLabel(panel);
    m_cover->setGeometry(twipsRect(120, 120, 2655, 2655));
    // Scaling makes any cover, whatever its size, fill the 2655-twip square.
    m_cover->setScaledContents(true);
    m_cover->setPixmap(QPixmap(u":/lyrobin/cover-placeholder.png"_s));

    m_songTable = new SongTableModel(this);
    m_songTableView = new QTableView(panel);
    m_songTableView->setModel(m_songTable);
    m_songTableView->setGeometry(twipsRect(120, 3120, 11775, 4455));
    m_songTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_songTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_songTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_songTableView->verticalHeader()->hide();
    // Rows are 20 px high, with the row-number header hidden.
    m_songTableView->verticalHeader()->setDefaultSectionSize(20);
    m_songTableView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_songTableView->setWordWrap(false);
    // Mouse events land on the viewport, not the view, so the filter sits there; eventFilter
    // handles double-click and right press.
    m_songTableView->viewport()->installEventFilter(this);
    for (int c = 0; c < SongTableModel::ColumnCount; ++c)
        m_songTableView->setColumnWidth(c, twipsToPixels(SongTableModel::columnWidthTwips(c)));

    const QStringList captions = {u"下载选中歌曲"_s, u"下载全部歌曲"_s};
    for (int i = 0; i < 2; ++i) {
        // The batch buttons sit at x = 8580 and 10305 twips, each 1590 wide, at y 2580, just under
        // the description's bottom at 2535 twips.
        PictureButton *button = m_batchButtons[i] = new PictureButton(panel);
        button->setFont(QFont(u"宋体"_s, 9));
        button->setBackStyle(0);
        button->setAutoSize(false);
        button->setBackPicture(artwork(u"button-message"_s));
        button->setCaption(captions[i]);
        button->setForeColor(Qt::white);
        button->setGeometry(twipsRect(8580 + 1725 * i, 2580, 1590, 465));
    }
    connect(m_batchButtons[0], &PictureButton::Click, this, &FrmMain::handleDownloadSelected);
    connect(m_batchButtons[1], &PictureButton::Click, this, &FrmMain::handleDownloadAll);

    // appendNotice writes here and scrolls down; notices() reads it back.
    m_noticeLog = new QListWidget(panel);
    m_noticeLog->setGeometry(twipsRect(120, 7680, 11775, 1290));
}

// Called from the constructor and every resize. The side bar, the top bar, panels 0 and 1 and the
// title buttons must already exist; only panel 2 and the guarded widgets below may be missing.
void FrmMain::applyLayout()
{
    // In twips, each step on its own: a step that would give a negative size is skipped.
    const int w = width() * TwipsPerPixel;
    const int h = height() * TwipsPerPixel;
    const auto place = [](QWidget *widget, int left, int top, int width, int height) {
        widget->setGeometry(twipsRect(left, top, width, height));
    };
    if (h >= 0)
        place(m_sideBar, 0, 0, SideBarWidth, h);
    if (w - SideBarWidth >= 0)
        place(m_topBar, SideBarWidth, 0, w - SideBarWidth, TopBarHeight);
    if (w - SideBarWidth >= 0 && h - TopBarHeight >= 0) {
        place(m_panels[0], SideBarWidth, TopBarHeight, w - SideBarWidth, h - TopBarHeight);
        // Panel 1 is placed directly under panel 0, outside the window, so it can slide up into
        // place.
        place(m_panels[1], SideBarWidth, TopBarHeight + m_panels[0]->height() * TwipsPerPixel,
              w - SideBarWidth, h - TopBarHeight);
        if (m_panels[2])
            place(m_panels[2], SideBarWidth, TopBarHeight + m_panels[0]->height() * TwipsPerPixel,
                  w - SideBarWidth, h - TopBarHeight);
    }
    for (int k = 0; k < 3; ++k) {
        // Title-button positions are relative to the top bar, counted leftward from its right end:
        // k = 0 ends at the edge, and each further k sits one TitleButtonSize further left.
        const int left = w - SideBarWidth - (k + 1) * TitleButtonSize;
        m_titleButtons[k]->move(twipsToPixels(left), 0);
    }
    // A window lower than the design's (fitted to a small screen): the lists give up the
    // height, and what lies below them moves up with it. At the design's size, the design's
    // places.
    if (!m_songTableView || !m_downloadView || !m_settingsPanel)
        return; // still being built
    // `less` is zero at or above the design height and negative below it. For a window 40 px low
    // it is -40 × TwipsPerPixel twips, so the lists lose that much height and the log, summary,
    // resume button and about button rise by it. Lists never go under 600 twips, and settings
    // never under 3000.
    const int less = std::min(0, height() - DesignHeight) * TwipsPerPixel;
    m_songTableView->setGeometry(twipsRect(120, 3120, 11775, std::max(600, 4455 + less)));
    m_noticeLog->setGeometry(twipsRect(120, 7680 + less, 11775, 1290));
    m_downloadView->setGeometry(twipsRect(120, 120, 11745, std::max(600, 8415 + less)));
    m_downloadSummary->setGeometry(twipsRect(120, 8565 + less, 11745, 270));
    m_resumeButton->setGeometry(twipsRect(8265, 8535 + less, 3600, 330));
    m_settingsPanel->setGeometry(twipsRect(120, 120, 11745, std::max(3000, 8715 + less)));
    m_aboutButton->move(0, twipsToPixels(8880 + less));
}

void FrmMain::fitToScreen()
{
    // Without a primary screen nothing changes.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        fitTo(screen->availableGeometry());
}

void FrmMain::fitTo(const QRect &area)
{
    // Width is kept; height is clamped between MinFittedHeight and DesignHeight. The resize
    // triggers resizeEvent and so applyLayout, then the window is placed on the area.
    resize(width(), std::clamp(area.height(), MinFittedHeight, DesignHeight));
    move(initialWindowPlace(area, size()));
}

void FrmMain::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

// Grabbing the keyboard sends the arrow keys to keyPressEvent even while the link box has focus;
// endKeyboardMove releases it.
void FrmMain::startKeyboardMove()
{
    m_keyboardMove = true;
    setCursor(Qt::SizeAllCursor);
    grabKeyboard();
}

void FrmMain::endKeyboardMove()
{
    // Only when a move was on does it release the keyboard and cursor, so mousePressEvent can call
    // it on every press.
    if (!std::exchange(m_keyboardMove, false))
        return;
    releaseKeyboard();
    unsetCursor();
}

void FrmMain::keyPressEvent(QKeyEvent *event)
{
    if (!m_keyboardMove) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Shift moves 1 px a press, otherwise 10 px.
    const int step = event->modifiers() & Qt::ShiftModifier ? 1 : 10;
    QPoint by;
    switch (event->key()) {
    case Qt::Key_Left:
        by = {-step, 0};
        break;
    case Qt::Key_Right:
        by = {step, 0};
        break;
    case Qt::Key_Up:
        by = {0, -step};
        break;
    case Qt::Key_Down:
        by = {0, step};
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        endKeyboardMove();
        return;
    // Other keys are swallowed while the keyboard is grabbed for the move.
    default:
        return;
    }
    QPoint to = pos() + by;
    if (const QScreen *screen = this->screen())
        to = keptInArea(screen->availableGeometry(), to); // the title strip stays in reach
    move(to);
}

// Reached only from areas without WA_NoMousePropagation, which are the bars outside the title and
// link box. Any keyboard move ends first, then the drag starts.
void FrmMain::mousePressEvent(QMouseEvent *event)
{
    endKeyboardMove();
    emit dragRequested();
    dragWindow(this);
    QWidget::mousePressEvent(event);
}

// Always passes the event on through the base class, so the view still selects rows and reacts as
// usual.
bool FrmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_songTableView->viewport() && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // Let the view select the row under the pointer first.
        QMetaObject::invokeMethod(this, &FrmMain::handleSongTableDoubleClick, Qt::QueuedConnection);
    }
    if (watched == m_songTableView->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() == Qt::RightButton) {
            // Global coordinates are used because the menu pops up on screen, not inside the
            // viewport.
            const QPoint at = press->globalPosition().toPoint();
            emit songTableMenuRequested(at);
            songTableMenu()->popup(at);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Built once and kept. The subscription actions exist only when the engine had an archive at the
// first call. The subscribe action is enabled anew on each call.
QMenu *FrmMain::songTableMenu()
{
    if (!m_songTableMenu) {
        m_songTableMenu = new QMenu(u"ListView"_s, this);
        m_songTableMenu->addAction(u"QVQ"_s); // DownFile: no action
        connect(m_songTableMenu->addAction(u"下载选中歌曲"_s), &QAction::triggered, this,
                &FrmMain::handleDownloadSelected);
        connect(m_songTableMenu->addAction(u"下载全部歌曲"_s), &QAction::triggered, this,
                &FrmMain::handleDownloadAll);
        // Subscriptions live in the archive: without one, the menu is as it always was.
        if (m_engine->archive()) {
            m_songTableMenu->addSeparator();
            m_subscribeAction = m_songTableMenu->addAction(u"订阅此列表"_s);
            connect(m_subscribeAction, &QAction::triggered, this, &FrmMain::subscribeToList);
            m_subscriptionsAction = m_songTableMenu->addAction(u"订阅列表..."_s);
            connect(m_subscriptionsAction, &QAction::triggered, this, &FrmMain::openSubscriptions);
        }
    }
    // Subscribing needs the parsed link to be an API list link and m_list to have come from that
    // same link.
    if (m_subscribeAction)
        m_subscribeAction->setEnabled(apiListLink(m_parsedLink) && m_list.link == m_parsedLink);
    return m_songTableMenu;
}

// Built once; later calls only refresh m_menuRowKey and the enabled states. The enabling below
// addresses actions by position: retry, retry all, open folder, copy error, stop, stop all, clear,
// rescan. A new action added earlier would shift those indices.
QMenu *FrmMain::downloadListMenu(int row)
{
    DownloadListModel *model = m_downloads->model();
    if (!m_downloadListMenu) {
        m_downloadListMenu = new QMenu(this);
        connect(m_downloadListMenu->addAction(u"重新下载"_s), &QAction::triggered, this,
                [this] { m_downloads->retry(m_menuRowKey); });
        connect(m_downloadListMenu->addAction(u"全部重试"_s), &QAction::triggered, this,
                [this] { m_downloads->retryAllFailed(); });
        connect(m_downloadListMenu->addAction(u"打开所在文件夹"_s), &QAction::triggered, this, [this] {
            // Opens the folder of the row's saved file, or the download folder when there is no
            // row or no saved path.
            const QString saved = m_menuRowKey.isEmpty() ? QString() : m_downloads->savedPath(m_menuRowKey);
            const QString folder = saved.isEmpty() ? m_downloads->folder() : QFileInfo(saved).absolutePath();
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        });
        connect(m_downloadListMenu->addAction(u"复制错误信息"_s), &QAction::triggered, this, [this] {
            // The row is looked up by key at trigger time, since rows may have moved since the
            // menu opened; a key no longer present does nothing.
            const int at = m_downloads->model()->rowOf(m_menuRowKey);
            if (at < 0)
                return;
            QGuiApplication::clipboard()->setText(
                m_downloads->model()->cellText(at, DownloadListModel::TitleColumn).trimmed() + u'\n' +
                m_menuRowKey + u'\n' + m_downloads->model()->reason(at));
        });
        connect(m_downloadListMenu->addAction(u"停止"_s), &QAction::triggered, this,
                [this] { m_downloads->stop(m_menuRowKey); });
        connect(m_downloadListMenu->addAction(u"全部停止"_s), &QAction::triggered, this,
                [this] { m_songJobs->stopAll(); });
        connect(m_downloadListMenu->addAction(u"清空记录"_s), &QAction::triggered, this,
                &FrmMain::clearHistoryRequested);
        // Songs moved elsewhere are known again by the id in their tags.
        connect(m_downloadListMenu->addAction(u"重新扫描"_s), &QAction::triggered, this, [this] {
            const QString folder =
                QFileDialog::getExistingDirectory(this, u"选择要扫描的文件夹"_s, m_downloads->folder());
            if (!folder.isEmpty())
                emit rescanRequested(folder);
        });
        if (m_engine->archive()) {
            m_downloadListMenu->addSeparator();
            connect(m_downloadListMenu->addAction(u"订阅列表..."_s), &QAction::triggered, this,
                    &FrmMain::openSubscriptions);
        }
    }
    // The key is taken when the menu opens; the action lambdas read it when triggered.
    const bool valid = row >= 0 && row < model->rowCount();
    m_menuRowKey =
        valid ? model->data(model->index(row, 0), DownloadListModel::KeyRole).toString() : QString();
    // A row of an earlier run has nothing left to try again with; its reason can be copied.
    const bool failed = valid && model->isFailed(row);
    // A failed row from an earlier run can still have its error copied but cannot be retried.
    const bool retriable = failed && !model->transfer(row).earlier;
    bool anyFailed = false;
    bool anyRunning = false;
    bool anyEnded = false;
    // Walks every row on each popup to decide the list-wide actions.
    for (int r = 0; r < model->rowCount(); ++r) {
        anyFailed = anyFailed || (model->isFailed(r) && !model->transfer(r).earlier);
        anyRunning = anyRunning || model->isRunningOrWaiting(r);
        anyEnded = anyEnded || !model->isRunningOrWaiting(r);
    }
    const QList<QAction *> actions = m_downloadListMenu->actions();
    actions[0]->setEnabled(retriable);
    actions[1]->setEnabled(anyFailed);
    actions[3]->setEnabled(failed);
    actions[4]->setEnabled(valid && model->isRunningOrWaiting(row));
    actions[5]->setEnabled(anyRunning);
    actions[6]->setEnabled(anyEnded);
    return m_downloadListMenu;
}

// Returns true when the engine has no source, after telling the user and sliding to the settings
// panel; callers then give up.
bool FrmMain::resolverMissing()
{
    if (m_engine->source())
        return false;
    m_services.messages.showMessage(u"系统提示"_s, u"还没有设置解析地址，请在“软件设置”里填写。"_s);
    switchPanel(2);
    return true;
}

// Runs queued after the double-click, once the view has updated its selection. An empty table is
// logged and ignored.
void FrmMain::handleSongTableDoubleClick()
{
    if (m_songTable->rowCount() == 0) {
        m_services.errorLog.write(u"Listview Null Index"_s);
        return;
    }
    // The row under the pointer, which the view has just made current.
    QModelIndex at = m_songTableView->currentIndex();
    // When the current row is not selected (a Ctrl-click that cleared it, say), the first selected
    // row is used; with none selected nothing happens.
    if (!at.isValid() || !m_songTableView->selectionModel()->isRowSelected(at.row())) {
        const QModelIndexList selected = m_songTableView->selectionModel()->selectedRows();
        if (selected.isEmpty())
            return;
        at = selected.first();
    }
    if (resolverMissing())
        return;
    const SongJob song = songJobOfRow(at.row());
    // The job is submitted before the dialog opens; the queue's answered signal later fills in the
    // dialog's availability.
    const SongJobId job = m_songJobs->submit(song);
    FrmDownFile *dialog = FrmDownFile::open(DownloadDialogHost{songFolderOf(m_downloads->folder(), song), m_services.messages},
                                            job, song.stem, m_downloadQuality);
    connectDialog(dialog);
}

void FrmMain::handleDownloadSelected()
{
    QList<int> rows;
    for (const QModelIndex &index : m_songTableView->selectionModel()->selectedRows())
        rows.append(index.row());
    // selectedRows follows selection order, so the rows are sorted into table order.
    std::sort(rows.begin(), rows.end());
    // An empty table falls through to openBatchDialog, which says there is nothing to download.
    if (m_songTable->rowCount() > 0 && rows.isEmpty()) {
        m_services.messages.showMessage(u"系统提示"_s, u"请先选择要下载的歌曲。"_s);
        return;
    }
    openBatchDialog(rows);
}

void FrmMain::handleDownloadAll()
{
    // Rows 0 to rowCount − 1 in order.
    QList<int> rows(m_songTable->rowCount());
    std::iota(rows.begin(), rows.end(), 0);
    openBatchDialog(rows);
}

void FrmMain::openBatchDialog(const QList<int> &rows)
{
    if (rows.isEmpty()) {
        m_services.messages.showMessage(u"系统提示"_s, u"没有可下载的歌曲。"_s);
        return;
    }
    if (resolverMissing())
        return;
    // The batch and the whole table's jobs wait here until the dialog's batchChosen, which takes
    // them out.
    m_batch.clear();
    m_batch.reserve(rows.size());
    for (int row : rows)
        m_batch.append(songJobOfRow(row));
    // The playlist is named after the list the songs came from.
    m_batchTitle = m_lastParseKind == PageKind::List ? m_page->parser().header().listTitle : QString();
    // A batch of some rows merges into the list's playlist, in the table's order.
    m_batchList.clear();
    // Every row's job is kept, in table order, whatever subset was chosen.
    for (int row = 0; row < m_songTable->rowCount(); ++row)
        m_batchList.append(songJobOfRow(row));
    FrmDownFile *dialog = FrmDownFile::openBatch(
        DownloadDialogHost{m_downloads->folder(), m_services.messages}, rows.size(), m_downloadQuality);
    connectDialog(dialog);
}

// UniqueConnection keeps a dialog passed here again from having its signals handled twice.
void FrmMain::connectDialog(FrmDownFile *dialog)
{
    connect(dialog, &FrmDownFile::qualityClicked, this, &FrmMain::handleQualityClicked, Qt::UniqueConnection);
    connect(dialog, &FrmDownFile::downloadChosen, this, &FrmMain::handleDownloadChosen, Qt::UniqueConnection);
    connect(dialog, &FrmDownFile::batchChosen, this, &FrmMain::handleBatchChosen, Qt::UniqueConnection);
    connect(dialog, &FrmDownFile::songLeft, this, &FrmMain::handleSongLeftDialog, Qt::UniqueConnection);
}

void FrmMain::handleBatchChosen(int quality)
{
    // std::exchange hands over the stored lists and leaves them empty, so a repeated choice sends
    // nothing twice.
    m_songJobs->downloadAll(std::exchange(m_batch, {}), quality, m_batchTitle, std::exchange(m_batchList, {}));
}

void FrmMain::handleQualityClicked(int quality)
{
    // The quality last clicked becomes the default of the next dialog and of a new subscription.
    m_downloadQuality = quality;
}

void FrmMain::handleDownloadChosen(SongJobId job, int quality)
{
    m_songJobs->download(job, quality);
}

void FrmMain::handleSongLeftDialog(SongJobId job)
{
    // The queue is told the song no longer has a dialog, so it can let go of the job.
    m_songJobs->release(job);
}

// Empties the table and restores each column's design width from the model.
void FrmMain::prepareSongTable()
{
    m_songTable->setRows({});
    for (int c = 0; c < SongTableModel::ColumnCount; ++c)
        m_songTableView->setColumnWidth(c, twipsToPixels(SongTableModel::columnWidthTwips(c)));
}

void FrmMain::appendNotice(const QString &notice)
{
    m_noticeLog->addItem(notice);
    m_noticeLog->scrollToBottom();
}

// Reads back the notice log's lines in order.
QStringList FrmMain::notices() const
{
    QStringList lines;
    for (int i = 0; i < m_noticeLog->count(); ++i)
        lines.append(m_noticeLog->item(i)->text());
    return lines;
}

void FrmMain::handleParseClicked()
{
    // The text is taken as typed; an empty box stops here with a message.
    const QString link = m_linkBox->text();
    if (link.isEmpty()) {
        m_services.messages.showMessage(u"系统提示"_s, u"解析的地址不能为空！"_s);
        return;
    }
    m_links->open(link);
}

void FrmMain::refuseLink()
{
    // The refusal is both shown in a box and kept in the notice log.
    m_services.messages.showMessage(u"系统提示"_s, u"请输入正确的QQ音乐歌单..."_s);
    appendNotice(u"[系统提示] 请输入正确的QQ音乐歌单..."_s);
}

void FrmMain::setListReader(SiteListReader *reader)
{
    // The reader is handed on to the link session.
    m_links->setListReader(reader);
}

void FrmMain::handlePageParsed(const QString &link, const ParseOutcome &outcome)
{
    // Stored before applyParse so songTableMenu and subscribeToList compare against the link this
    // outcome came from.
    m_parsedLink = link;
    applyParse(outcome);
}

// Needs an archive, a parsed link that is an API list link, and m_list read from that link;
// otherwise it returns false. With no quality chosen yet (zero or less) the subscription uses 3.
// An open subscriptions window is reloaded when the archive keeps it.
bool FrmMain::subscribeToList()
{
    SongArchive *archive = m_engine->archive();
    const std::optional<ApiListLink> list = apiListLink(m_parsedLink);
    if (!archive || !list || m_list.link != m_parsedLink)
        return false;
    Subscription s;
    s.link = m_parsedLink;
    s.kind = apiListKindName(list->kind);
    s.title = m_list.header.listTitle;
    s.quality = m_downloadQuality > 0 ? m_downloadQuality : 3;
    s.folder = m_engine->settings().downloadFolder;
    s.pattern = m_engine->settings().fileNamePattern;
    const std::optional<Subscription> kept = archive->subscribe(s);
    // The notice names the list by title, or by its link when the title is empty.
    const QString name = s.title.isEmpty() ? s.link : s.title;
    appendNotice(kept ? u"[系统提示] 已订阅: "_s + name : u"[系统提示] 订阅失败: "_s + name);
    if (kept && m_subscriptions)
        m_subscriptions->reload();
    return kept.has_value();
}

SubscriptionsWindow *FrmMain::openSubscriptions()
{
    // Created on first use with this window as parent. WA_DeleteOnClose deletes it when closed,
    // and the Window flag makes it a top-level window of its own.
    if (!m_subscriptions) {
        m_subscriptions = new SubscriptionsWindow(m_engine->archive(), m_syncCommand, this);
        m_subscriptions->setAttribute(Qt::WA_DeleteOnClose);
        m_subscriptions->setWindowFlag(Qt::Window);
    }
    // Reloaded on every open, so subscriptions added meanwhile show.
    m_subscriptions->reload();
    m_subscriptions->show();
    m_subscriptions->raise();
    return m_subscriptions;
}

SongJob FrmMain::songJobOfRow(int row) const
{
    // Row indexes into m_list, so the table's rows must match the list last read. The current
    // file-name pattern and any album cover loaded so far go into the job.
    return m_list.song(row, m_engine->settings().fileNamePattern, m_albumCover);
}

// Hides the busy label, then keeps or replaces the table and header. pageParsed is emitted on both
// paths.
void FrmMain::applyParse(const ParseOutcome &outcome)
{
    m_parseBusy->hide();
    // A page that could not be loaded has no songs of its own: the list shown stays, header
    // and all, rather than an empty table under the old header.
    if (m_loadFailureSaid && (!outcome.rows || outcome.rows->isEmpty())) {
        emit pageParsed(outcome.kind);
        return;
    }
    // The table, kind and count change only when the outcome carries rows, even an empty set.
    if (outcome.rows) {
        m_songTable->setRows(*outcome.rows);
        m_lastParseKind = outcome.kind;
        m_songCount->setText(u"共 %1 首"_s.arg(m_songTable->rowCount()));
    }
    for (const QString &notice : outcome.notices)
        appendNotice(notice);
    if (outcome.headerRead) {
        const ListHeader &header = m_page->parser().header();
        m_description->setText(header.description);
        // A long title ends in "…" at the panel's edge; the whole of it is the tooltip.
        setElidedText(m_listTitle, header.listTitleLabel,
                      twipsToPixels(SongCountLeftTwips) - m_listTitle->x() - twipsToPixels(120));
        // The cover is loaded only when the header asks for it; coverLoaded then updates the
        // picture and, for an album, its tag cover.
        if (header.coverRequested)
            m_page->loadCoverSoon();
    }
    emit pageParsed(outcome.kind);
}

} // namespace lyrobin
