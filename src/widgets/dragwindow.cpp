/*
 * Lets the platform move a widget's top-level window; null widgets, maximised windows and windows
 * without a native handle are left alone.
 */
#include "widgets/dragwindow.h"

#include <QWidget>
#include <QWindow>

namespace lyrobin {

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

} // namespace lyrobin
