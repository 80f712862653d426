/*
 * Gives frameless windows their title strip and drag behaviour, and computes where such windows go
 * on screen. A DragHandle filter on a widget turns each mouse press into the window manager's own
 * move of that widget's window, calling an optional hook first. titleStrip builds a filled strip
 * carrying such a handle. The two placement functions are plain geometry on a screen's available
 * area.
 */
#include "widgets/windowchrome.h"

#include <algorithm>
#include <QEvent>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <QWindow>

namespace lyrobin {

namespace {

class DragHandle final : public QObject
{
public:
    // Because it is parented to the handle, the filter is deleted with it.
    DragHandle(QWidget *handle, std::function<void()> pressed)
        : QObject(handle), m_pressed(std::move(pressed))
    {
        handle->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A press of any mouse button counts and is consumed by returning true, so the handle
        // itself never sees it; other events pass on.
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
    // A window without a native window handle is left where it is.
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

QPoint initialWindowPlace(const QRect &area, const QSize &size)
{
    // Area (0, 0, 1920, 1040) with size 800×600 gives (560, 220). A 640×480 area at the origin
    // gives (-80, -60), which is raised to (0, 0).
    const QPoint centred =
        area.topLeft() + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
    return {std::max(centred.x(), area.left()), std::max(centred.y(), area.top())};
}

QPoint keptInArea(const QRect &area, const QPoint &to)
{
    // With area (0, 0, 1920, 1080), x is kept in 0..1819 and y in 0..1039. The max stops the upper
    // bound from falling below the lower one on areas under 100 by 40, which std::clamp requires.
    return {std::clamp(to.x(), area.left(), std::max(area.left(), area.right() - 100)),
            std::clamp(to.y(), area.top(), std::max(area.top(), area.bottom() - 40))};
}

} // namespace lyrobin
