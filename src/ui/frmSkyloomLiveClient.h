#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/MainForm.h"
#include "base/Host.h"
#include "ui/OwnedHost.h"
#include "ui/frmError.h"
#include "ui/frmViewTrans.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace skyloom {

class LabelButton;
class SystemTray;

// The main window: renders the controls of its MainForm and reports the
// user's actions to it; implements Host with real widgets.
class frmSkyloomLiveClient : public QWidget, public WidgetHost {
    Q_OBJECT

  public:
    explicit frmSkyloomLiveClient(QWidget* parent = nullptr);
    ~frmSkyloomLiveClient() override;

    [[nodiscard]] MainForm& form() { return form_; }

    // Placement and the start-up sequence.
    [[nodiscard]] MainForm::LoadResult load();

    // Host
    void showMessage(const QString& title, const QString& text) override;
    [[nodiscard]] bool askYesNo(const QString& title, const QString& text) override;
    std::optional<QString> prompt(const QString& title, const QString& text,
                                  const QString& defaultAnswer) override;
    void beep() override;
    void setStatus(const QString& text) override;
    void setStatusColour(StatusColour colour) override;
    void setCaption(const QString& caption) override;
    void setBusyCursor(bool busy) override;
    void addErrorLog(const QString& line) override;
    [[nodiscard]] bool runReconnectDialog() override;
    void minimizeWindow() override;
    void showSetupNotice(const QStringList& lines) override;
    // The set-up notice while it is shown (tests).
    [[nodiscard]] QWidget* setupNotice() const;

    // The error log window, loaded on first use (nullptr while not loaded).
    [[nodiscard]] frmError* errorLog() const { return errorLog_; }
    frmError& loadErrorLog();
    // The transaction viewer while it is open (nullptr otherwise).
    [[nodiscard]] frmViewTrans* viewer() const { return viewer_; }

    // Hides the window into the tray icon.
    void GoSystemTray();
    // Back from the tray: icon removed, window normal and shown.
    void restore();
    // In the tray: icon present, window hidden.
    [[nodiscard]] bool inTray() const;
    SystemTray& tray() { return *tray_; }

    // How the program ends; the default leaves the event loop with status 0.
    void setEndProgram(std::function<void()> endProgram) { endProgram_ = std::move(endProgram); }

    // User actions, as the widgets and the tray run them.
    void lblSpeedAdjuster_Click();
    // Counter-editor sequence: polling stopped, the editor modal, then the charts built.
    void lblViewCounter_Click();
    void lblExit_Click();
    void mnuSysTrayExit_Click();
    void Frame2_DblClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Controls, named as the program names them (each its object name too,
    // "optserver0".."optserver2" for the options: tests find them by it).
    QFrame* Frame2 = nullptr;  // the white band: connection picture and actions
    QLabel* imgConnect = nullptr;
    LabelButton* lblConnect = nullptr;
    LabelButton* lblSpeedAdjuster = nullptr;
    LabelButton* lblViewCounter = nullptr;
    LabelButton* lblViewTrans = nullptr;
    LabelButton* lblExit = nullptr;
    QGroupBox* Frame1 = nullptr;  // "Setting": server choice and start-up options
    QRadioButton* optserver[3] = {nullptr, nullptr, nullptr};
    QLineEdit* txtServer = nullptr;
    QCheckBox* chkAutoConnectServer = nullptr;
    QCheckBox* chkSystemTray = nullptr;
    QLabel* lblStatus = nullptr;
    LabelButton* newErrors_ = nullptr;  // "3 new errors" while the log has unseen entries

    void buildFrame2();
    void buildFrame1();
    void buildStatusLine();
    void buildKeys();
    void showUnseenErrors(int count);
    void refreshControls();
    [[nodiscard]] bool frame2Event(QEvent* event);
    bool labelButtonEvent(LabelButton* button, QEvent* event);
    void resetLabelButtons();
    void endProgram();

    MainForm form_;
    QButtonGroup* serverOptions_ = nullptr;
    bool busyCursor_ = false;
    QPointer<frmError> errorLog_;
    QPointer<QMessageBox> setupNotice_;  // non-modal; one at a time
    QPointer<frmViewTrans> viewer_;      // while the transaction viewer is open
    SystemTray* tray_ = nullptr;
    std::function<void()> endProgram_;
    // The release that ends a double click on a label-button is not a
    // second click.
    bool swallowRelease_ = false;
};

}  // namespace skyloom
