#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;

namespace skyloom {

// Counts down ten seconds before a new login; Cancel ends the retrying.
class frmReconnect : public QDialog {
    Q_OBJECT

  public:
    explicit frmReconnect(QWidget* parent = nullptr);

    // Shows the dialog modally; true when the user cancelled.
    [[nodiscard]] bool runCountdown();

    // The width the title bar needs to show the whole title.
    [[nodiscard]] int titleWidth() const;

  private:
    // Controls, named as the program names them (each its object name too).
    QLabel* Label1 = nullptr;  // "Retry To Connect In Seconds"
    QLabel* lblSecond = nullptr;
    QPushButton* cmdCancel = nullptr;
    QTimer* Timer1 = nullptr;  // the one-second countdown tick

    void widenForTitle();
    void Timer1_Timer();
    void cmdCancel_Click();

    bool cancelled_ = false;
};

}  // namespace skyloom
