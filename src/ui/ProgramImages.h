#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace skyloom {

// The program's own pictures, drawn rather than shipped as files.
[[nodiscard]] QIcon WindowIcon();            // 32 x 32, also the tray icon
QPixmap IndicatorFrame(const QString& key);  // "Orvik0".."Orvik7", 64 x 64

}  // namespace skyloom
