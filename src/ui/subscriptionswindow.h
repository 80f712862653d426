#pragma once

// The 订阅 window: the lists kept in step, what their last sync found, and the sync itself,
// run by the command-line tool so that the window, the timer and a shell sync alike.

#include <functional>
#include <QDialog>
#include <QStringList>

class QLabel;
class QProcess;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace lyrobin {

class SongArchive;
struct Subscription;

// How a sync is run: the command-line tool and the options it takes from the settings in
// effect (the gap, transfers, lyrics, the login's file, the origins).
struct SyncCommand
{
    QString program;
    QStringList options;
};

class SubscriptionsWindow final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SubscriptionsWindow)

public:
    enum Column
    {
        TitleColumn,
        KindColumn,
        QualityColumn,
        CheckedColumn,
        ResultColumn,
        ColumnCount
    };

    // `archive` holds the subscriptions (the caller keeps it); `command` is asked each time a
    // sync starts.
    SubscriptionsWindow(SongArchive *archive, std::function<SyncCommand()> command, QWidget *parent = nullptr);
    ~SubscriptionsWindow() override;

    // Reads the subscriptions again.
    void reload();

    QTableView *view() const { return m_view; }
    QStandardItemModel *model() const { return m_model; }
    QPushButton *syncSelectedButton() const { return m_syncSelected; }
    QPushButton *syncAllButton() const { return m_syncAll; }
    QPushButton *unsubscribeButton() const { return m_unsubscribe; }
    QString statusText() const;

    // A subscription's last sync in a few words ("3 首新歌 · 0 首失败 · 1 首已从列表移除").
    static QString resultText(const Subscription &s);
    // What a sync's exit status `code` means for the user.
    static QString syncEndText(int code);

signals:
    // A sync has ended, with the tool's exit status (-1: it could not be run).
    void syncEnded(int code);

private:
    void sync(const QStringList &which);
    QList<qint64> selectedIds() const;
    void setStatus(const QString &text, bool problem);
    void updateButtons();

    SongArchive *m_archive;
    std::function<SyncCommand()> m_command;
    QStandardItemModel *m_model;
    QTableView *m_view;
    QPushButton *m_syncSelected;
    QPushButton *m_syncAll;
    QPushButton *m_unsubscribe;
    QLabel *m_status;
    QProcess *m_process = nullptr;
};

} // namespace lyrobin
