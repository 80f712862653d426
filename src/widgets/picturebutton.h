#pragma once

#include <functional>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QWidget>

class QTimer;

namespace lyrobin {

// The program's own button, drawn entirely from a strip of frame pictures.
//
// Four looks (0 normal, 1 hover, 2 pressed, 3 disabled) and, in toggle style, the same
// four again for the selected state. The hover look follows the pointer through a 50 ms
// tracking timer; a caption is drawn centred on the face and one pixel lower and further
// right while pressed. Mouse buttons are numbered 1 left, 2 right, 4 middle; key codes
// are 13 for Enter and 32 for Space. Handlers of MouseDown, MouseUp, KeyDown and KeyUp
// may change the button or key code they are given: the button acts on the changed value.
class PictureButton final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PictureButton)

public:
    enum State
    {
        Normal = 0,
        Hover = 1,
        Pressed = 2,
        Disabled = 3
    };
    enum ButtonStyle
    {
        Push = 0,
        Toggle = 1
    };
    static constexpr int TrackingIntervalMs = 50;
    static constexpr QRgb MaskColour = 0xffff00ff; // see-through in transparent style

    explicit PictureButton(QWidget *parent = nullptr);
    ~PictureButton() override;

    // Frame width for a strip: its width divided by 5 (push) or 10 (toggle), rounded to
    // the nearest pixel with ties to even.
    static int frameWidth(int stripWidth, int style);

    bool Value() const { return m_value; }
    // Only a toggle button can be selected: in push style the value stays false.
    void setValue(bool value);
    int Style() const { return m_style; }
    void setButtonStyle(int style); // Style
    QString Caption() const { return m_caption; }
    void setCaption(const QString &caption);
    bool AutoSize() const { return m_autoSize; }
    void setAutoSize(bool autoSize);
    QImage BackPicture() const { return m_strip; }
    void setBackPicture(const QImage &strip);
    // The same strip drawn at twice the pixels: its frames are shown on screens that scale
    // (a device pixel ratio above 1), so the face stays sharp. The button's size and shape
    // still come from BackPicture.
    void setSharpPicture(const QImage &strip);
    // 1 opaque, 0 transparent (pixels in the mask colour show what lies behind).
    int cBackStyle() const { return m_backStyle; }
    void setBackStyle(int backStyle);
    QColor cForeColor() const { return m_foreColor; }
    void setForeColor(const QColor &colour);
    // The caption font is the widget's font; enabling is the widget's too.

    // Shows `state` when it differs from the state last drawn or when `force` is set.
    void cMouseAction(int state, bool force);

    int lastDrawnState() const { return m_drawnState; }
    // The frame index the face shows now; -1 when there are no frames.
    int shownFrame() const;
    bool focusRectShown() const { return m_focusRect; }
    bool isHovering() const { return m_hover; }
    const QList<QImage> &frames() const { return m_frames; }

    // Replaces the test of whether the pointer is over the button (by default: the
    // widget under the pointer is this one).
    void setPointerProbe(std::function<bool()> probe) { m_pointerProbe = std::move(probe); }
    // One tick of the tracking timer.
    void trackPointer();

signals:
    void Click();
    void MouseDown(int &button, int shift, double x, double y);
    void KeyDown(int &keyCode, int shift);
    void KeyUp(int &keyCode, int shift);
    void KeyPress(int keyAscii);
    void MouseUp(int &button, int shift, double x, double y);
    void MouseMove(int button, int shift, double x, double y);
    void MouseOut();
    void MouseOver();
    void DBClick();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool isPointerOver() const;
    int currentState() const;
    void repaintState();
    void buildFrames();
    void drawFocusRect();
    void invertIfToggle();
    void updateMask();
    QSize frameSize() const;
    // The face of `frame` as it is drawn at the device pixel ratio `ratio`.
    QImage face(int frame, qreal ratio) const;

    QImage m_strip;
    QList<QImage> m_frames;
    QImage m_sharpStrip;
    // The faces drawn on screens that scale, made on first need: from the sharp strip where
    // there is one, and without the mask colour in transparent style.
    mutable QHash<int, QImage> m_scaledFaces;
    bool m_framesReady = false;
    bool m_builtOnShow = false;
    bool m_hover = false;
    bool m_pressed = false;
    bool m_focusRect = false;
    bool m_releaseAfterDoubleClick = false;
    int m_lastButton = 0;
    int m_drawnState = Normal;
    bool m_value = false;
    int m_style = Push;
    int m_backStyle = 1;
    bool m_autoSize = true;
    QString m_caption;
    QColor m_foreColor;
    QTimer *m_tracking = nullptr;
    std::function<bool()> m_pointerProbe;
};

using 按钮控件 = PictureButton;

} // namespace lyrobin
