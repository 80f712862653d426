/*
 * Turns a picture into a tag cover. Anything wider or higher than MaxTagCoverSide is scaled down,
 * keeping its aspect ratio. A picture with alpha is drawn onto white, and the result is encoded as
 * JPEG at quality 90. A null picture or a failed encode gives an empty CoverPicture.
 */
#include "download/coverpicture.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace lyrobin {

CoverPicture coverForTags(const QImage &picture)
{
    if (picture.isNull())
        return {};
    QImage scaled = picture;
    // A 1600×1200 picture becomes 800×600, while an 800×400 one keeps its size.
    if (scaled.width() > MaxTagCoverSide || scaled.height() > MaxTagCoverSide)
        scaled =
            scaled.scaled(MaxTagCoverSide, MaxTagCoverSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // JPEG has no transparency: put it over white rather than black.
    if (scaled.hasAlphaChannel()) {
        QImage opaque(scaled.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, scaled);
        painter.end();
        scaled = opaque;
    } else {
        scaled = scaled.convertToFormat(QImage::Format_RGB32);
    }
    CoverPicture cover;
    QBuffer buffer(&cover.jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!scaled.save(&buffer, "JPEG", 90))
        return {};
    cover.width = scaled.width();
    cover.height = scaled.height();
    cover.depth = 24;
    return cover;
}

} // namespace lyrobin
