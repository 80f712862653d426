#pragma once

#include <functional>
#include <QColor>
#include <QPointer>

class QPoint;
class QRect;
class QSize;
class QWidget;

namespace lyrobin {

// What the program's own windows share around their content: the blue title strip, the
// press that moves a borderless window, and the one open window of a kind.

// The title strips' blue.
inline const QColor TitleBlue(85, 118, 189);

// Starts the window manager's own interactive move of `widget`'s window, as a press on
// a title bar would. A maximised window is not moved.
void dragWindow(QWidget *widget);

// A press on `handle` moves its window (dragWindow); `pressed`, when
// given, hears of each such press first. The press goes no further.
void makeDragHandle(QWidget *handle, std::function<void()> pressed = {});

// A strip of TitleBlue across the top of `window` at `geometry`, and its drag handle.
QWidget *titleStrip(QWidget *window, const QRect &geometry, std::function<void()> pressed = {});

// Where a window of `size` first goes in a screen's available `area`: centred; on an area
// smaller than the window its top-left corner (title strip, link box, title buttons)
// stays in the area.
QPoint initialWindowPlace(const QRect &area, const QSize &size);
// Where a keyboard move may take a window's top-left corner `to`: at least the first
// 100 by 40 pixels of the window stay in the area, so it can be reached again.
QPoint keptInArea(const QRect &area, const QPoint &to);

// The one open window of kind `Window`: null when none is open. A window sets itself here
// when it is made and is gone from here once it is destroyed.
template <class Window> QPointer<Window> &theOpenWindow()
{
    static QPointer<Window> window;
    return window;
}

} // namespace lyrobin
