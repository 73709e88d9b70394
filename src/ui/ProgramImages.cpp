#include "ui/ProgramImages.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace skyloom {

namespace {

void DrawGlobe(QPainter& p, const QRectF& r) {
    p.setPen(QPen(QColor(0, 64, 160), r.width() / 16));
    p.setBrush(QColor(90, 160, 255));
    p.drawEllipse(r);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(r.width() / 4, 0, -r.width() / 4, 0));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
}

}  // namespace

QIcon WindowIcon() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    DrawGlobe(p, QRectF(3, 3, 26, 26));
    // A small rising chart line across the globe.
    p.setPen(QPen(QColor(255, 200, 0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF line[] = {{5, 24}, {12, 17}, {18, 20}, {27, 8}};
    p.drawPolyline(line, 4);
    return QIcon(pm);
}

QPixmap IndicatorFrame(const QString& key) {
    bool ok = false;
    const int frame = key.startsWith(QStringLiteral("Orvik")) ? key.mid(5).toInt(&ok) : -1;
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    if (!ok || frame < 0 || frame > 7) return pm;
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    DrawGlobe(p, QRectF(14, 14, 36, 36));
    // A signal dot travelling round the globe, one eighth of a turn per frame.
    const double angle = frame * M_PI / 4.0 - M_PI / 2.0;
    const QPointF dot(32 + 25 * std::cos(angle), 32 + 25 * std::sin(angle));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 200, 0));
    p.drawEllipse(dot, 6, 6);
    p.setBrush(QColor(0, 200, 0, 90));
    const double trail = angle - M_PI / 4.0;
    p.drawEllipse(QPointF(32 + 25 * std::cos(trail), 32 + 25 * std::sin(trail)), 4, 4);
    return pm;
}

}  // namespace skyloom
