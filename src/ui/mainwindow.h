#pragma once

#include "app/services.h"
#include "parse/songpage.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;
class QTimer;

namespace lyrobin {

class CoverLoader;
class PageBrowser;
class SongTableModel;

// The program's main window: borderless and white, a blue side bar, a top bar with the
// link box, and the panel that shows the parsed song list with its header.
class FrmMain final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FrmMain)

public:
    static constexpr int ParseWaitMs = 2000; // Timer1
    static constexpr int CoverWaitMs = 100;  // TimeImg

    explicit FrmMain(const AppServices &services, QWidget *parent = nullptr);
    ~FrmMain() override;

    // Appends one line to the Notice log.
    void appendNotice(const QString &notice);
    QStringList notices() const;

    QLineEdit *linkBox() const { return m_linkBox; }
    QPushButton *parseButton() const { return m_parseButton; }
    SongTableModel *songTable() const { return m_songTable; }
    QTableView *songTableView() const { return m_songTableView; }
    QLabel *descriptionLabel() const { return m_description; }
    QLabel *listTitleLabel() const { return m_listTitle; }
    QLabel *coverLabel() const { return m_cover; }
    const SongPageParser &parser() const { return m_parser; }

signals:
    // A parse has been applied to the window (tests and tools wait for it).
    void pageParsed(lyrobin::PageKind kind);
    // The cover load has ended; `shown` says whether a picture is on screen.
    void coverLoaded(bool shown);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildSideBar();
    void buildTopBar();
    void buildSongPanel();
    void applyLayout();
    void handleParseClicked();
    void handleParseTimer();
    void handleCoverTimer();
    void applyParse(const ParseOutcome &outcome);

    AppServices m_services;
    SongPageParser m_parser;
    QWidget *m_sideBar = nullptr;
    QWidget *m_topBar = nullptr;
    QWidget *m_panels[2] = {nullptr, nullptr};
    QPushButton *m_titleButtons[3] = {nullptr, nullptr, nullptr};
    QLineEdit *m_linkBox = nullptr;
    QPushButton *m_parseButton = nullptr;
    SongTableModel *m_songTable = nullptr;
    QTableView *m_songTableView = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_listTitle = nullptr;
    QLabel *m_cover = nullptr;
    QListWidget *m_noticeLog = nullptr;
    PageBrowser *m_musicPage = nullptr; // Web2
    CoverLoader *m_coverLoader = nullptr;
    QTimer *m_parseTimer = nullptr; // Timer1
    QTimer *m_coverTimer = nullptr; // TimeImg
    QString m_loadedLink;           // the link loaded at the last parse click
};

} // namespace lyrobin
