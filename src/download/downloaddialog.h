#pragma once

#include <array>

#include "download/songjob.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QRadioButton;

namespace lyrobin {

class MessageService;

// What the download dialog works with: the download folder and the message service.
struct DownloadDialogHost
{
    QString downloadFolder;
    MessageService &messages;
};

// The download dialog `FrmDownFile`: the song's title, the five qualities, "下载" and
// "关闭". At most one is open; it has no owner and does not block the main window. It
// changes nothing outside itself: it says which quality was clicked and which quality
// was chosen for which song.
class FrmDownFile final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FrmDownFile)

public:
    // Shows the dialog for song `job` with `title`, creating it when none is open. A new
    // song starts from `quality` (DownloadQuality, 0 when none was ever chosen), its option
    // marked: the dialog shows the quality "下载" will use. An open dialog retitled for a
    // new song marks the same remembered quality.
    static FrmDownFile *open(const DownloadDialogHost &host, SongJobId job, const QString &title,
                             int quality);
    // The dialog for a batch of `count` songs, titled "共 N 首歌曲": the same qualities and
    // the same check of the choice; files that exist are the batch's own business.
    static FrmDownFile *openBatch(const DownloadDialogHost &host, qsizetype count, int quality);
    static FrmDownFile *instance();
    // What the site's API said of song `job` (ignored for any other song): each quality's
    // option shows its size after the caption, and one without an address is disabled and
    // marked "（不可用）"; the options then stand in one column to make room. A marked
    // quality without an address loses its mark. A song with no address at all shows
    // `reason` (the site's words, "需要会员或暂无版权" when it gave none) in place of the
    // options, and "下载" is disabled. A new song puts the dialog back as it was.
    void showAvailability(SongJobId job, const ResolvedLinks &links, const std::array<qint64, 5> &sizes,
                          const QString &reason = {});

    QString title() const { return m_songTitle; }
    SongJobId job() const { return m_job; }
    bool isBatch() const { return m_batch; }
    QRadioButton *option(int i) const { return m_options[i]; }
    QPushButton *downloadButton() const { return m_download; }
    // The quality "下载" will use (its option is the marked one); 0: none.
    int quality() const { return m_quality; }
    // Why the song has no quality at all, while the dialog says so; else hidden.
    QLabel *unavailableLabel() const { return m_unavailable; }
    QPushButton *closeButton() const { return m_close; }
    QWidget *titlePanel() const { return m_titlePanel; }

signals:
    // Option `quality` (1..5) was clicked.
    void qualityClicked(int quality);
    // "下载" passed its checks for song `job` in `quality`; the dialog closes.
    void downloadChosen(lyrobin::SongJobId job, int quality);
    // "下载" for the batch the dialog was opened for, in `quality`; the dialog closes.
    void batchChosen(int quality);
    // The dialog moved on from song `job` without a download: it was retitled for another
    // song or closed.
    void songLeft(lyrobin::SongJobId job);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    explicit FrmDownFile(const DownloadDialogHost &host);
    ~FrmDownFile() override;
    static FrmDownFile *openFor(const DownloadDialogHost &host, SongJobId job, const QString &title,
                                int quality, bool batch);
    void handleDownloadClicked();
    void resetOptions();
    void showChoice();

    DownloadDialogHost m_host;
    SongJobId m_job = 0;
    QString m_songTitle;
    int m_quality = 0;
    bool m_downloadChosen = false;
    bool m_batch = false;
    QWidget *m_titlePanel = nullptr;
    QLabel *m_title = nullptr; // 标题
    QLabel *m_unavailable = nullptr;
    QRadioButton *m_options[5] = {};
    QPushButton *m_download = nullptr;
    QPushButton *m_close = nullptr;
};

} // namespace lyrobin
