#pragma once

#include <QDialog>

#include "base/Host.h"
#include "ui/OwnedHost.h"

class QLabel;
class QPushButton;
class QSlider;

namespace skyloom {

// The speed adjuster: chooses the polling speed mode 0 to 10 on a slider.
// Apply stores the mode; Close and the close box store nothing.
class frmSpeed : public QDialog {
    Q_OBJECT

  public:
    // host reports the dialog's failures.
    explicit frmSpeed(Host& host, QWidget* parent = nullptr);

  private:
    // Controls, named as the program names them (each its object name too,
    // "Label1_0".."Label1_10" for the scale's labels).
    QSlider* sldSpeed = nullptr;
    QLabel* Label1[11] = {};   // the slider's eleven scale numbers
    QLabel* Label2 = nullptr;  // "Selected Speed Mode = ", before the mode's name
    QLabel* lblSpeedMode = nullptr;
    QPushButton* cmdApply = nullptr;
    QPushButton* cmdClose = nullptr;

    void Form_Load();
    void sldSpeed_Change(int position);
    void cmdApply_Click();

    OwnedHost host_;  // its boxes over this window
};

}  // namespace skyloom
