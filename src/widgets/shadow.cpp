/*
 * Gives a frameless window a soft drop shadow made of four translucent, click-through companion
 * windows, and provides the event interception that keeps them in step with it.
 * MessageInterception installs itself as an event filter on each registered window and hands
 * chosen event types to a callback, either at once or, for the after-list, through a queued call
 * once delivery is done. Cls_aShadow registers the owner's move, resize, show, hide, state, screen
 * and theme events and uses them to place, redraw, show, hide, create or destroy its strips. Each
 * strip's picture is computed pixel by pixel from depth, colour and side, and its opacity comes
 * from the transparency setting. Support for translucent windows is decided at construction and
 * again on screen and theme changes, and RedrawStrips does nothing while it is lacking.
 */
#include "widgets/shadow.h"

#include <cmath>
#include <cstdio>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindowStateChangeEvent>

#if defined(LYROBIN_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

using namespace Qt::StringLiterals;

namespace lyrobin {

// ---- interception ---------------------------------------------------------------------

MessageInterception::MessageInterception(ErrorSink errors, QObject *parent)
    : QObject(parent), m_errors(std::move(errors))
{}

// Removes the filter from every window still alive and frees each record, including records
// stopped by sc_UnSubclass; a table never made means nothing was intercepted.
MessageInterception::~MessageInterception()
{
    if (!m_table)
        return;
    for (Record *record : std::as_const(*m_table)) {
        if (record->window)
            record->window->removeEventFilter(this);
        delete record;
    }
}

// Fails for a null window or a window already in the table. The record starts with empty before-
// and after-lists, so no event reaches the callback until addMessage names its code.
bool MessageInterception::sc_Subclass(QWidget *window, Callback callback)
{
    if (!window) {
        m_errors(u"sc_Subclass"_s, u"Invalid window handle"_s);
        return false;
    }
    if (!m_table)
        m_table.emplace();
    if (m_table->contains(window)) {
        m_errors(u"sc_Subclass"_s, u"Window handle is already subclassed"_s);
        return false;
    }
    m_table->insert(window, new Record{window, std::move(callback), {}, {}, false});
    window->installEventFilter(this);
    return true;
}

// The record is not removed: it is marked stopped and its lists emptied, so eventFilter and any
// pending queued call ignore it, and it is freed only by the destructor. Because it stays in the
// table, a later sc_Subclass on the same window reports it as already subclassed.
bool MessageInterception::sc_UnSubclass(QWidget *window)
{
    if (!m_table) {
        m_errors(u"sc_UnSubclass"_s, u"Window handle isn't subclassed"_s);
        return false;
    }
    Record *record = zMap_hWnd(window);
    if (!record)
        return false;
    record->stopped = true;
    record->before.clear();
    record->after.clear();
    if (record->window)
        record->window->removeEventFilter(this);
    return true;
}

// Looks up a window's record and reports through the error sink when no interception has started
// or the window has none; stopped records are still returned.
MessageInterception::Record *MessageInterception::zMap_hWnd(QWidget *window) const
{
    if (!m_table) {
        m_errors(u"zMap_hWnd"_s, u"Subclassing hasn't been started"_s);
        return nullptr;
    }
    Record *record = m_table->value(window);
    if (!record)
        m_errors(u"zMap_hWnd"_s, u"Window handle isn't subclassed"_s);
    return record;
}

// Adding a code already in the list succeeds without change. Otherwise the first place emptied by
// deleteMessage (0) is reused before the list grows, so [5, 0, 7] plus 9 becomes [5, 9, 7]. A list
// of MSG_ENTRIES codes with no empty place refuses the code.
bool MessageInterception::addMessage(QWidget *window, int code, bool before)
{
    Record *record = zMap_hWnd(window);
    if (!record)
        return false;
    QList<int> &codes = before ? record->before : record->after;
    qsizetype freePlace = -1;
    for (qsizetype i = 0; i < codes.size(); ++i) {
        if (codes.at(i) == code)
            return true;
        if (codes.at(i) == 0 && freePlace < 0)
            freePlace = i;
    }
    if (freePlace >= 0) {
        codes[freePlace] = code;
        return true;
    }
    if (codes.size() >= MSG_ENTRIES) {
        m_errors(u"zAddMsg"_s,
                 u"Message table overflow. Either increase the value of Const MSG_ENTRIES or use "
                 u"ALL_MESSAGES instead of specific message values"_s);
        return false;
    }
    codes.append(code);
    return true;
}

bool MessageInterception::deleteMessage(QWidget *window, int code, bool before)
{
    Record *record = zMap_hWnd(window);
    if (!record)
        return false;
    QList<int> &codes = before ? record->before : record->after;
    // Only the first occurrence is emptied. The error text shows the code in upper-case
    // hexadecimal, so code 14 reads &HE.
    const qsizetype at = codes.indexOf(code);
    if (at < 0) {
        m_errors(u"zDelMsg"_s,
                 u"Message &H"_s + QString::number(quint32(code), 16).toUpper() + u" not found in table"_s);
        return false;
    }
    codes[at] = 0; // an emptied place, taken by the next code added
    return true;
}

QList<int> MessageInterception::messages(QWidget *window, bool before) const
{
    // An unknown window gives an empty list without reporting an error, unlike zMap_hWnd; a
    // stopped record gives its cleared lists.
    const Record *record = m_table ? m_table->value(window) : nullptr;
    if (!record)
        return {};
    return before ? record->before : record->after;
}

bool MessageInterception::wants(const QList<int> &codes, int code)
{
    // ALL_MESSAGES anywhere in the list matches every event. Code 0 is never matched, so emptied
    // places take nothing.
    return codes.contains(ALL_MESSAGES) || (code != 0 && codes.contains(code));
}

bool MessageInterception::eventFilter(QObject *watched, QEvent *event)
{
    auto *window = qobject_cast<QWidget *>(watched);
    Record *record = m_table && window ? m_table->value(window) : nullptr;
    if (!record || record->stopped)
        return false;
    // The event type number is the code the lists hold.
    const int code = int(event->type());
    // Codes in the before-list reach the callback synchronously, before the window has handled the
    // event.
    if (wants(record->before, code))
        record->callback(window, event, true);
    if (wants(record->after, code)) {
        // After the window's own handling: once the event has been delivered.
        const QPointer<QWidget> target = window;
        const QEvent::Type type = event->type();
        QMetaObject::invokeMethod(
            this,
            [this, target, type] {
                if (!target || !m_table)
                    return;
                // The record is looked up again because it may have been stopped between the event
                // and the queued call.
                if (Record *r = m_table->value(target); r && !r->stopped) {
                    QEvent copy(type);
                    r->callback(target, &copy, false);
                }
            },
            Qt::QueuedConnection);
    }
    return false; // the window's own handling always follows
}

// ---- shadow ---------------------------------------------------------------------------

namespace {

// This value is shared by every Cls_aShadow; when it is set, CheckSupport takes it instead of
// probing the display.
std::optional<bool> &supportOverride()
{
    static std::optional<bool> value;
    return value;
}

std::function<void(const QString &)> &errorLog()
{
    // The optional error log, shared by every Cls_aShadow; while it is empty, errors go only to
    // standard error.
    static std::function<void(const QString &)> write;
    return write;
}

// A translucent, click-through window that never takes the focus.
class ShadowStrip final : public QWidget
{
public:
    explicit ShadowStrip(QWidget *owner)
        : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                             Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    void setPicture(QImage picture, double opacity)
    {
        m_picture = std::move(picture);
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The Source pass first clears the whole strip to transparent, so a new picture never
        // blends with the previous one; the picture is then drawn at the strip's opacity.
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(m_opacity);
        painter.drawImage(0, 0, m_picture);
    }

private:
    QImage m_picture;
    double m_opacity = 1.0;
};

// Windows' system colours by index, as far as a palette has them.
quint32 systemColour(int index)
{
    // Any index not listed falls back to the palette's shadow colour. The result packs red in the
    // low byte, then green, then blue, the layout setColor stores: pure red gives 0x0000FF.
    const QPalette palette = QGuiApplication::palette();
    QPalette::ColorRole role = QPalette::Shadow;
    switch (index) {
    case 5: // window
        role = QPalette::Base;
        break;
    case 8: // window text
        role = QPalette::Text;
        break;
    case 13: // highlight
        role = QPalette::Highlight;
        break;
    case 14: // highlighted text
        role = QPalette::HighlightedText;
        break;
    case 15: // button face
        role = QPalette::Button;
        break;
    case 16: // button shadow
        role = QPalette::Mid;
        break;
    case 18: // button text
        role = QPalette::ButtonText;
        break;
    case 20: // button highlight
        role = QPalette::Light;
        break;
    case 21: // dark shadow
        role = QPalette::Shadow;
        break;
    default:
        break;
    }
    const QColor c = palette.color(role);
    return quint32(c.red()) | quint32(c.green()) << 8 | quint32(c.blue()) << 16;
}

// On X11 a compositing manager owns the _NET_WM_CM_S0 selection. The atom is only looked up, never
// created, so an atom nobody has made means there is no manager. Each reply is released with free,
// and any failure counts as no compositing.
bool compositingManagerRuns()
{
#if defined(LYROBIN_HAVE_XCB)
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t *connection = x11->connection();
    const QByteArray name = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, quint16(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner)
        return false;
    const bool present = owner->owner != XCB_NONE;
    free(owner);
    return present;
#else
    return false;
#endif
}

} // namespace

// Interception errors go to ReportShadowError, and support is decided here, before any window is
// attached.
Cls_aShadow::Cls_aShadow(QObject *parent)
    : QObject(parent),
      m_interception(new MessageInterception(
          [](const QString &routine, const QString &message) { ReportShadowError(routine, message); }, this))
{
    CheckSupport();
}

Cls_aShadow::~Cls_aShadow()
{
    // If the owner was destroyed first, its child strips went with it and DestroyStrips finds null
    // pointers.
    if (m_owner)
        m_interception->sc_UnSubclass(m_owner);
    DestroyStrips();
}

void Cls_aShadow::setErrorLog(std::function<void(const QString &)> write)
{
    errorLog() = std::move(write);
}

void Cls_aShadow::ReportShadowError(const QString &routine, const QString &message)
{
    // Writes "Cls_aShadow.routine: message" to standard error and, when a log is set, passes
    // "message." followed by CRLF and "Error in Cls_aShadow.routine" to it.
    std::fprintf(stderr, "%s\n", qUtf8Printable(u"Cls_aShadow."_s + routine + u": "_s + message));
    if (errorLog())
        errorLog()(message + u".\r\nError in Cls_aShadow."_s + routine);
}

void Cls_aShadow::setSupportOverride(std::optional<bool> supported)
{
    supportOverride() = supported;
}

void Cls_aShadow::CheckSupport()
{
    // An override wins outright. Otherwise only the Windows platform, or X11 with a compositing
    // manager, counts as translucent, and the primary screen must also exist with a depth of at
    // least 16 bits.
    if (supportOverride()) {
        m_supported = *supportOverride();
        return;
    }
    m_supported = false;
    const QString platform = QGuiApplication::platformName();
    bool translucent = false;
    if (platform == u"windows")
        translucent = true;
    else if (platform == u"xcb")
        translucent = compositingManagerRuns();
    // Elsewhere (Wayland, offscreen) the program cannot place companion windows itself.
    const QScreen *screen = QGuiApplication::primaryScreen();
    m_supported = translucent && screen && screen->depth() >= 16;
}

void Cls_aShadow::setColor(qint64 colour)
{
    // 0x8000000F read as a signed 32-bit value is -2147483633; its low byte 15 picks the button
    // face colour. A non-negative value keeps its low 24 bits, so 0x1FF0000 becomes 0xFF0000. An
    // unchanged colour skips the redraw.
    const quint32 value = colour < 0 ? systemColour(int(colour & 0xff)) : quint32(colour) & 0xffffff;
    if (value == m_colour)
        return;
    m_colour = value;
    RedrawStrips();
}

void Cls_aShadow::setDepth(int depth)
{
    if (depth == m_depth)
        return;
    // Negative depths are stored as 0, which makes stripPicture return null pictures.
    m_depth = std::max(depth, 0);
    RedrawStrips();
}

void Cls_aShadow::setTransparency(int transparency)
{
    // The value is clamped to 0..255 and drawn at opacity transparency/255, so the 50 set by
    // attachShadow gives about 0.2.
    transparency = std::clamp(transparency, 0, 255);
    if (transparency == m_transparency)
        return;
    m_transparency = transparency;
    RedrawStrips();
}

QRect Cls_aShadow::stripGeometry(Strip strip, const QRect &owner, int d)
{
    // The four strips tile a ring of width d around the owner without overlap: Right covers both
    // right corners, and Top and Bottom the left ones. Owner (100, 100, 200, 150) with d 8 gives
    // Right (300, 92, 8, 166), Bottom (92, 250, 208, 8), Left (92, 100, 8, 150) and Top (92, 92,
    // 208, 8).
    const int x = owner.x(), y = owner.y(), w = owner.width(), h = owner.height();
    switch (strip) {
    case Right:
        return QRect(x + w, y - d, d, h + 2 * d);
    case Bottom:
        return QRect(x - d, y + h, w + d, d);
    case Left:
        return QRect(x - d, y, d, h);
    case Top:
    default:
        return QRect(x - d, y - d, w + d, d);
    }
}

QImage Cls_aShadow::stripPicture(Strip strip, int width, int height, int d, quint32 colour)
{
    // Any empty size or a depth of 0 gives a null picture.
    if (width <= 0 || height <= 0 || d <= 0)
        return QImage();
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    const int red = int(colour & 0xff), green = int(colour >> 8 & 0xff), blue = int(colour >> 16 & 0xff);
    // fadeIn ramps from 0 at the leftmost column to full at column d, softening the left corner
    // that Bottom and Top cover.
    const auto fadeIn = [d](int j) {
        return j < d ? j * 255 / d : 255;
    }; // b(j)
    for (int row = 0; row < height; ++row) {
        const int i = height - 1 - row; // counted from the bottom edge
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(row));
        for (int j = 0; j < width; ++j) {
            int a = 0;
            switch (strip) {
            case Right: {
                // Right fades outward from the owner's edge, with column 0 strongest, and also
                // ramps in over d rows at both ends. With d 8 and height 166, the bottom row (i 0)
                // is transparent, i 4 gives ends 127 and the top row (i 165) gives 31; column 4
                // then halves these.
                const int ends = i < d ? i * 255 / d : i >= height - d ? (height - i) * 255 / d : 255;
                a = (d - j) * ends / d;
                break;
            }
            // Bottom is strongest in its top row, next to the owner. With d 8 that row has i 7, so
            // a column past d gets 7*255/8 = 223, falling to 0 in the bottom row.
            case Bottom:
                a = i * fadeIn(j) / d;
                break;
            // Left grows toward the owner on its right: column 7 of 8 gives 223.
            case Left:
                a = j * 255 / d;
                break;
            // Top mirrors Bottom: its bottom row (i 0), next to the owner, takes the full fadeIn
            // value, and its top row (i 7 for d 8) reaches 31 at most.
            case Top:
            default:
                a = (d - i) * fadeIn(j) / d;
                break;
            }
            a = std::clamp(a, 0, 255);
            // Colour channels are multiplied by the opacity because the format is premultiplied:
            // red 255 at alpha 128 gives 128.
            const auto scale = [a](int c) {
                return int(std::nearbyint(double(c) * a / 255.0));
            };
            line[j] = qRgba(scale(red), scale(green), scale(blue), a);
        }
    }
    return picture;
}

QWidget *Cls_aShadow::strip(Strip which) const
{
    return m_strips[which];
}

bool Cls_aShadow::Shadow(QWidget *window)
{
    // A second window is refused with an error, and an unsupported display is refused silently.
    // The seven event types go to the before-list so the strips follow each event as it arrives;
    // the strips are made here but stay hidden until the owner's Show event.
    if (m_owner) {
        ReportShadowError(u"Shadow"_s, u"Only a single form per cShadow instance is allowed"_s);
        return false;
    }
    if (!m_supported)
        return false;
    m_owner = window;
    if (!m_interception->sc_Subclass(window, [this](QWidget *w, QEvent *e, bool) { handleOwnerEvent(w, e); }))
        return false;
    for (QEvent::Type type : {QEvent::Move, QEvent::Resize, QEvent::Show, QEvent::Hide,
                              QEvent::WindowStateChange, QEvent::ScreenChangeInternal, QEvent::ThemeChange})
        m_interception->addMessage(window, int(type), true);
    CreateStrips();
    return true;
}

void Cls_aShadow::CreateStrips()
{
    // Strips are children of the owner window, so they are destroyed with it. Only missing strips
    // are made, which lets this run again after DestroyStrips.
    if (!m_owner)
        return;
    for (auto &strip : m_strips) {
        if (!strip)
            strip = new ShadowStrip(m_owner);
    }
}

void Cls_aShadow::DestroyStrips()
{
    for (auto &strip : m_strips) {
        // Deleting a null pointer does nothing, so strips already destroyed with the owner are
        // passed over.
        delete strip.data();
        strip = nullptr;
    }
    m_shown = false;
}

void Cls_aShadow::RenderStrip(Strip which)
{
    // Sets the strip's place and recomputes its picture from the current placement, depth, colour
    // and transparency; the per-strip count is what renderCount reports.
    auto *strip = static_cast<ShadowStrip *>(m_strips[which].data());
    if (!strip)
        return;
    const QRect place = stripGeometry(which, m_placement, m_depth);
    strip->setGeometry(place);
    strip->setPicture(stripPicture(which, place.width(), place.height(), m_depth, m_colour),
                      m_transparency / 255.0);
    ++m_renders[which];
}

void Cls_aShadow::RedrawStrips()
{
    // Nothing happens while the display is unsupported or the owner is unattached or hidden.
    if (!m_supported || !m_owner || !m_owner->isVisible())
        return;
    for (Strip s : {Right, Left, Bottom, Top})
        RenderStrip(s);
}

void Cls_aShadow::PlaceStrips(bool showing)
{
    // A width change re-renders only Bottom and Top, whose length follows the width, and a height
    // change only Right and Left; a pure move just repositions all four. The rendered sizes start
    // at 0, so the first placement renders every strip of a non-empty owner.
    if (m_placement.width() != m_renderedWidth) {
        m_renderedWidth = m_placement.width();
        RenderStrip(Bottom);
        RenderStrip(Top);
    }
    if (m_placement.height() != m_renderedHeight) {
        m_renderedHeight = m_placement.height();
        RenderStrip(Right);
        RenderStrip(Left);
    }
    for (Strip s : {Right, Bottom, Left, Top}) {
        if (m_strips[s])
            m_strips[s]->setGeometry(stripGeometry(s, m_placement, m_depth));
    }
    if (showing)
        ShowStrips(true, false);
}

void Cls_aShadow::ShowStrips(bool show, bool force)
{
    // force shows or hides the strips even when m_shown already records that state.
    if (!force && show == m_shown)
        return;
    m_shown = show;
    for (Strip s : {Right, Bottom, Left, Top}) {
        if (m_strips[s])
            m_strips[s]->setVisible(show);
    }
}

void Cls_aShadow::handleOwnerEvent(QWidget *window, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        // The placement is updated even while the owner is hidden, but the strips move only while
        // it is visible.
        m_placement = window->geometry();
        if (window->isVisible())
            PlaceStrips(false);
        break;
    case QEvent::Show:
        m_placement = window->geometry();
        PlaceStrips(true);
        break;
    case QEvent::Hide:
        ShowStrips(false, false);
        break;
    case QEvent::WindowStateChange:
        // A minimised owner hides its strips, and a restored visible owner shows them again.
        if (window->windowState() & Qt::WindowMinimized)
            ShowStrips(false, false);
        else if (window->isVisible())
            ShowStrips(true, false);
        break;
    case QEvent::ScreenChangeInternal: {
        // Losing support destroys the strips. Gaining it makes the missing strips, renders them
        // and forces them visible if the owner is, because new strips start hidden.
        const bool was = m_supported;
        CheckSupport();
        if (was && !m_supported) {
            DestroyStrips();
        } else if (!was && m_supported) {
            CreateStrips();
            RedrawStrips();
            if (window->isVisible())
                ShowStrips(true, true);
        }
        break;
    }
    case QEvent::ThemeChange:
        // Support is checked again and the strips redrawn at the current settings.
        CheckSupport();
        RedrawStrips();
        break;
    default:
        break;
    }
}

Cls_aShadow *attachShadow(QWidget *window)
{
    // The object is a child of the window and is destroyed with it. The settings are applied only
    // when attaching succeeded; setColor(0) means black and, since it equals the default, redraws
    // nothing.
    auto *shadow = new Cls_aShadow(window);
    if (shadow->Shadow(window)) {
        shadow->setDepth(8);
        shadow->setColor(0);
        shadow->setTransparency(50);
    }
    return shadow;
}

} // namespace lyrobin
