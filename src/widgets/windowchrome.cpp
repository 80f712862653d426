#include "widgets/windowchrome.h"

#include <QEvent>
#include <QPalette>
#include <QRect>
#include <QWidget>
#include <QWindow>

namespace lyrobin {

namespace {

class DragHandle final : public QObject
{
public:
    DragHandle(QWidget *handle, std::function<void()> pressed)
        : QObject(handle), m_pressed(std::move(pressed))
    {
        handle->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress)
            return QObject::eventFilter(watched, event);
        if (m_pressed)
            m_pressed();
        dragWindow(static_cast<QWidget *>(watched));
        return true;
    }

private:
    std::function<void()> m_pressed;
};

} // namespace

void dragWindow(QWidget *widget)
{
    if (!widget)
        return;
    QWidget *window = widget->window();
    if (window->isMaximized())
        return;
    if (QWindow *handle = window->windowHandle())
        handle->startSystemMove();
}

void makeDragHandle(QWidget *handle, std::function<void()> pressed)
{
    new DragHandle(handle, std::move(pressed));
}

QWidget *titleStrip(QWidget *window, const QRect &geometry, std::function<void()> pressed)
{
    auto *strip = new QWidget(window);
    strip->setGeometry(geometry);
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, TitleBlue);
    strip->setPalette(palette);
    makeDragHandle(strip, std::move(pressed));
    return strip;
}

} // namespace lyrobin
