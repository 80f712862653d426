#pragma once

#include <QWidget>

class QPushButton;

namespace lyrobin {

class MessageService;

// The program's main window: borderless, white, dragged by its surface.
class FrmMain final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FrmMain)

public:
    explicit FrmMain(MessageService &messages, QWidget *parent = nullptr);

    QPushButton *closeButton() const { return m_closeButton; }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    MessageService &m_messages;
    QPushButton *m_closeButton = nullptr;
};

} // namespace lyrobin
