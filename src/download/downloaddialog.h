#pragma once

#include "download/resolver.h"

#include <functional>
#include <QWidget>

class QLabel;
class QPushButton;
class QRadioButton;

namespace lyrobin {

class MessageService;

// What the download dialog works on: the program-wide download request, the download
// folder, the message service and the start of the hand-over.
struct DownloadDialogHost
{
    DownloadRequest &request;
    QString downloadFolder;
    MessageService &messages;
    std::function<void()> startHandOver;
};

// The download dialog `FrmDownFile`: the song's title, the five qualities, "下载" and
// "关闭". At most one is open; it has no owner and does not block the main window.
class FrmDownFile final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FrmDownFile)

public:
    // Shows the dialog with `title`, creating it when none is open; an open dialog is
    // retitled and keeps its choice.
    static FrmDownFile *open(const DownloadDialogHost &host, const QString &title);
    static FrmDownFile *instance();

    // The target path for `title` in quality `code`.
    static QString targetPath(const QString &downloadFolder, const QString &title, int code);

    QString title() const;
    QRadioButton *option(int i) const { return m_options[i]; }
    QPushButton *downloadButton() const { return m_download; }
    QPushButton *closeButton() const { return m_close; }
    QWidget *titlePanel() const { return m_titlePanel; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    explicit FrmDownFile(const DownloadDialogHost &host);
    ~FrmDownFile() override;
    void onDownload();

    DownloadDialogHost m_host;
    QWidget *m_titlePanel = nullptr;
    QLabel *m_title = nullptr; // 标题
    QRadioButton *m_options[5] = {};
    QPushButton *m_download = nullptr;
    QPushButton *m_close = nullptr;
};

} // namespace lyrobin
