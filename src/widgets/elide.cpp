/*
 * Fits a label's text to a pixel width and sets a tooltip only when the text was cut; widths below
 * 1 count as 1.
 */
#include "widgets/elide.h"

#include <QFontMetrics>
#include <QLabel>

namespace lyrobin {

void setElidedText(QLabel *label, const QString &text, int maxWidth)
{
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, std::max(1, maxWidth));
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
    label->adjustSize();
}

} // namespace lyrobin
