#pragma once

class QWidget;

namespace lyrobin {

// Starts the window manager's own interactive move of `widget`'s window, as a press on
// a title bar would. A maximised window is not moved.
void dragWindow(QWidget *widget);

} // namespace lyrobin
