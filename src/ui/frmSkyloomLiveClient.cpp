#include "ui/frmSkyloomLiveClient.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QShortcut>
#include <iterator>

#include "base/MdGeneral.h"
#include "ui/CenterForm.h"
#include "ui/LabelButton.h"
#include "ui/OwnedHost.h"
#include "ui/ProgramImages.h"
#include "ui/SystemTray.h"
#include "ui/WindowDesign.h"
#include "ui/frmCounter.h"
#include "ui/frmError.h"
#include "ui/frmReconnect.h"
#include "ui/frmSpeed.h"
#include "ui/frmViewTrans.h"

namespace skyloom {

namespace {

const QColor kWindowBackground(192, 192, 255);
const QColor kHoverBackground(255, 255, 192);

}  // namespace

frmSkyloomLiveClient::frmSkyloomLiveClient(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      form_(*this) {
    setObjectName(QStringLiteral("frmSkyloomLiveClient"));
    // The controls keep their design places: the window keeps its size.
    setFixedSize(Twips(5895), Twips(3015));
    SetBackground(this, kWindowBackground);
    // The design's system font (MS Sans Serif 8 pt) has no Linux namesake;
    // Arial (Liberation Sans) keeps the texts within their design widths.
    setFont(QFont(QStringLiteral("Arial"), 8));
    setWindowIcon(WindowIcon());
    buildFrame2();
    buildFrame1();
    buildStatusLine();
    connect(&form_, &MainForm::controlsChanged, this, &frmSkyloomLiveClient::refreshControls);
    refreshControls();

    connect(lblConnect, &LabelButton::clicked, this, [this] { form_.lblConnect_Click(); });
    connect(lblSpeedAdjuster, &LabelButton::clicked, this,
            &frmSkyloomLiveClient::lblSpeedAdjuster_Click);
    connect(lblExit, &LabelButton::clicked, this, &frmSkyloomLiveClient::lblExit_Click);
    connect(lblViewCounter, &LabelButton::clicked, this,
            &frmSkyloomLiveClient::lblViewCounter_Click);
    connect(lblViewTrans, &LabelButton::clicked, this,
            [this] { ShowTransactionViewer(viewer_, this, *this); });

    buildKeys();

    tray_ = new SystemTray(*this);
    connect(tray_, &SystemTray::restoreRequested, this, &frmSkyloomLiveClient::restore);
    connect(tray_, &SystemTray::exitRequested, this, &frmSkyloomLiveClient::mnuSysTrayExit_Click);

    // The program ends only through its exits; a dialog closed while the
    // window sits in the tray must not end it as the last visible window.
    QApplication::setQuitOnLastWindowClosed(false);
    endProgram_ = [] { QCoreApplication::exit(0); };
}

frmSkyloomLiveClient::~frmSkyloomLiveClient() {
    // The log goes before the controls its signals update.
    if (errorLog_) {
        errorLog_->disconnect(this);
        delete errorLog_;
    }
    setBusyCursor(false);
}

void frmSkyloomLiveClient::buildFrame2() {
    Frame2 = new QFrame(this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    Frame2->setFrameStyle(QFrame::NoFrame);
    Frame2->setGeometry(Design(0, 0, 5895, 915));
    SetBackground(Frame2, Qt::white);
    Frame2->setMouseTracking(true);  // hover reset over the panel
    Frame2->installEventFilter(this);

    imgConnect = new QLabel(Frame2);
    imgConnect->setObjectName(QStringLiteral("imgConnect"));
    imgConnect->setGeometry(Twips(120), Twips(-120), 64, 64);
    imgConnect->installEventFilter(this);

    const auto makeButton = [this](const char* name, const QString& text, const QColor& colour,
                                   const QRect& rect) {
        auto* b = new LabelButton(text, colour, Frame2);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(rect);
        b->installEventFilter(this);
        return b;
    };
    lblConnect = makeButton("lblConnect", QStringLiteral("Connect"), QColor(128, 255, 128),
                            Design(1320, 60, 1815, 315));
    lblSpeedAdjuster = makeButton("lblSpeedAdjuster", QString(), QColor(128, 128, 255),
                                  Design(1320, 480, 1815, 315));
    lblViewCounter = makeButton("lblViewCounter", QStringLiteral("View Counter"),
                                QColor(192, 255, 255), Design(3240, 60, 1815, 315));
    lblViewTrans = makeButton("lblViewTrans", QStringLiteral("View Transaction"),
                              QColor(255, 192, 255), Design(3240, 480, 1815, 315));
    lblExit = makeButton("lblExit", QStringLiteral("Exit"), QColor(255, 0, 0),
                         Design(5160, 60, 675, 315));
}

void frmSkyloomLiveClient::buildKeys() {
    lblConnect->setAccessKey(QLatin1Char('C'));  // Connect, Connecting....., Disconnect
    lblSpeedAdjuster->setAccessKey(QLatin1Char('I'));
    lblViewCounter->setAccessKey(QLatin1Char('V'));
    lblViewTrans->setAccessKey(QLatin1Char('T'));
    lblExit->setAccessKey(QLatin1Char('X'));
    // The error log and a poll at once, the panel's and the status line's
    // double clicks.
    auto* errorLog = new QShortcut(QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key_E)), this);
    connect(errorLog, &QShortcut::activated, this, &frmSkyloomLiveClient::Frame2_DblClick);
    auto* pollNow = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(pollNow, &QShortcut::activated, this, [this] { form_.pollNow(); });

    QWidget* const order[] = {lblConnect, lblSpeedAdjuster,     lblViewCounter, lblViewTrans,
                              lblExit,    optserver[0],         optserver[1],   optserver[2],
                              txtServer,  chkAutoConnectServer, chkSystemTray,  newErrors_};
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void frmSkyloomLiveClient::showUnseenErrors(int count) {
    newErrors_->setText(count == 1 ? QStringLiteral("1 new error")
                                   : QStringLiteral("%1 new errors").arg(count));
    newErrors_->setVisible(count > 0);
    // The taskbar marks the window until the user comes to it.
    if (count > 0) QApplication::alert(this, 0);
}

void frmSkyloomLiveClient::buildFrame1() {
    Frame1 = new QGroupBox(QStringLiteral("Setting"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(Design(0, 900, 5895, 1335));
    SetBackground(Frame1, kWindowBackground);

    serverOptions_ = new QButtonGroup(this);
    const char* const texts[] = {"Use Server &1", "Use Server &2", "Use &User Defined"};
    const QRect rects[] = {Design(120, 240, 1335, 255), Design(2880, 240, 1335, 255),
                           Design(120, 550, 1695, 255)};
    for (int i = 0; i < 3; ++i) {
        optserver[i] = new QRadioButton(QString::fromLatin1(texts[i]), Frame1);
        optserver[i]->setObjectName(QStringLiteral("optserver%1").arg(i));
        optserver[i]->setGeometry(rects[i]);
        serverOptions_->addButton(optserver[i], i);
    }
    connect(serverOptions_, &QButtonGroup::idClicked, this,
            [this](int id) { form_.setOptserver(id); });

    txtServer = new QLineEdit(Frame1);
    txtServer->setObjectName(QStringLiteral("txtServer"));
    txtServer->setGeometry(Design(1800, 550, 2655, 285));
    connect(txtServer, &QLineEdit::textEdited, this,
            [this](const QString& text) { form_.setTxtServer(text); });

    chkAutoConnectServer = new QCheckBox(QStringLiteral("&Auto Connect To Server"), Frame1);
    chkAutoConnectServer->setObjectName(QStringLiteral("chkAutoConnectServer"));
    chkAutoConnectServer->setGeometry(Design(120, 960, 2175, 255));
    connect(chkAutoConnectServer, &QCheckBox::clicked, this,
            [this](bool ticked) { form_.setChkAutoConnectServer(ticked); });

    chkSystemTray = new QCheckBox(QStringLiteral("&Minimize To System Tray"), Frame1);
    chkSystemTray->setObjectName(QStringLiteral("chkSystemTray"));
    chkSystemTray->setGeometry(Design(2880, 960, 2175, 255));
    connect(chkSystemTray, &QCheckBox::clicked, this,
            [this](bool ticked) { form_.setChkSystemTray(ticked); });

    // Entries of the error log not seen yet; a click (or Alt+E) opens it.
    newErrors_ = new LabelButton(QString(), kWindowBackground, Frame1);
    newErrors_->setObjectName(QStringLiteral("newErrors"));
    newErrors_->setGeometry(Design(4560, 550, 1215, 285));
    newErrors_->setFont(QFont(QStringLiteral("Arial"), 8, QFont::Bold));
    QPalette red = newErrors_->palette();
    red.setColor(QPalette::WindowText, QColor(192, 0, 0));
    newErrors_->setPalette(red);
    newErrors_->setAccessKey(QLatin1Char('E'), false);
    newErrors_->hide();
    connect(newErrors_, &LabelButton::clicked, this, &frmSkyloomLiveClient::Frame2_DblClick);
}

void frmSkyloomLiveClient::buildStatusLine() {
    lblStatus = new QLabel(QStringLiteral("Status"), this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setGeometry(Design(0, 2220, 5895, 795));
    lblStatus->setTextFormat(Qt::PlainText);  // server texts are never markup
    lblStatus->setAlignment(Qt::AlignCenter);
    lblStatus->setWordWrap(true);
    lblStatus->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblStatus->setFont(QFont(QStringLiteral("Arial"), 9));
    SetBackground(lblStatus, Qt::black);
    setStatusColour(StatusColour::Green);
    lblStatus->setMouseTracking(true);  // Shift over the line shows the settings path
    lblStatus->installEventFilter(this);
}

bool frmSkyloomLiveClient::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblStatus) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            form_.pollNow();
            return true;
        }
        if (event->type() == QEvent::MouseMove)
            form_.lblStatus_MouseMove(static_cast<QMouseEvent*>(event)->modifiers());
    } else if (watched == imgConnect) {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            form_.imgConnect_MouseDown(mouse->button(), mouse->modifiers());
            return true;
        }
    } else if (watched == Frame2) {
        if (frame2Event(event)) return true;
    } else if (auto* button = qobject_cast<LabelButton*>(watched);
               button && button->parentWidget() == Frame2) {
        if (labelButtonEvent(button, event)) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Mouse events of the children the panel does not claim reach it too
// (propagated), so it checks what lies under the pointer.
bool frmSkyloomLiveClient::frame2Event(QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        resetLabelButtons();
    } else if (event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!Frame2->childAt(mouse->position().toPoint())) {
            Frame2_DblClick();
            return true;
        }
    }
    return false;
}

bool frmSkyloomLiveClient::labelButtonEvent(LabelButton* button, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
            button->setBackground(kHoverBackground);
            event->accept();  // not on to the panel, which would reset it
            return true;
        case QEvent::MouseButtonDblClick:
            // The second press of a double click is no new click.
            swallowRelease_ = true;
            event->accept();
            return true;
        case QEvent::MouseButtonRelease:
            if (!swallowRelease_) return false;
            swallowRelease_ = false;
            event->accept();
            return true;
        default:
            return false;
    }
}

void frmSkyloomLiveClient::resetLabelButtons() {
    for (LabelButton* b : {lblConnect, lblSpeedAdjuster, lblViewCounter, lblViewTrans, lblExit})
        b->setBackground(b->normalBackground());
}

void frmSkyloomLiveClient::refreshControls() {
    const QSignalBlocker blockText(txtServer);
    if (txtServer->text() != form_.txtServer()) txtServer->setText(form_.txtServer());

    // An exclusive group cannot show "no option selected"; lift it meanwhile.
    serverOptions_->setExclusive(false);
    for (int i = 0; i < 3; ++i) {
        const QSignalBlocker block(optserver[i]);
        optserver[i]->setChecked(form_.optserver() == i);
    }
    serverOptions_->setExclusive(true);

    {
        const QSignalBlocker block(chkAutoConnectServer);
        chkAutoConnectServer->setChecked(form_.chkAutoConnectServer());
    }
    {
        const QSignalBlocker block(chkSystemTray);
        chkSystemTray->setChecked(form_.chkSystemTray());
    }
    lblConnect->setText(form_.lblConnect());
    lblSpeedAdjuster->setText(form_.lblSpeedAdjuster());
    if (imgConnect->property("key").toString() != form_.imgConnect()) {
        imgConnect->setPixmap(IndicatorFrame(form_.imgConnect()));
        imgConnect->setProperty("key", form_.imgConnect());
        imgConnect->repaint();
    }
}

MainForm::LoadResult frmSkyloomLiveClient::load() {
    CenterForm(*this);
    return form_.load();
}

void frmSkyloomLiveClient::showMessage(const QString& title, const QString& text) {
    ShowMessageBox(this, title, text);
}

bool frmSkyloomLiveClient::askYesNo(const QString& title, const QString& text) {
    return AskYesNoBox(this, title, text);
}

std::optional<QString> frmSkyloomLiveClient::prompt(const QString& title, const QString& text,
                                                    const QString& defaultAnswer) {
    return PromptBox(this, title, text, defaultAnswer);
}

void frmSkyloomLiveClient::showSetupNotice(const QStringList& lines) {
    if (lines.isEmpty()) {
        if (setupNotice_) setupNotice_->close();
        return;
    }
    if (!setupNotice_) {
        setupNotice_ = new QMessageBox(QMessageBox::Information, QStringLiteral("SkyloomLive"),
                                       QString(), QMessageBox::Ok, this);
        setupNotice_->setAttribute(Qt::WA_DeleteOnClose);
        setupNotice_->setWindowModality(Qt::NonModal);
        setupNotice_->setTextFormat(Qt::PlainText);
    }
    setupNotice_->setText(QStringLiteral("Before the first login, the set-up still needs:\n\n- ") +
                          lines.join(QStringLiteral("\n- ")));
    setupNotice_->show();
}

QWidget* frmSkyloomLiveClient::setupNotice() const {
    return setupNotice_.data();
}

void frmSkyloomLiveClient::beep() {
    QApplication::beep();
}

void frmSkyloomLiveClient::setStatus(const QString& text) {
    // A server's error text shows here: one line, its control characters visible.
    lblStatus->setText(OneLine(text));
    lblStatus->repaint();
}

void frmSkyloomLiveClient::setStatusColour(StatusColour colour) {
    QPalette p = lblStatus->palette();
    p.setColor(QPalette::WindowText,
               colour == StatusColour::Green ? QColor(0, 255, 0) : QColor(255, 0, 0));
    lblStatus->setPalette(p);
}

void frmSkyloomLiveClient::setCaption(const QString& caption) {
    setWindowTitle(OneLine(caption));
    // In the tray the icon's tip is the window's title: the newest tick.
    tray_->setTip(windowTitle());
}

frmError& frmSkyloomLiveClient::loadErrorLog() {
    if (!errorLog_) {
        errorLog_ = new frmError(this);
        connect(errorLog_, &frmError::unloadRequested, errorLog_, &QObject::deleteLater);
        connect(errorLog_, &frmError::unseenChanged, this, &frmSkyloomLiveClient::showUnseenErrors);
        // Unloaded, its entries are gone: none is waiting to be seen.
        connect(errorLog_, &QObject::destroyed, this, [this] { showUnseenErrors(0); });
    }
    return *errorLog_;
}

void frmSkyloomLiveClient::addErrorLog(const QString& line) {
    RunHandler(*this, [&] { loadErrorLog().AddError(line); });
}

bool frmSkyloomLiveClient::runReconnectDialog() {
    frmReconnect dialog(this);
    return dialog.runCountdown();
}

void frmSkyloomLiveClient::minimizeWindow() {
    // A window already in the tray stays there.
    if (inTray()) return;
    showMinimized();
}

void frmSkyloomLiveClient::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
    // Without a tray the window stays an ordinary minimised window: hidden,
    // there would be no way back to it.
    if (!form_.chkSystemTray() || !tray_->isAvailable()) return;
    // Hidden once the minimise has been handled, so that the window system
    // does not see a window vanish in the middle of its state change.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMinimized()) GoSystemTray();
        },
        Qt::QueuedConnection);
}

void frmSkyloomLiveClient::closeEvent(QCloseEvent* event) {
    tray_->deleteIcon();
    event->accept();
    endProgram();
}

void frmSkyloomLiveClient::GoSystemTray() {
    if (!tray_->isAvailable()) return;
    tray_->addIcon(windowIcon(), windowTitle());
    // Hiding the window also takes its taskbar button away.
    hide();
}

void frmSkyloomLiveClient::restore() {
    tray_->deleteIcon();
    // Minimised and then hidden, the window is told "normal" by the window
    // system when it is withdrawn, but its native hints still ask to be
    // mapped minimised: shown so, it would go straight back into the tray.
    // A state change while it is still unmapped rewrites those hints.
    if (isHidden() && !isMinimized()) setWindowState(Qt::WindowMaximized);
    showNormal();
    raise();
    activateWindow();
}

bool frmSkyloomLiveClient::inTray() const {
    return tray_->hasIcon() && isHidden();
}

void frmSkyloomLiveClient::endProgram() {
    if (endProgram_) endProgram_();
}

void frmSkyloomLiveClient::lblSpeedAdjuster_Click() {
    RunHandler(*this, [&] {
        frmSpeed dialog(*this, this);
        dialog.exec();
        // Also after Close: the stored mode is applied again.
        form_.applyStoredSpeedMode();
    });
}

void frmSkyloomLiveClient::lblViewCounter_Click() {
    RunHandler(*this, [&] {
        // No request or reply may touch the main database while the chart
        // list is edited; the new charts are built right after.
        form_.stopPolling();
        ShowCounterEditor(this, *this);
        form_.DoCompress(false);
        form_.startPolling();
    });
}

void frmSkyloomLiveClient::lblExit_Click() {
    RunHandler(*this, [&] {
        form_.cancelTransferForExit();
        endProgram();
    });
}

void frmSkyloomLiveClient::mnuSysTrayExit_Click() {
    // Tray events while the question is open do nothing: the tray keeps
    // itself busy while this handler runs.
    RunHandler(*this, [&] {
        const bool yes = askYesNo(QStringLiteral("SkyloomLive"),
                                  QStringLiteral("Are You Sure To Exit From SkyloomLive?"));
        if (!yes) return;
        if (form_.transfer().stillExecuting()) form_.transfer().cancel();
        tray_->deleteIcon();
        setWindowState(windowState() & ~Qt::WindowMinimized);
        close();  // the close handler ends the program
    });
}

void frmSkyloomLiveClient::Frame2_DblClick() {
    loadErrorLog().Open();
}

void frmSkyloomLiveClient::setBusyCursor(bool busy) {
    // One override at most, so the cursor stack stays balanced on every path.
    if (busy == busyCursor_) return;
    busyCursor_ = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

}  // namespace skyloom
