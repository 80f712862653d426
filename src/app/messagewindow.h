#pragma once

#include "common/messageservice.h"

#include <QWidget>

class QLabel;

namespace lyrobin {

class PictureButton;

// The program's own message window: a blue title strip carrying the title, one line of
// message and a "确定" button that closes it. Every message gets a window of its own.
class FrmMsgbox final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FrmMsgbox)

public:
    FrmMsgbox(const QString &title, const QString &message, QWidget *parent = nullptr);

    QString titleText() const;
    QString messageText() const;
    PictureButton *okButton() const { return m_okButton; }
    QWidget *titleStrip() const { return m_titleStrip; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *messageLabel() const { return m_messageLabel; }

signals:
    // A press on the title strip (the drag area).
    void dragRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_titleStrip = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_messageLabel = nullptr;
    PictureButton *m_okButton = nullptr;
    QString m_message;
};

// Shows messages in FrmMsgbox windows and the critical box as a modal QMessageBox.
class WindowMessageService final : public MessageService
{
public:
    void showMessage(const QString &title, const QString &message) override;
    void showCriticalBox(const QString &title, const QString &message) override;
    bool askToGoOn(const QString &title, const QString &message, const QString &goOn) override;
};

} // namespace lyrobin
