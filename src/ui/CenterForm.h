#pragma once

class QWidget;

namespace skyloom {

// Places the window in the middle of its screen. Never reports.
void CenterForm(QWidget& window);

// Design positions are in twips; 15 twips make one pixel.
constexpr int Twips(int twips) { return twips / 15; }

}  // namespace skyloom
