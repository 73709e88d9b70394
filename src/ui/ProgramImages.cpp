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
    // The picture stands 8 pixels above the panel's top edge (its design
    // place), so everything is drawn in the 56 rows below: the globe and the
    // dot's orbit are centred there, the dot clear of both edges in every frame.
    const QPointF centre(32, 36);
    constexpr double kOrbit = 21;
    constexpr double kDot = 5;
    DrawGlobe(p, QRectF(centre.x() - 16, centre.y() - 16, 32, 32));
    // A signal dot travelling round the globe, one eighth of a turn per frame.
    const auto onOrbit = [&](double angle) {
        return centre + QPointF(kOrbit * std::cos(angle), kOrbit * std::sin(angle));
    };
    const double angle = frame * M_PI / 4.0 - M_PI / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 200, 0));
    p.drawEllipse(onOrbit(angle), kDot, kDot);
    p.setBrush(QColor(0, 200, 0, 90));
    p.drawEllipse(onOrbit(angle - M_PI / 4.0), kDot - 1.5, kDot - 1.5);
    return pm;
}

}  // namespace skyloom
