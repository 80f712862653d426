/*
 * Runs three independent animations, each on its own timer: a call to 移动, SizeSmly or ColorSmly
 * records the target and starts that timer, and each timeout steps the values, writes them to the
 * widget or emits the colour, then stops the timer and emits the completion signal on arrival.
 * Move and size share the Animation and Axis stepping through tick and differ only in reading and
 * writing position or size. The widget is held by a QPointer, so one deleted mid-animation ends
 * that animation without a signal.
 */
#include "widgets/motioncontrol.h"

#include "widgets/twips.h"

#include <algorithm>
#include <cmath>
#include <QTimer>

namespace lyrobin {

namespace {

// Each timer belongs to this object and stays idle until a call sets its interval and starts it.
QTimer *stoppedTimer(QObject *parent)
{
    auto *timer = new QTimer(parent);
    timer->stop();
    return timer;
}

} // namespace

MotionControl::MotionControl(QObject *parent)
    : QObject(parent), m_moveTimer(stoppedTimer(this)), m_sizeTimer(stoppedTimer(this)),
      m_colourTimer(stoppedTimer(this))
{
    connect(m_moveTimer, &QTimer::timeout, this, &MotionControl::moveTick);
    connect(m_sizeTimer, &QTimer::timeout, this, &MotionControl::sizeTick);
    connect(m_colourTimer, &QTimer::timeout, this, &MotionControl::colourTick);
}

MotionControl::~MotionControl() = default;

// Twips are re-read from the widget only when its pixels differ from those last written, so the
// fraction between pixels survives ordinary ticks.
void MotionControl::Axis::sync(int currentPixels)
{
    if (currentPixels != pixels) {
        twips = double(currentPixels) * TwipsPerPixel;
        pixels = currentPixels;
    }
}

void MotionControl::Axis::step()
{
    // A tenth of the gap per tick: going from 0 towards 1000 twips gives 100, 190, 271, ... until
    // the gap is within JumpTwips, when it snaps to exactly 1000.
    if (std::abs(twips - target) > JumpTwips)
        twips -= (twips - target) / 10;
    else
        twips = target;
    pixels = int(std::lround(twips / TwipsPerPixel));
}

void MotionControl::移动(QWidget *control, int x, int y, int intervalMs)
{
    // A rejected interval returns before anything changes, so a running animation keeps going.
    if (!validInterval(intervalMs))
        return;
    m_moveTimer->setInterval(intervalMs);
    // For the same widget the current floating-point values are kept and only the targets change,
    // so a new target mid-glide continues smoothly; a different or deleted widget starts from
    // where it now stands.
    if (m_move.control != control) {
        // A new widget: its values are read afresh at the first tick.
        m_move.first = Axis{double(control->x()) * TwipsPerPixel, control->x(), x};
        m_move.second = Axis{double(control->y()) * TwipsPerPixel, control->y(), y};
    }
    m_move.control = control;
    m_move.first.target = x;
    m_move.second.target = y;
    // Restarting the timer puts the next tick a full interval away.
    m_moveTimer->start();
}

void MotionControl::SizeSmly(QWidget *control, int width, int height, int intervalMs)
{
    if (!validInterval(intervalMs))
        return;
    m_sizeTimer->setInterval(intervalMs);
    if (m_size.control != control) {
        m_size.first = Axis{double(control->width()) * TwipsPerPixel, control->width(), width};
        m_size.second = Axis{double(control->height()) * TwipsPerPixel, control->height(), height};
    }
    m_size.control = control;
    m_size.first.target = width;
    m_size.second.target = height;
    m_sizeTimer->start();
}

void MotionControl::ColorSmly(quint32 start, quint32 target, int step, int intervalMs)
{
    if (!validInterval(intervalMs))
        return;
    m_colourTimer->setInterval(intervalMs);
    // A new call replaces the colour, target and step outright; the start colour itself is not
    // emitted, only the first tick's result.
    m_colour = start;
    m_colourTarget = target;
    m_colourStep = step;
    m_colourTimer->start();
}

bool MotionControl::isMoving() const
{
    return m_moveTimer->isActive();
}

bool MotionControl::isSizing() const
{
    return m_sizeTimer->isActive();
}

bool MotionControl::isColouring() const
{
    return m_colourTimer->isActive();
}

bool MotionControl::tick(Animation &animation, bool size)
{
    QWidget *control = animation.control;
    if (!control)
        return true; // the widget is gone: nothing left to animate
    // Sync comes before step, so a change someone else made since the last tick becomes the new
    // starting point.
    animation.first.sync(size ? control->width() : control->x());
    animation.first.step();
    animation.second.sync(size ? control->height() : control->y());
    animation.second.step();
    if (size)
        control->resize(animation.first.pixels, animation.second.pixels);
    else
        control->move(animation.first.pixels, animation.second.pixels);
    // Exact equality is reached because step assigns the target once the gap is within JumpTwips.
    return animation.first.arrived() && animation.second.arrived();
}

void MotionControl::moveTick()
{
    if (!tick(m_move, false))
        return;
    // Checked again because the widget may be gone, in which case the timer stops without a
    // signal.
    if (m_move.control)
        emit MoveSmlyComplete(m_move.control);
    m_moveTimer->stop();
}

void MotionControl::sizeTick()
{
    if (!tick(m_size, true))
        return;
    if (m_size.control)
        emit SizeSmlyComplete(m_size.control);
    m_sizeTimer->stop();
}

void MotionControl::colourTick()
{
    const auto component = [](quint32 colour, int shift) {
        return int((colour >> shift) & 0xff);
    };
    quint32 next = 0;
    bool arrived = true;
    // Red, green and blue in turn; the top byte of m_colour is not carried into next, so after a
    // tick it is zero.
    for (int shift : {0, 8, 16}) {
        int value = component(m_colour, shift);
        const int target = component(m_colourTarget, shift);
        // Moves by m_colourStep without passing the target: 250 going towards 10 with a step of
        // 100 becomes 150, 50, then 10.
        if (value < target)
            value = std::min(value + m_colourStep, target);
        else if (value > target)
            value = std::max(value - m_colourStep, target);
        value = std::clamp(value, 0, 255); // a negative step moves away: stay a colour
        arrived = arrived && value == target;
        next |= quint32(value) << shift;
    }
    m_colour = next;
    // Emitted on every tick, the last one included, before ColorSmlyComplete.
    emit ColorSmlyIng(m_colour);
    if (arrived) {
        m_colourTimer->stop();
        emit ColorSmlyComplete();
    }
}

} // namespace lyrobin
