/*
 * Marks a thumbnail by painting straight into the caller's pixmap, so the shading lies under the
 * badge and both become part of the picture.
 */
#include "camrescue/viewer/qt/ThumbnailBadge.h"

#include <QPainter>

namespace camrescue {

void PaintDamagedBadge(QPixmap& thumbnail, double decoded) {
    QPainter p(&thumbnail);
    // The default -1, as well as 0 and 1, gives no shading. At 0.5 a thumbnail 120 high is shaded
    // from row 60 down.
    if (decoded > 0 && decoded < 1) {
        const int top = static_cast<int>(thumbnail.height() * decoded);
        const QRect below(0, top, thumbnail.width(), thumbnail.height() - top);
        p.fillRect(below, QColor(120, 0, 0, 110));
        p.fillRect(below, QBrush(QColor(255, 255, 255, 70), Qt::BDiagPattern));
        p.setPen(QPen(QColor(200, 30, 30), 2));
        p.drawLine(0, top, thumbnail.width(), top);
    }
    p.setRenderHint(QPainter::Antialiasing);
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
