#pragma once

#include <QString>

class QLabel;

namespace lyrobin {

// Shows `text` in `label` cut to `maxWidth` pixels with "…" when it is wider; the whole
// text is then the label's tooltip. The label is sized to what it shows.
void setElidedText(QLabel *label, const QString &text, int maxWidth);

} // namespace lyrobin
