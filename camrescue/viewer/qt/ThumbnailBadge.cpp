/*
 * Marks a thumbnail by painting straight onto the caller's pixmap.
 */
#include "camrescue/viewer/qt/ThumbnailBadge.h"

#include <QPainter>

namespace camrescue {

void PaintDamagedBadge(QPixmap& thumbnail) {
    QPainter p(&thumbnail);
    p.setRenderHint(QPainter::Antialiasing);
    // A quarter of the height, but at least 14 pixels: a height of 120 gives 30, a height of 40
    // gives 14.
    const int d = std::max(14, thumbnail.height() / 4);
    const QRectF circle(thumbnail.width() - d - 4, 4, d, d);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(200, 30, 30));
    p.drawEllipse(circle);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(d * 2 / 3);
    p.setFont(font);
    p.drawText(circle, Qt::AlignCenter, QStringLiteral("!"));
}

}  // namespace camrescue
