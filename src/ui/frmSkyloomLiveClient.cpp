#include "ui/frmSkyloomLiveClient.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>

#include "startup/MdGeneral.h"
#include "ui/CenterForm.h"
#include "ui/frmError.h"
#include "ui/frmReconnect.h"
#include "ui/LabelButton.h"
#include "ui/ProgramImages.h"

namespace skyloom {

namespace {

const QColor kWindowBackground(192, 192, 255);

void SetBackground(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// Design rectangle in twips to pixels.
QRect Design(int left, int top, int width, int height) {
    return QRect(Twips(left), Twips(top), Twips(width), Twips(height));
}

}  // namespace

frmSkyloomLiveClient::frmSkyloomLiveClient(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      form_(*this) {
    setObjectName(QStringLiteral("frmSkyloomLiveClient"));
    resize(Twips(5895), Twips(3015));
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
}

frmSkyloomLiveClient::~frmSkyloomLiveClient() { setBusyCursor(false); }

void frmSkyloomLiveClient::buildFrame2() {
    Frame2 = new QFrame(this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    Frame2->setFrameStyle(QFrame::NoFrame);
    Frame2->setGeometry(Design(0, 0, 5895, 915));
    SetBackground(Frame2, Qt::white);

    imgConnect = new QLabel(Frame2);
    imgConnect->setObjectName(QStringLiteral("imgConnect"));
    imgConnect->setGeometry(Twips(120), Twips(-120), 64, 64);

    const auto makeButton = [this](const char* name, const QString& text, const QColor& colour,
                                   const QRect& rect) {
        auto* b = new LabelButton(text, colour, Frame2);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(rect);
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

void frmSkyloomLiveClient::buildFrame1() {
    Frame1 = new QGroupBox(QStringLiteral("Setting"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(Design(0, 900, 5895, 1335));
    SetBackground(Frame1, kWindowBackground);

    serverOptions_ = new QButtonGroup(this);
    const char* const texts[] = {"Use Server 1", "Use Server 2", "Use User Defined"};
    const QRect rects[] = {Design(120, 240, 1335, 255), Design(2880, 240, 1335, 255),
                           Design(120, 550, 1695, 255)};
    for (int i = 0; i < 3; ++i) {
        optserver[i] = new QRadioButton(QString::fromLatin1(texts[i]), Frame1);
        optserver[i]->setObjectName(QStringLiteral("optserver%1").arg(i));
        optserver[i]->setGeometry(rects[i]);
        serverOptions_->addButton(optserver[i], i);
    }
    connect(serverOptions_, &QButtonGroup::idClicked, this, [this](int id) {
        form_.setOptserver(id);
    });

    txtServer = new QLineEdit(Frame1);
    txtServer->setObjectName(QStringLiteral("txtServer"));
    txtServer->setGeometry(Design(1800, 550, 2655, 285));
    connect(txtServer, &QLineEdit::textEdited, this,
            [this](const QString& text) { form_.setTxtServer(text); });

    chkAutoConnectServer = new QCheckBox(QStringLiteral("Auto Connect To Server"), Frame1);
    chkAutoConnectServer->setObjectName(QStringLiteral("chkAutoConnectServer"));
    chkAutoConnectServer->setGeometry(Design(120, 960, 2175, 255));
    connect(chkAutoConnectServer, &QCheckBox::clicked, this,
            [this](bool ticked) { form_.setChkAutoConnectServer(ticked); });

    chkSystemTray = new QCheckBox(QStringLiteral("Minimize To System Tray"), Frame1);
    chkSystemTray->setObjectName(QStringLiteral("chkSystemTray"));
    chkSystemTray->setGeometry(Design(2880, 960, 2175, 255));
    connect(chkSystemTray, &QCheckBox::clicked, this,
            [this](bool ticked) { form_.setChkSystemTray(ticked); });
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
    lblStatus->installEventFilter(this);
}

bool frmSkyloomLiveClient::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblStatus && event->type() == QEvent::MouseButtonDblClick) {
        form_.PollNow();
        return true;
    }
    return QWidget::eventFilter(watched, event);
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

MainForm::LoadResult frmSkyloomLiveClient::Load() {
    CenterForm(*this);
    return form_.Load();
}

void frmSkyloomLiveClient::showMessage(const QString& title, const QString& text) {
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(QMessageBox::Information, title, shown, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool frmSkyloomLiveClient::askYesNo(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> frmSkyloomLiveClient::prompt(const QString& title, const QString& text,
                                                    const QString& defaultAnswer) {
    bool ok = false;
    const QString answer =
        QInputDialog::getText(this, title, text, QLineEdit::Normal, defaultAnswer, &ok);
    if (!ok) return std::nullopt;
    return answer;
}

void frmSkyloomLiveClient::beep() { QApplication::beep(); }

void frmSkyloomLiveClient::setStatus(const QString& text) {
    lblStatus->setText(text);
    lblStatus->repaint();
}

void frmSkyloomLiveClient::setStatusColour(StatusColour colour) {
    QPalette p = lblStatus->palette();
    p.setColor(QPalette::WindowText,
               colour == StatusColour::Green ? QColor(0, 255, 0) : QColor(255, 0, 0));
    lblStatus->setPalette(p);
}

void frmSkyloomLiveClient::setCaption(const QString& caption) { setWindowTitle(caption); }

frmError& frmSkyloomLiveClient::loadErrorLog() {
    if (!errorLog_) {
        errorLog_ = new frmError(this);
        connect(errorLog_, &frmError::unloadRequested, errorLog_, &QObject::deleteLater);
    }
    return *errorLog_;
}

void frmSkyloomLiveClient::addErrorLog(const QString& line) {
    try {
        loadErrorLog().AddError(line);
    } catch (...) {
        ShowErrorBox(*this, AppError::fromCurrentException());
    }
}

bool frmSkyloomLiveClient::runReconnectDialog() {
    frmReconnect dialog(this);
    return dialog.runCountdown();
}

void frmSkyloomLiveClient::minimizeWindow() { showMinimized(); }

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
