/*
 * Draws a button from a horizontal strip of frame images and picks a frame from its state (normal,
 * hover, pressed, disabled) and, for the Toggle style, from its value. Mouse, key and focus events
 * update m_pressed, m_hover and the value and call cMouseAction, which repaints and reshapes the
 * widget when the state changes; they also emit signals carrying button, shift and key codes and
 * positions in twips. A polling timer notices the pointer leaving, since hover ends in
 * trackPointer rather than in a leave event. Faces for high-density screens are built lazily and
 * cached until the strip, the sharp strip or the back style changes.
 */
#include "widgets/picturebutton.h"

#include "widgets/twips.h"

#include <cmath>
#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <utility>

namespace lyrobin {

namespace {

// Other buttons give 0, so they never count as a left press.
int buttonCode(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::RightButton:
        return 2;
    case Qt::MiddleButton:
        return 4;
    default:
        return 0;
    }
}

// Held buttons are combined as bits, e.g. left and middle together give 5.
int buttonsCode(Qt::MouseButtons buttons)
{
    return (buttons & Qt::LeftButton ? 1 : 0) | (buttons & Qt::RightButton ? 2 : 0) |
           (buttons & Qt::MiddleButton ? 4 : 0);
}

// Modifiers are combined the same way; Control with Alt gives 6.
int shiftCode(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 2 : 0) |
           (modifiers & Qt::AltModifier ? 4 : 0);
}

// Return and keypad Enter both become 13, so either one clicks the button; other keys pass their
// Qt key value through unchanged.
int keyCode(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Space:
        return 32;
    default:
        return event->key();
    }
}

// Compared against the codes produced above.
constexpr int EnterKey = 13;
constexpr int SpaceKey = 32;
constexpr int LeftButton = 1;

} // namespace

PictureButton::PictureButton(QWidget *parent) : QWidget(parent), m_tracking(new QTimer(this))
{
    // Mouse tracking delivers moves with no button held, which is how hover starts; strong focus
    // lets Tab and clicks give the button the keyboard.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_foreColor = palette().color(QPalette::ButtonText);
    m_tracking->setInterval(TrackingIntervalMs);
    connect(m_tracking, &QTimer::timeout, this, &PictureButton::trackPointer);
    // With no strip yet this builds nothing, and the button shows no frame until setBackPicture.
    buildFrames();
    // Polling begins at once; its first tick with the pointer elsewhere stops it again and emits
    // MouseOut.
    m_tracking->start();
}

PictureButton::~PictureButton() = default;

int PictureButton::frameWidth(int stripWidth, int style)
{
    // Each frame is the strip's width divided by 5 × (style + 1), rounded to nearest: a 503-pixel
    // strip gives 101-pixel frames at style 0 and 50-pixel frames (50.3) at style 1.
    return int(std::nearbyint(double(stripWidth) / (5.0 * (style + 1))));
}

void PictureButton::setValue(bool value)
{
    // Only Toggle buttons keep a value; for the others it is forced false and nothing is redrawn.
    if (m_style != Toggle) {
        m_value = false;
        return;
    }
    m_value = value;
    // Forced, because the state is unchanged while the frame shown moves with the value.
    cMouseAction(currentState(), true);
}

void PictureButton::setButtonStyle(int style)
{
    // Any style other than Toggle becomes Push; frames are cut again because their width and count
    // depend on the style.
    m_style = style == Toggle ? Toggle : Push;
    if (m_style != Toggle)
        m_value = false;
    buildFrames();
}

void PictureButton::setCaption(const QString &caption)
{
    m_caption = caption;
    repaintState();
}

void PictureButton::setAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    if (autoSize) {
        // Rebuilding fixes the widget to the size of one frame.
        buildFrames();
    } else {
        // Lifts the fixed size set earlier; the current size stays as it is.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void PictureButton::setBackPicture(const QImage &strip)
{
    m_strip = strip;
    buildFrames();
}

void PictureButton::setSharpPicture(const QImage &strip)
{
    m_sharpStrip = strip;
    // Cached faces are dropped because the sharp ones were cut from the old strip.
    m_scaledFaces.clear();
    update();
}

void PictureButton::setBackStyle(int backStyle)
{
    // Any non-zero back style is stored as 1; cached faces depend on the back style, so the cache
    // is cleared.
    m_backStyle = backStyle == 0 ? 0 : 1;
    m_scaledFaces.clear();
    repaintState();
}

void PictureButton::setForeColor(const QColor &colour)
{
    m_foreColor = colour;
    repaintState();
}

void PictureButton::cMouseAction(int state, bool force)
{
    // Skipped when the state is already drawn, unless forced by a change that alters the picture
    // without changing the state, such as the value, focus or size.
    if (state == m_drawnState && !force)
        return;
    m_drawnState = state;
    repaintState();
}

int PictureButton::shownFrame() const
{
    if (!m_framesReady)
        return -1;
    // -1 means there are no frames to draw; with the value set, the frame moves 4 × style further
    // along the strip.
    return m_value ? m_drawnState + 4 * m_style : m_drawnState;
}

bool PictureButton::isPointerOver() const
{
    // A probe, when set, replaces the check against the screen.
    if (m_pointerProbe)
        return m_pointerProbe();
    // True only when this button is the topmost widget under the cursor, so a child or another
    // window on top of it counts as outside.
    return QApplication::widgetAt(QCursor::pos()) == this;
}

int PictureButton::currentState() const
{
    // Disabled outranks every other state; while pressed, a pointer moved off shows Normal rather
    // than Hover, and coming back shows Pressed.
    if (!isEnabled())
        return Disabled;
    if (m_pressed)
        return isPointerOver() ? Pressed : Normal;
    return isPointerOver() ? Hover : Normal;
}

void PictureButton::repaintState()
{
    // Every redraw for a state change removes the dotted focus rectangle; callers that want it
    // call drawFocusRect afterwards.
    m_focusRect = false;
    // The shape follows the frame, which may differ between states.
    updateMask();
    update();
}

void PictureButton::drawFocusRect()
{
    m_focusRect = true;
    update();
}

void PictureButton::invertIfToggle()
{
    if (m_style == Toggle)
        m_value = !m_value;
}

QSize PictureButton::frameSize() const
{
    return QSize(frameWidth(m_strip.width(), m_style), m_strip.height());
}

void PictureButton::buildFrames()
{
    m_frames.clear();
    m_scaledFaces.clear();
    // There are no frames until a valid strip is cut, so a null strip leaves shownFrame at -1 and
    // nothing is drawn.
    m_framesReady = false;
    if (!m_strip.isNull()) {
        const QSize size = frameSize();
        // Frames are cut left to right from x = 0, 4 × style + 4 of them; with 101-pixel frames,
        // frame 2 starts at x = 202.
        for (int i = 0; i < 4 * m_style + 4; ++i)
            m_frames.append(m_strip.copy(i * size.width(), 0, size.width(), size.height()));
        if (m_autoSize && size.width() > 0 && size.height() > 0)
            setFixedSize(size);
        m_framesReady = true;
    }
    // Forced, because the frames themselves changed.
    cMouseAction(currentState(), true);
}

QImage PictureButton::face(int frame, qreal ratio) const
{
    // The sharp strip is used only on screens with more than one device pixel per pixel, and its
    // frames are twice the frame size.
    const bool sharp = ratio > 1.0 && !m_sharpStrip.isNull();
    // The key keeps the two kinds apart: frame 3 is key 6 when plain and 7 when sharp.
    const int key = frame * 2 + (sharp ? 1 : 0);
    if (const auto it = m_scaledFaces.constFind(key); it != m_scaledFaces.cend())
        return *it;
    QImage face = m_frames.at(frame);
    if (sharp) {
        const QSize size = frameSize() * 2;
        face = m_sharpStrip.copy(frame * size.width(), 0, size.width(), size.height());
    }
    // With back style 0, pixels exactly equal to MaskColour, alpha included, become fully
    // transparent, so smooth scaling blends none of that colour into the edges.
    if (m_backStyle == 0) {
        face = face.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < face.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(face.scanLine(y));
            for (int x = 0; x < face.width(); ++x) {
                if (line[x] == MaskColour)
                    line[x] = 0;
            }
        }
        face = face.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    m_scaledFaces.insert(key, face);
    return face;
}

void PictureButton::updateMask()
{
    const int frame = shownFrame();
    // Back style 1, no frame or an empty widget gives the whole rectangle back as the shape.
    if (m_backStyle != 0 || frame < 0 || width() <= 0 || height() <= 0) {
        clearMask();
        return;
    }
    // Pixels in the mask colour are left out of the button's shape.
    const QImage face = m_frames.at(frame).scaled(size()).convertToFormat(QImage::Format_RGB32);
    setMask(QBitmap::fromImage(face.createMaskFromColor(MaskColour, Qt::MaskInColor)));
}

void PictureButton::trackPointer()
{
    // While pressed and back over the button, the pressed frame returns and the timer keeps
    // polling.
    if (isPointerOver()) {
        if (m_pressed)
            cMouseAction(Pressed, false);
        return;
    }
    // Hover ends only when no press is held, so dragging off a pressed button emits MouseOut only
    // at a tick after the release.
    if (!m_pressed) {
        m_tracking->stop();
        m_hover = false;
        emit MouseOut();
    }
    cMouseAction(Normal, false);
}

void PictureButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int frame = shownFrame();
    const qreal ratio = devicePixelRatioF();
    // At a ratio of 1 the frame is stretched directly; any other ratio goes through the cached
    // face.
    if (frame >= 0 && ratio == 1.0) {
        painter.drawImage(rect(), m_frames.at(frame));
    } else if (frame >= 0) {
        // Scaled to the screen's pixels smoothly, with nothing of the mask colour left to
        // blend into the edges.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), face(frame, ratio));
    }
    if (!m_caption.isEmpty()) {
        painter.setFont(font());
        painter.setPen(m_foreColor);
        const QFontMetrics metrics(font());
        // Centred, in whole twips; one pixel right and down while pressed.
        const auto centre = [](int outer, int inner) {
            // The offset is rounded to whole twips, so it may fall between pixels; drawText takes
            // floating point, so that fraction is kept.
            return std::round(outer * TwipsPerPixel / 2.0 - inner * TwipsPerPixel / 2.0) / TwipsPerPixel;
        };
        const double shift = m_drawnState == Pressed ? 1.0 : 0.0;
        const double x = centre(width(), metrics.horizontalAdvance(m_caption)) + shift;
        const double y = centre(height(), metrics.height()) + shift;
        // drawText places the baseline, so the ascent is added to put the top of the text at y.
        painter.drawText(QPointF(x, y + metrics.ascent()), m_caption);
    }
    if (m_focusRect && width() > 6 && height() > 6) {
        // Inverting what lies underneath keeps the dotted rectangle visible on any frame colours;
        // it sits 3 pixels inside the edges and is left out on buttons 6 pixels or smaller.
        painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.drawRect(QRect(QPoint(3, 3), QPoint(width() - 4, height() - 4)));
    }
}

void PictureButton::mouseMoveEvent(QMouseEvent *event)
{
    // Positions are sent in twips, fractions included.
    emit MouseMove(buttonsCode(event->buttons()), shiftCode(event->modifiers()),
                   event->position().x() * TwipsPerPixel, event->position().y() * TwipsPerPixel);
    // Hover is entered once per stay over the button; the polling timer, not a leave event, ends
    // it.
    if (isPointerOver() && !m_hover) {
        cMouseAction(Hover, false);
        m_hover = true;
        m_tracking->start();
        emit MouseOver();
    }
}

void PictureButton::mousePressEvent(QMouseEvent *event)
{
    // Every button is reported, but only the left one presses the picture.
    int button = buttonCode(event->button());
    emit MouseDown(button, shiftCode(event->modifiers()), event->position().x() * TwipsPerPixel,
                   event->position().y() * TwipsPerPixel);
    // Remembered so the release and the double click know which button began them; a new press
    // also ends any pending double-click skip.
    m_lastButton = button;
    m_releaseAfterDoubleClick = false;
    if (button == LeftButton) {
        cMouseAction(Pressed, false);
        m_pressed = true;
    }
}

void PictureButton::mouseReleaseEvent(QMouseEvent *event)
{
    int button = buttonCode(event->button());
    emit MouseUp(button, shiftCode(event->modifiers()), event->position().x() * TwipsPerPixel,
                 event->position().y() * TwipsPerPixel);
    if (button == LeftButton) {
        if (isPointerOver()) {
            // Releasing over the button flips a Toggle value; releasing elsewhere leaves it as it
            // was.
            invertIfToggle();
            cMouseAction(Hover, true);
        } else {
            cMouseAction(Normal, true);
        }
        m_pressed = false;
    }
    // The system's click: a release over the button, except the one ending a double click.
    const bool afterDoubleClick = std::exchange(m_releaseAfterDoubleClick, false);
    // Press left, drag out and back in, then release: Click is emitted; release outside the
    // rectangle and only MouseUp goes out.
    if (!afterDoubleClick && rect().contains(event->position().toPoint()) && m_lastButton == LeftButton) {
        cMouseAction(currentState(), true);
        emit Click();
    }
}

void PictureButton::mouseDoubleClickEvent(QMouseEvent *)
{
    // The double click takes the place of the second press.
    m_releaseAfterDoubleClick = true;
    // Only a left double click shows Pressed and emits DBClick; the flag is set for any button.
    if (m_lastButton == LeftButton) {
        cMouseAction(Pressed, false);
        emit DBClick();
    }
}

void PictureButton::keyPressEvent(QKeyEvent *event)
{
    int code = keyCode(event);
    emit KeyDown(code, shiftCode(event->modifiers()));
    // Enter clicks on key down, and again on each auto-repeat; the focus rectangle is redrawn only
    // when the pointer is not hovering, because the forced repaint just removed it.
    if (code == EnterKey) {
        invertIfToggle();
        cMouseAction(currentState(), true);
        if (!m_hover)
            drawFocusRect();
        emit Click();
    } else if (code == SpaceKey) {
        cMouseAction(Pressed, true);
        if (!m_hover)
            drawFocusRect();
    }
    // The first UTF-16 unit of the typed text, when there is any.
    if (!event->text().isEmpty())
        emit KeyPress(event->text().front().unicode());
}

void PictureButton::keyReleaseEvent(QKeyEvent *event)
{
    // A held key repeats its key-down only.
    if (event->isAutoRepeat())
        return;
    int code = keyCode(event);
    emit KeyUp(code, shiftCode(event->modifiers()));
    // Releasing Space flips a Toggle value and clicks, once per press, since repeats were filtered
    // out above.
    if (code == SpaceKey) {
        invertIfToggle();
        cMouseAction(currentState(), true);
        if (!m_hover)
            drawFocusRect();
        emit Click();
    }
}

void PictureButton::focusInEvent(QFocusEvent *)
{
    cMouseAction(currentState(), true);
    // No focus rectangle while the mouse is held down on the button.
    if (!m_pressed)
        drawFocusRect();
}

void PictureButton::focusOutEvent(QFocusEvent *)
{
    // The forced repaint removes the focus rectangle.
    cMouseAction(currentState(), true);
}

void PictureButton::resizeEvent(QResizeEvent *)
{
    // With auto size, any other size is undone; the resize comes back to this handler, which then
    // redraws at the frame's size.
    if (m_autoSize && !m_strip.isNull()) {
        const QSize size = frameSize();
        if (size.width() > 0 && size.height() > 0 && this->size() != size) {
            resize(size);
            return;
        }
    }
    cMouseAction(currentState(), true);
}

void PictureButton::showEvent(QShowEvent *)
{
    // Frames are rebuilt once, at the first show, so the state is read with the widget visible;
    // later shows change nothing.
    if (!m_builtOnShow) {
        m_builtOnShow = true;
        buildFrames();
    }
}

void PictureButton::changeEvent(QEvent *event)
{
    // Enabling or disabling switches to or from the Disabled frame; a font change redraws the
    // caption.
    if (event->type() == QEvent::EnabledChange)
        cMouseAction(currentState(), true);
    else if (event->type() == QEvent::FontChange)
        repaintState();
    QWidget::changeEvent(event);
}

} // namespace lyrobin
