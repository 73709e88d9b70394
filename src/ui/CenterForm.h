#pragma once

#include "ui/WindowDesign.h"

class QWidget;

namespace skyloom {

// Places the window in the middle of its screen. Never reports.
void CenterForm(QWidget& window);

}  // namespace skyloom
