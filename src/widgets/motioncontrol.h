#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QTimer;

namespace lyrobin {

// Glides a widget to a position, grows it to a size, or steps a colour towards another,
// each on its own timer. Positions and sizes are in twips of the widget's parent; every
// tick covers a tenth of the remaining distance and the last 15 twips (one pixel) are
// jumped, so each animation arrives. Between ticks the values are kept in floating point,
// since a sub-pixel step written back as whole pixels would never get anywhere; a widget
// moved by someone else meanwhile continues from where it now stands.
//
// Colours are 24-bit values with red in the low byte and blue in the high byte.
class MotionControl final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MotionControl)

public:
    static constexpr int JumpTwips = 15;

    explicit MotionControl(QObject *parent = nullptr);
    ~MotionControl() override;

    // Each call replaces the running animation of its kind; intervals outside 1..1000 ms
    // are ignored and leave everything as it was.
    void 移动(QWidget *control, int x, int y, int intervalMs);
    void SizeSmly(QWidget *control, int width, int height, int intervalMs);
    void ColorSmly(quint32 start, quint32 target, int step, int intervalMs);

    bool isMoving() const;
    bool isSizing() const;
    bool isColouring() const;

    // One tick of each timer (the timers call these).
    void moveTick();
    void sizeTick();
    void colourTick();

signals:
    void MoveSmlyComplete(QWidget *control);
    void SizeSmlyComplete(QWidget *control);
    void ColorSmlyIng(quint32 colour);
    void ColorSmlyComplete();

private:
    // One animated value: the floating-point twips last written and the whole pixels
    // they became, to notice a change made by someone else.
    struct Axis
    {
        double twips = 0;
        int pixels = 0;
        int target = 0;

        void sync(int currentPixels);
        void step();
        bool arrived() const { return twips == target; }
    };
    struct Animation
    {
        QPointer<QWidget> control;
        Axis first, second;
    };
    static bool validInterval(int intervalMs) { return intervalMs >= 1 && intervalMs <= 1000; }
    bool tick(Animation &animation, bool size);

    QTimer *m_moveTimer;
    QTimer *m_sizeTimer;
    QTimer *m_colourTimer;
    Animation m_move;
    Animation m_size;
    quint32 m_colour = 0;
    quint32 m_colourTarget = 0;
    int m_colourStep = 0;
};

using 控件移动 = MotionControl;

} // namespace lyrobin
