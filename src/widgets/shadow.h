#pragma once

#include <array>
#include <functional>
#include <optional>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;

namespace lyrobin {

// Interception of a window's events: one record per window, with a list of event codes
// handed to a callback before the window's own handling and one after it, each of at
// most MSG_ENTRIES codes (ALL_MESSAGES takes every event). The callback never stops the
// window's own handling. Errors are reported as (routine, message).
class MessageInterception final : public QObject
{
    Q_OBJECT

public:
    static constexpr int MSG_ENTRIES = 32;
    static constexpr int ALL_MESSAGES = -1;
    using Callback = std::function<void(QWidget *window, QEvent *event, bool before)>;
    using ErrorSink = std::function<void(const QString &routine, const QString &message)>;

    explicit MessageInterception(ErrorSink errors, QObject *parent = nullptr);
    ~MessageInterception() override;

    bool sc_Subclass(QWidget *window, Callback callback);
    bool sc_UnSubclass(QWidget *window);
    // zAddMsg / zDelMsg: codes of the before-list (`before`) or the after-list.
    bool addMessage(QWidget *window, int code, bool before);
    bool deleteMessage(QWidget *window, int code, bool before);
    // The list as kept, emptied places included (as 0).
    QList<int> messages(QWidget *window, bool before) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Record
    {
        QPointer<QWidget> window;
        Callback callback;
        QList<int> before;
        QList<int> after;
        bool stopped = false;
    };
    Record *zMap_hWnd(QWidget *window) const;
    static bool wants(const QList<int> &codes, int code);

    ErrorSink m_errors;
    std::optional<QHash<QWidget *, Record *>> m_table; // made by the first interception
};

// A soft drop shadow for a frameless window: four thin translucent windows around it that
// let clicks through, never take the focus and follow the window. Where the display
// cannot show translucent windows (no compositing manager on X11, Wayland, a screen of
// fewer than 16 bits), Shadow() returns false and the window has no shadow.
class Cls_aShadow final : public QObject
{
    Q_OBJECT

public:
    enum Strip
    {
        Right,
        Bottom,
        Left,
        Top,
        StripCount
    };

    explicit Cls_aShadow(QObject *parent = nullptr);
    ~Cls_aShadow() override;

    // A negative colour names a system colour (the high bit set, the low bits its index).
    quint32 Color() const { return m_colour; }
    void setColor(qint64 colour);
    int Depth() const { return m_depth; }
    void setDepth(int depth);
    int Transparency() const { return m_transparency; }
    void setTransparency(int transparency);

    // Attaches the shadow to `window`; one window per object.
    bool Shadow(QWidget *window);

    // The strip's place for an owner at `owner` (screen coordinates) and depth D.
    static QRect stripGeometry(Strip strip, const QRect &owner, int depth);
    // The strip's picture: the colour at each pixel's opacity, premultiplied.
    static QImage stripPicture(Strip strip, int width, int height, int depth, quint32 colour);

    // Where errors go: the error log (the event-log form always goes to standard error).
    static void setErrorLog(std::function<void(const QString &)> write);
    static void ReportShadowError(const QString &routine, const QString &message);

    // Tests: the display's support decided by the caller, and what the strips did.
    static void setSupportOverride(std::optional<bool> supported);
    int renderCount(Strip strip) const { return m_renders[strip]; }
    QWidget *strip(Strip strip) const;
    bool stripsShown() const { return m_shown; }

private:
    void CheckSupport();
    void CreateStrips();
    void DestroyStrips();
    void RenderStrip(Strip strip);
    void RedrawStrips();
    void PlaceStrips(bool showing);
    void ShowStrips(bool show, bool force);
    void handleOwnerEvent(QWidget *window, QEvent *event);

    bool m_supported = false;
    QPointer<QWidget> m_owner;
    std::array<QPointer<QWidget>, StripCount> m_strips{};
    std::array<int, StripCount> m_renders{};
    bool m_shown = false;
    QRect m_placement;
    int m_renderedWidth = 0;
    int m_renderedHeight = 0;
    quint32 m_colour = 0;
    int m_depth = 7;
    int m_transparency = 140;
    MessageInterception *m_interception;
};

// The program's windows: a shadow object kept by `window` for its life, Depth 8, black,
// Transparency 50 when the display supports it. Returns the object.
Cls_aShadow *attachShadow(QWidget *window);

} // namespace lyrobin
