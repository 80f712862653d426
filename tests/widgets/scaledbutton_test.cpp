// Picture buttons on a screen that scales by LYROBIN_TEST_SCALE: drawn from the sharp strip
// where there is one, and never with the mask colour showing at their edges.
#include "widgets/picturebutton.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QPainter>
#include <QTest>

namespace lyrobin {
namespace {

// Before the application starts: the offscreen screen scales by this much.
const bool Scaled = qputenv("QT_SCALE_FACTOR", LYROBIN_TEST_SCALE);

// Five frames of a rounded face in `face` on the mask colour, `scale` pixels per point.
QImage roundedStrip(const QColor &face, int scale)
{
    const QSize frame(40 * scale, 12 * scale);
    QImage strip(frame.width() * 5, frame.height(), QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    QPainter painter(&strip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(face);
    for (int i = 0; i < 5; ++i)
        painter.drawRoundedRect(QRect(i * frame.width() + 2 * scale, scale, 36 * scale, 10 * scale),
                                4 * scale, 4 * scale);
    return strip;
}

bool looksMagenta(QRgb pixel)
{
    return qRed(pixel) > 150 && qBlue(pixel) > 150 && qGreen(pixel) < 110;
}

TEST(ScaledPictureButton, SharpFacesAndNoMaskColourAtTheEdges)
{
    ASSERT_TRUE(Scaled);
    ASSERT_EQ(qApp->devicePixelRatio(), QByteArray(LYROBIN_TEST_SCALE).toDouble());
    QWidget back;
    back.setAutoFillBackground(true);
    QPalette white = back.palette();
    white.setColor(QPalette::Window, Qt::white);
    back.setPalette(white);
    back.resize(140, 40);
    // Both as the window's batch buttons are: transparent, stretched to their own size.
    PictureButton plain(&back);
    PictureButton sharp(&back);
    for (PictureButton *button : {&plain, &sharp}) {
        button->setBackStyle(0);
        button->setAutoSize(false);
        button->setBackPicture(roundedStrip(Qt::blue, 1));
    }
    sharp.setSharpPicture(roundedStrip(Qt::red, 2));
    plain.setGeometry(5, 5, 57, 17);
    sharp.setGeometry(70, 5, 40, 12);
    back.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&back));

    const QImage shot = back.grab().toImage();
    ASSERT_GT(shot.width(), back.width()); // device pixels
    int magenta = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            magenta += looksMagenta(shot.pixel(x, y)) ? 1 : 0;
    }
    EXPECT_EQ(magenta, 0);
    const qreal ratio = shot.devicePixelRatio();
    const auto at = [&](const PictureButton &button) {
        const QPoint centre = button.geometry().center();
        return QColor(shot.pixel(int(centre.x() * ratio), int(centre.y() * ratio)));
    };
    EXPECT_EQ(at(plain), QColor(Qt::blue));
    EXPECT_EQ(at(sharp), QColor(Qt::red)); // the sharp strip's face
}

} // namespace
} // namespace lyrobin
