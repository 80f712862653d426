#pragma once

#include "common/services.h"
#include "download/songjob.h"
#include "parse/pagesession.h"
#include "parse/songpage.h"
#include "sources/linksession.h"
#include "ui/subscriptionswindow.h"

#include <functional>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;

namespace lyrobin {

class DownloadEngine;
class DownloadList;
class DownloadListView;
class SettingsPanel;
class FrmDownFile;
class MotionControl;
class PageSession;
class PictureButton;
class SiteListReader;
class LinkSession;
struct SiteList;
class SongJobQueue;
class SongTableModel;

// The program's main window: borderless and white, a blue side bar, a top bar with the
// link box, and the panel that shows the parsed song list with its header.
class FrmMain final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FrmMain)

public:
    // The window shows the engine's download list in its download panel and hands songs
    // to its queue; the engine outlives the window.
    FrmMain(const AppServices &services, DownloadEngine *engine, QWidget *parent = nullptr);
    ~FrmMain() override;

    // Appends one line to the Notice log.
    void appendNotice(const QString &notice);
    QStringList notices() const;

    // Layout figures in twips.
    static constexpr int SideBarWidth = 1500;   // PicLeftBox
    static constexpr int TopBarHeight = 615;    // PicUpBox
    static constexpr int TitleButtonSize = 600; // Btn_QExit
    static constexpr int PanelSlideMs = 10;
    // The window's height as designed, and the least it is fitted to on a smaller screen.
    static constexpr int DesignHeight = 651;
    static constexpr int MinFittedHeight = 480;

    // On a screen whose work area is lower than the window (1024×600, say), the window takes
    // the work area's height (not below MinFittedHeight): the lists shrink, so everything
    // below them (the notice log, the summary line, 关于软件) can be seen. At the design's
    // size nothing moves.
    void fitToScreen();
    // The same for the work area `area`.
    void fitTo(const QRect &area);

    // Today's links (`/n/ryqq/…`) read their list through the site's API with `reader`
    // (the caller keeps it), without the browser and its wait; when the API fails, the page
    // is loaded as before. Without a reader, every link loads its page.
    void setListReader(SiteListReader *reader);
    SongJobQueue *songJobs() const { return m_songJobs; }
    // DownloadQuality: the quality last clicked in any download dialog, 0 before the first.
    int downloadQuality() const { return m_downloadQuality; }

    // Subscriptions: "订阅此列表" in the Song table's menu keeps the list parsed last (one of
    // today's links) in the engine's archive, with the settings' folder and file names and
    // the last quality chosen (3 before any); "订阅列表..." in both menus opens the 订阅
    // window, whose syncs run `command`. Without an archive when the menus are first made,
    // neither menu has them.
    void setSyncCommand(std::function<SyncCommand()> command) { m_syncCommand = std::move(command); }
    // Keeps the list parsed last; false when there is none to keep or it could not be written.
    bool subscribeToList();
    // The 订阅 window, opened (made when first needed).
    SubscriptionsWindow *openSubscriptions();

    // Start-up: the first side-bar button selected; the Song table emptied and set up.
    void selectFirstSideBarButton();
    // Alt+F7: the arrow keys move the window (10 pixels, 1 with Shift) until Enter, Esc or a
    // click; its top-left corner stays on the screen.
    void startKeyboardMove();
    bool movingByKeyboard() const { return m_keyboardMove; }
    void prepareSongTable();

    // The panel switch for side-bar button i (0 "音乐解析", 1 "下载记录", 2 "软件设置").
    void switchPanel(int i);

    DownloadList *downloads() const { return m_downloads; }
    DownloadListView *downloadView() const { return m_downloadView; }
    // The line under the download list: "已完成 n / N · 失败 m · 剩余 k".
    QLabel *downloadSummary() const { return m_downloadSummary; }
    // Offers to go on with `count` songs an earlier run left unfinished: a notice, and
    // under the download list the button "继续上次未完成的下载 (N 首)" (resumeRequested).
    // `titles`, when given, are listed in the button's tooltip (the first 20, then how many more).
    void offerResume(qsizetype count, const QStringList &titles = {});
    QPushButton *resumeButton() const { return m_resumeButton; }

    QLineEdit *linkBox() const { return m_linkBox; }
    PictureButton *parseButton() const { return m_parseButton; }
    // "解析中…" beside the parse button while a parse is under way.
    QLabel *parseBusySign() const { return m_parseBusy; }
    PictureButton *sideBarButton(int i) const { return m_sideBarButtons[i]; }
    PictureButton *aboutButton() const { return m_aboutButton; }
    PictureButton *batchButton(int i) const { return m_batchButtons[i]; }
    PictureButton *titleButton(int i) const { return m_titleButtons[i]; }
    QWidget *sideBar() const { return m_sideBar; }
    QWidget *topBar() const { return m_topBar; }
    QWidget *panel(int i) const { return m_panels[i]; }
    QLabel *titleLabel() const { return m_titleLabel; }
    MotionControl *panelMotion(int i) const { return m_panelMotion[i]; }
    // The Song table's pop-up menu "ListView" (created when first needed).
    QMenu *songTableMenu();
    // The download list's right-button menu for row `row` (-1: no row): "重新下载",
    // "全部重试", "打开所在文件夹", "复制错误信息", "停止", "全部停止", "清空记录", "重新扫描" and
    // "订阅列表...", enabled where they apply.
    QMenu *downloadListMenu(int row);
    SettingsPanel *settingsPanel() const { return m_settingsPanel; }
    SongTableModel *songTable() const { return m_songTable; }
    QTableView *songTableView() const { return m_songTableView; }
    QLabel *descriptionLabel() const { return m_description; }
    QLabel *listTitleLabel() const { return m_listTitle; }
    // "共 N 首": the songs the table holds.
    QLabel *songCountLabel() const { return m_songCount; }
    QLabel *coverLabel() const { return m_cover; }
    const SongPageParser &parser() const { return m_page->parser(); }

signals:
    // A press on a drag area (the window's surface, the side bar, the top bar).
    void dragRequested();
    // "关于软件" was clicked.
    void aboutRequested();
    // The pop-up menu of the Song table is about to be shown at a screen position.
    void songTableMenuRequested(const QPoint &globalPos);
    // A parse has been applied to the window (tests and tools wait for it).
    void pageParsed(lyrobin::PageKind kind);
    // The cover load has ended; `shown` says whether a picture is on screen.
    void coverLoaded(bool shown);
    // "继续上次未完成的下载" was clicked.
    void resumeRequested();
    // "清空记录" in the download list's menu.
    void clearHistoryRequested();
    // "重新扫描" in the download list's menu, with the folder the user chose.
    void rescanRequested(const QString &folder);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void endKeyboardMove();
    void buildSideBar();
    void buildTopBar();
    void buildSongPanel();
    void applyLayout();
    void handleParseClicked();
    void handlePageParsed(const QString &link, const ParseOutcome &outcome);
    void refuseLink();
    SongJob songJobOfRow(int row) const;
    // True, with a message and the settings shown, when there is no resolver to ask.
    bool resolverMissing();
    void applyParse(const ParseOutcome &outcome);
    void updateDownloadSummary();
    void handleSongTableDoubleClick();
    void handleQualityClicked(int quality);
    void handleDownloadChosen(lyrobin::SongJobId job, int quality);
    void handleSongLeftDialog(lyrobin::SongJobId job);
    void handleDownloadSelected();
    void handleDownloadAll();
    void handleBatchChosen(int quality);
    void openBatchDialog(const QList<int> &rows);
    void connectDialog(FrmDownFile *dialog);

    AppServices m_services;
    PageSession *m_page =
        nullptr; // the browser (Web2), its wait (Timer1), the parser and the cover (TimeImg)
    QWidget *m_sideBar = nullptr;
    QWidget *m_topBar = nullptr;
    QWidget *m_panels[3] = {nullptr, nullptr, nullptr};
    PictureButton *m_titleButtons[3] = {nullptr, nullptr, nullptr};
    PictureButton *m_sideBarButtons[3] = {nullptr, nullptr, nullptr};
    PictureButton *m_aboutButton = nullptr;
    MotionControl *m_panelMotion[3] = {nullptr, nullptr, nullptr};
    SettingsPanel *m_settingsPanel = nullptr;
    QLabel *m_titleLabel = nullptr;
    DownloadEngine *m_engine = nullptr;
    DownloadList *m_downloads = nullptr;
    DownloadListView *m_downloadView = nullptr; // lstDownload
    QLabel *m_downloadSummary = nullptr;
    QPushButton *m_resumeButton = nullptr;
    QTimer *m_summaryTimer = nullptr;
    QTimer *m_pauseTicker = nullptr; // the summary's count of a rate-limit pause, each second
    QMenu *m_songTableMenu = nullptr;           // FrmMenu's CmdListBtn
    QAction *m_subscribeAction = nullptr;
    QAction *m_subscriptionsAction = nullptr;
    QString m_parsedLink; // the link parsed last
    std::function<SyncCommand()> m_syncCommand;
    QPointer<SubscriptionsWindow> m_subscriptions;
    QMenu *m_downloadListMenu = nullptr;
    QString m_menuRowKey; // the download list row the menu was opened on
    QLineEdit *m_linkBox = nullptr;
    PictureButton *m_parseButton = nullptr;
    QLabel *m_parseBusy = nullptr;
    bool m_keyboardMove = false;
    bool m_loadFailureSaid = false; // of the page loaded for the current parse
    SongTableModel *m_songTable = nullptr;
    QTableView *m_songTableView = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_listTitle = nullptr;
    QLabel *m_songCount = nullptr;
    static constexpr int SongCountLeftTwips = 10200; // where the song count begins
    QLabel *m_cover = nullptr;
    QListWidget *m_noticeLog = nullptr;
    LinkSession *m_links = nullptr; // pasted text to the list it names
    SongJobQueue *m_songJobs = nullptr;                    // drives the resolver page
    int m_downloadQuality = 0;                             // DownloadQuality
    PictureButton *m_batchButtons[2] = {nullptr, nullptr}; // "下载选中歌曲", "下载全部歌曲"
    QList<SongJob> m_batch;                                // the songs of the open batch dialog
    QString m_batchTitle;
    QList<SongJob> m_batchList; // every song of the list the open batch came from
    PageKind m_lastParseKind = PageKind::None; // of the rows the table shows
    LinkedList m_list;                         // the list the table shows
    CoverPicture m_albumCover;                 // an album's cover, for the songs' tags
};

} // namespace lyrobin
