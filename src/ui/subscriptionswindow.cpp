// The 订阅 window: the subscriptions' table, and a sync run by the command-line tool.

#include "ui/subscriptionswindow.h"

#include "download/resolver.h"
#include "library/songarchive.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// Item data role on each row's title cell that carries the subscription id; selectedIds reads it
// back, so neither the rows' order nor their titles matter for syncing or unsubscribing.
constexpr int IdRole = Qt::UserRole + 1;

QString kindWord(const QString &kind)
{
    static const QHash<QString, QString> words = {{u"album"_s, u"专辑"_s},   {u"playlist"_s, u"歌单"_s},
                                                  {u"singer"_s, u"歌手"_s},  {u"toplist"_s, u"排行榜"_s},
                                                  {u"song"_s, u"单曲"_s}};
    // A kind missing from the table is shown as its own code, through the default of value().
    return words.value(kind, kind);
}

} // namespace

SubscriptionsWindow::SubscriptionsWindow(SongArchive *archive, std::function<SyncCommand()> command, QWidget *parent)
    : QDialog(parent), m_archive(archive), m_command(std::move(command)), m_model(new QStandardItemModel(this)),
      m_view(new QTableView(this)), m_syncSelected(new QPushButton(u"立即同步"_s, this)),
      m_syncAll(new QPushButton(u"全部同步"_s, this)), m_unsubscribe(new QPushButton(u"取消订阅"_s, this)),
      m_status(new QLabel(this))
{
    setWindowTitle(u"订阅"_s);
    resize(820, 360);
    m_model->setHorizontalHeaderLabels({u"列表"_s, u"类型"_s, u"音质"_s, u"上次同步"_s, u"结果"_s});
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    // The result column is given no width below; it takes whatever room the other four leave.
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->setWordWrap(false);
    for (const auto &[column, width] : {std::pair(TitleColumn, 180), std::pair(KindColumn, 64),
                                        std::pair(QualityColumn, 130), std::pair(CheckedColumn, 140)})
        m_view->setColumnWidth(column, width);
    m_status->setTextFormat(Qt::PlainText);
    auto *close = new QPushButton(u"关闭"_s, this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_syncSelected);
    buttons->addWidget(m_syncAll);
    buttons->addWidget(m_unsubscribe);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // An empty list passes no ids to the tool, which is what sets 全部同步 apart from 立即同步.
    connect(m_syncAll, &QPushButton::clicked, this, [this] { sync({}); });
    connect(m_syncSelected, &QPushButton::clicked, this, [this] {
        QStringList which;
        for (const qint64 id : selectedIds())
            which.append(QString::number(id));
        // Ids go as decimal strings; with no row chosen nothing starts, though updateButtons
        // already disables the button then.
        if (!which.isEmpty())
            sync(which);
    });
    connect(m_unsubscribe, &QPushButton::clicked, this, [this] {
        // Rows exist only when m_archive is set, since reload lists nothing without it, so this
        // loop is reached with an archive.
        for (const qint64 id : selectedIds())
            m_archive->unsubscribe(id);
        // Reloaded once every id is gone, so the table and the buttons show the archive as it now
        // is.
        reload();
    });
    // The selection model exists only after setModel above, so this connection must follow it.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SubscriptionsWindow::updateButtons);
    // Fills the table once; the buttons' first enabled state comes from the updateButtons call at
    // the end of reload.
    reload();
}

SubscriptionsWindow::~SubscriptionsWindow()
{
    // A sync under way goes on to its end on its own; nothing here waits for it.
    if (m_process) {
        // Drops the handlers in sync that use this window, so none of them runs after the window
        // is gone.
        m_process->disconnect(this);
        // Without a parent the process is not deleted along with the window; deleting a running
        // QProcess would kill it.
        m_process->setParent(nullptr);
        // Frees the detached process once the tool exits.
        connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
    }
}

void SubscriptionsWindow::reload()
{
    // Rows are rebuilt from scratch, which also clears the selection.
    m_model->removeRows(0, m_model->rowCount());
    // A null archive gives an empty table.
    for (const Subscription &s : m_archive ? m_archive->subscriptions() : QList<Subscription>()) {
        // A quality code that qualityByCode does not know is shown as its number.
        const Quality *quality = qualityByCode(s.quality);
        QList<QStandardItem *> row = {
            new QStandardItem(s.title.isEmpty() ? s.link : s.title),
            new QStandardItem(kindWord(s.kind)),
            new QStandardItem(quality ? quality->caption.trimmed().toString() : QString::number(s.quality)),
            new QStandardItem(s.checked.isValid() ? s.checked.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s)
                                                  : u"从未"_s),
            new QStandardItem(resultText(s)),
        };
        // The id is kept on the title item, the column selectedIds reads; the full link goes in
        // the tooltip because the title may hide it.
        row[TitleColumn]->setData(s.id, IdRole);
        row[TitleColumn]->setToolTip(s.link);
        m_model->appendRow(row);
    }
    // Both the row count and the selection have changed, so the buttons are worked out again.
    updateButtons();
}

QString SubscriptionsWindow::statusText() const
{
    return m_status->text();
}

// Checks run in order: a vanished list outranks everything, a list never checked shows nothing,
// then the two known errors, then any other error text, and only a sync without error shows
// counts; e.g. found 0, failed 2, removed 0 gives "0 首新歌 · 2 首失败" with no removed part.
QString SubscriptionsWindow::resultText(const Subscription &s)
{
    if (s.gone)
        return u"列表已不存在，不再同步"_s;
    if (!s.checked.isValid())
        return {};
    if (s.error == u"rate limited")
        return u"站点限流，稍后再同步"_s;
    if (s.error == u"login expired")
        return u"登录已过期"_s;
    if (!s.error.isEmpty())
        return u"列表无法读取: "_s + s.error;
    QString text = u"%1 首新歌 · %2 首失败"_s.arg(s.found).arg(s.failed);
    if (s.removed > 0)
        text += u" · %1 首已从列表移除"_s.arg(s.removed);
    return text;
}

// Codes with no case here, such as 2 or the -1 sent when the tool could not run or crashed, all
// read as 同步没有完成.
QString SubscriptionsWindow::syncEndText(int code)
{
    switch (code) {
    case 0:
        return u"同步完成"_s;
    case 1:
        return u"同步完成，有歌曲下载失败"_s;
    case 3:
        return u"同步完成，有列表无法读取"_s;
    case 4:
        return u"站点限流，同步已停止，稍后再试"_s;
    case 5:
        return u"登录已过期，请在软件设置里更新 Cookie"_s;
    case 6:
        return u"另一个同步正在进行"_s;
    default:
        return u"同步没有完成"_s;
    }
}

void SubscriptionsWindow::sync(const QStringList &which)
{
    // One sync at a time: a press while one runs, or with no archive, is ignored.
    if (m_process || !m_archive)
        return;
    // The command is fetched for each run, so changed settings take effect at the next sync; with
    // no provider an empty command is used.
    const SyncCommand command = m_command ? m_command() : SyncCommand{};
    m_process = new QProcess(this);
    // Its lines are the table's to show once it ends; what goes wrong goes to our error output.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // Inside the process's own signal it is only scheduled for deletion; m_process is cleared
    // before reload so that the updateButtons call there sees the window idle.
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        m_process->deleteLater();
        m_process = nullptr;
        // A crash counts as -1 whatever code it reported, and any non-zero result is shown in red.
        const int result = status == QProcess::NormalExit ? code : -1;
        reload();
        setStatus(syncEndText(result), result != 0);
        emit syncEnded(result);
    });
    // Only a failed start needs handling here: other errors are followed by finished, while a
    // process that never started emits no finished.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        m_process->deleteLater();
        m_process = nullptr;
        updateButtons();
        setStatus(u"无法启动同步程序"_s, true);
        emit syncEnded(-1);
    });
    // Set before start, so a failure reported during or after start leaves its own message
    // standing.
    setStatus(u"正在同步..."_s, false);
    // The arguments are "sync", the chosen ids, the command's options, then --archive and the
    // archive's path; e.g. ids 7 and 12 give: sync 7 12 <options> --archive <path>.
    m_process->start(command.program,
                     QStringList{u"sync"_s} + which + command.options + QStringList{u"--archive"_s, m_archive->path()});
    // Disables the buttons while the run lasts, or leaves them enabled if the start has already
    // failed and cleared m_process.
    updateButtons();
}

QList<qint64> SubscriptionsWindow::selectedIds() const
{
    QList<qint64> ids;
    // One id per selected row, whichever cell was clicked, because selectedRows is asked for the
    // title column.
    for (const QModelIndex &index : m_view->selectionModel()->selectedRows(TitleColumn))
        ids.append(index.data(IdRole).toLongLong());
    return ids;
}

void SubscriptionsWindow::setStatus(const QString &text, bool problem)
{
    m_status->setText(text);
    // An empty style sheet returns the label to its normal colour after an earlier problem.
    m_status->setStyleSheet(problem ? u"color: rgb(200, 0, 0);"_s : QString());
}

void SubscriptionsWindow::updateButtons()
{
    // Every button is disabled while a sync runs; 全部同步 needs at least one row, the other two need
    // a selection.
    const bool idle = !m_process;
    const bool chosen = m_view->selectionModel() && m_view->selectionModel()->hasSelection();
    m_syncSelected->setEnabled(idle && chosen);
    m_syncAll->setEnabled(idle && m_model->rowCount() > 0);
    m_unsubscribe->setEnabled(idle && chosen);
}

} // namespace lyrobin
