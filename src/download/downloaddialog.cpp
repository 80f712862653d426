/*
 * Runs the one download dialog. openFor() creates it or reuses the open one, and resets the
 * options only when the song or the batch mode changes. showAvailability() then adjusts the
 * options for the song shown. handleDownloadClicked() requires a chosen quality and, for a single
 * song, a target that does not exist yet; it then emits and closes. closeEvent() releases the
 * shared pointer and reports the song as left unless a download was chosen.
 */
#include "download/downloaddialog.h"

#include "common/messageservice.h"
#include "widgets/elide.h"
#include "widgets/shadow.h"
#include "widgets/twips.h"
#include "widgets/windowchrome.h"

#include <algorithm>
#include <QButtonGroup>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// The shared pointer that marks the open dialog; openFor() writes it and closeEvent() clears it.
QPointer<FrmDownFile> &theDialog()
{
    return theOpenWindow<FrmDownFile>();
}

} // namespace

FrmDownFile::FrmDownFile(const DownloadDialogHost &host)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_host(host)
{
    attachShadow(this);
    // The dialog deletes itself once closed, and the QPointer then reads null.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"下载"_s);
    // Every size and position in this dialog is given in twips and converted to pixels.
    setFixedSize(twipsToPixels(8025), twipsToPixels(4425));

    m_titlePanel = titleStrip(this, twipsRect(0, 0, 8055, 615));
    auto *caption = new QLabel(u"下载窗口"_s, m_titlePanel);
    QFont captionFont(u"黑体"_s, 12);
    caption->setFont(captionFont);
    QPalette captionPalette = caption->palette();
    captionPalette.setColor(QPalette::WindowText, Qt::white);
    caption->setPalette(captionPalette);
    caption->move(twipsToPixels(120), twipsToPixels(120));
    caption->adjustSize();

    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(QFont(u"宋体"_s, 18));
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, QColor(64, 64, 64));
    m_title->setPalette(titlePalette);
    m_title->move(twipsToPixels(240), twipsToPixels(960));

    auto *choose = new QLabel(u"选择音质："_s, this);
    choose->setGeometry(twipsRect(600, 1920, 900, 180));
    choose->adjustSize();

    auto *group = new QButtonGroup(this);
    // Button i stands for quality code i + 1, so the third button is quality 3.
    for (int i = 0; i < 5; ++i) {
        m_options[i] = new QRadioButton(this);
        group->addButton(m_options[i], i);
        // A click chooses the quality; the choice outlives the dialog.
        connect(m_options[i], &QRadioButton::clicked, this, [this, i] {
            m_quality = i + 1;
            emit qualityClicked(m_quality);
        });
    }

    m_unavailable = new QLabel(this);
    m_unavailable->setTextFormat(Qt::PlainText);
    m_unavailable->setGeometry(twipsRect(1920, 1920, 5400, 255));
    m_unavailable->hide();

    m_download = new QPushButton(u"下载"_s, this);
    m_download->setGeometry(twipsRect(2760, 3720, 2295, 495));
    connect(m_download, &QPushButton::clicked, this, &FrmDownFile::handleDownloadClicked);
    m_close = new QPushButton(u"关闭"_s, this);
    m_close->setGeometry(twipsRect(5040, 3720, 615, 495));
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    // m_quality is still 0 here, so no option starts marked.
    resetOptions();

    // Centred on the primary screen's free area; without a screen it stays where the window system
    // puts it.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

FrmDownFile::~FrmDownFile() = default;

void FrmDownFile::resetOptions()
{
    // Two columns in twips: options 1 and 2 on the first row, 3 and 4 on the second, and 5 alone
    // below.
    static constexpr int positions[5][2] = {
        {1920, 1920}, {4320, 1920}, {1920, 2400}, {4320, 2400}, {1920, 2880}};
    for (int i = 0; i < 5; ++i) {
        m_options[i]->setText(Qualities[size_t(i)].caption.toString());
        m_options[i]->setEnabled(true);
        m_options[i]->show();
        m_options[i]->setGeometry(twipsRect(positions[i][0], positions[i][1], 2175, 255));
    }
    m_unavailable->hide();
    m_download->setEnabled(true);
    showChoice();
}

// The option of the quality "下载" will use is the one marked; none when no quality is chosen.
void FrmDownFile::showChoice()
{
    QButtonGroup *group = m_options[0]->group();
    // An exclusive group refuses to uncheck its checked button, so it is relaxed while every
    // option is set; otherwise m_quality 0 could not clear the mark.
    group->setExclusive(false);
    for (int i = 0; i < 5; ++i)
        m_options[i]->setChecked(m_quality == i + 1);
    group->setExclusive(true);
}

void FrmDownFile::showAvailability(SongJobId job, const ResolvedLinks &links, const std::array<qint64, 5> &sizes,
                                   const QString &reason)
{
    // Answers for another song are dropped, and so is any answer while a batch is shown.
    if (job != m_job || m_batch)
        return;
    const bool none = std::all_of(links.begin(), links.end(), [](const QString &a) { return a.isEmpty(); });
    if (none) {
        // Nothing to choose from: the dialog says why, and nothing can be asked for.
        for (QRadioButton *option : m_options)
            option->hide();
        m_unavailable->setText(reason.isEmpty() ? u"需要会员或暂无版权"_s : reason);
        m_unavailable->show();
        m_download->setEnabled(false);
        return;
    }
    for (int i = 0; i < 5; ++i) {
        QString text = Qualities[size_t(i)].caption.toString();
        const bool available = !links[size_t(i)].isEmpty();
        // A size is shown only when it is above zero, in MiB with one decimal: 5242880 bytes reads
        // " · 5.0 MB".
        if (!available)
            text += u"（不可用）"_s;
        else if (sizes[size_t(i)] > 0)
            text += u" · "_s + QString::number(double(sizes[size_t(i)]) / 1048576.0, 'f', 1) + u" MB"_s;
        m_options[i]->setText(text);
        m_options[i]->setEnabled(available);
        // One column, so a caption with its size fits.
        m_options[i]->setGeometry(twipsRect(1920, 1920 + i * 330, 3900, 255));
    }
    // A remembered quality this song does not have is not what "下载" will do.
    if (qualityByCode(m_quality) && links[size_t(m_quality - 1)].isEmpty()) {
        // The code indexes links at code minus one, so code 2 reads links[1]; an empty entry there
        // clears the mark.
        m_quality = 0;
        showChoice();
    }
}

FrmDownFile *FrmDownFile::open(const DownloadDialogHost &host, SongJobId job, const QString &title,
                               int quality)
{
    return openFor(host, job, title, quality, false);
}

FrmDownFile *FrmDownFile::openBatch(const DownloadDialogHost &host, qsizetype count, int quality)
{
    // Job 0 means no song, so closing a batch dialog never emits songLeft.
    return openFor(host, 0, u"共 %1 首歌曲"_s.arg(count), quality, true);
}

FrmDownFile *FrmDownFile::openFor(const DownloadDialogHost &host, SongJobId job, const QString &title,
                                  int quality, bool batch)
{
    const bool created = !theDialog();
    if (created)
        theDialog() = new FrmDownFile(host);
    FrmDownFile *dialog = theDialog();
    // The song being replaced hears that it was left before the new one takes its place.
    if (dialog->m_job != 0 && dialog->m_job != job)
        emit dialog->songLeft(dialog->m_job);
    // A new song starts from the remembered quality, shown marked; a song whose answer took
    // the mark away gives it back to the next one.
    if (created || dialog->m_job != job || batch != dialog->m_batch) {
        // A quality that qualityByCode rejects starts as 0, with nothing marked. Reopening the
        // same song skips this reset, keeping its choice and its availability view.
        dialog->m_quality = qualityByCode(quality) ? quality : 0;
        dialog->resetOptions();
    }
    dialog->m_job = job;
    dialog->m_batch = batch;
    dialog->m_songTitle = title;
    // A long title ends in "…" inside the window; the whole of it is the tooltip.
    setElidedText(dialog->m_title, title, dialog->width() - dialog->m_title->x() - twipsToPixels(240));
    // An already open dialog is brought back to the front as well.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

FrmDownFile *FrmDownFile::instance()
{
    return theDialog();
}

void FrmDownFile::handleDownloadClicked()
{
    // Without a quality the dialog stays open and asks for one.
    if (m_quality == 0) {
        m_host.messages.showMessage(u"系统提示 "_s, u"请选择音质下载。"_s);
        return;
    }
    if (m_batch) {
        // This is set before close(), so closeEvent() does not also report the song as left.
        m_downloadChosen = true;
        emit batchChosen(m_quality);
        close();
        return;
    }
    // Only single songs are checked; the path is built from the folder, the title and the quality.
    // An existing file keeps the dialog open.
    if (targetExists(songTargetPath(m_host.downloadFolder, m_songTitle, m_quality))) {
        m_host.messages.showMessage(u"系统提示"_s, u"该文件已经存在，不用在下载啦。"_s);
        return;
    }
    m_downloadChosen = true;
    emit downloadChosen(m_job, m_quality);
    close();
}

void FrmDownFile::closeEvent(QCloseEvent *event)
{
    // A double-click before the deferred delete opens a new dialog, not this closing one.
    if (theDialog() == this)
        theDialog() = nullptr;
    // m_job is zeroed as it is emitted, so a song is reported left at most once.
    if (!m_downloadChosen && m_job != 0)
        emit songLeft(std::exchange(m_job, 0));
    QWidget::closeEvent(event);
}

void FrmDownFile::resizeEvent(QResizeEvent *event)
{
    // The options take the dialog's background.
    for (QRadioButton *option : m_options) {
        // The options are null until the constructor fills the array.
        if (option)
            option->setPalette(palette());
    }
    QWidget::resizeEvent(event);
}

} // namespace lyrobin
