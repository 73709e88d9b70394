#pragma once

#include <QPointer>
#include <QWidget>

#include "startup/Host.h"
#include "startup/MainForm.h"
#include "ui/frmError.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace skyloom {

class LabelButton;

// The main window: renders the controls of its MainForm and reports the
// user's actions to it; implements Host with real widgets.
class frmSkyloomLiveClient : public QWidget, public Host {
    Q_OBJECT

public:
    explicit frmSkyloomLiveClient(QWidget* parent = nullptr);
    ~frmSkyloomLiveClient() override;

    MainForm& form() { return form_; }

    // Placement and the start-up sequence.
    MainForm::LoadResult Load();

    // Host
    void showMessage(const QString& title, const QString& text) override;
    bool askYesNo(const QString& title, const QString& text) override;
    std::optional<QString> prompt(const QString& title, const QString& text,
                                  const QString& defaultAnswer) override;
    void beep() override;
    void setStatus(const QString& text) override;
    void setStatusColour(StatusColour colour) override;
    void setCaption(const QString& caption) override;
    void setBusyCursor(bool busy) override;
    void addErrorLog(const QString& line) override;
    bool runReconnectDialog() override;
    void minimizeWindow() override;

    // The error log window, loaded on first use (nullptr while not loaded).
    frmError* errorLog() const { return errorLog_; }
    frmError& loadErrorLog();

    // Controls, named as the program names them (tests reach them here).
    QFrame* Frame2 = nullptr;
    QLabel* imgConnect = nullptr;
    LabelButton* lblConnect = nullptr;
    LabelButton* lblSpeedAdjuster = nullptr;
    LabelButton* lblViewCounter = nullptr;
    LabelButton* lblViewTrans = nullptr;
    LabelButton* lblExit = nullptr;
    QGroupBox* Frame1 = nullptr;
    QRadioButton* optserver[3] = {nullptr, nullptr, nullptr};
    QLineEdit* txtServer = nullptr;
    QCheckBox* chkAutoConnectServer = nullptr;
    QCheckBox* chkSystemTray = nullptr;
    QLabel* lblStatus = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFrame2();
    void buildFrame1();
    void buildStatusLine();
    void refreshControls();

    MainForm form_;
    QButtonGroup* serverOptions_ = nullptr;
    bool busyCursor_ = false;
    QPointer<frmError> errorLog_;
};

}  // namespace skyloom
