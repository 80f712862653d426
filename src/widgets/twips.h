#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace lyrobin {

// Window geometry is laid out in twips; 15 twips make one pixel at 96 dpi.
inline constexpr int TwipsPerPixel = 15;

// Rounded to the nearest pixel (2800 twips give 187 px).
constexpr int twipsToPixels(int twips)
{
    return twips >= 0 ? (twips + TwipsPerPixel / 2) / TwipsPerPixel
                      : -((-twips + TwipsPerPixel / 2) / TwipsPerPixel);
}

inline QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height));
}

} // namespace lyrobin
