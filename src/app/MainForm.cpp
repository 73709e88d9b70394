/*
 * Keeps the state behind the window's controls and joins timers, transfer, connection, polling,
 * compression and reply handling in one object. Timeouts and transfer state changes enter through
 * the slots connected in the constructor and pass on to the connection or polling member. A setter
 * given a new value stores it, emits controlsChanged and, for controls with a setting, runs the
 * handler that writes it to the ini file. The mirror starts only after the start-up sequence, and
 * not while another copy holds the lock.
 */
#include "app/MainForm.h"

#include <QSaveFile>

#include "app/OperatorActions.h"
#include "app/StartupSequence.h"
#include "base/ClientSettings.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/mdIni.h"
#include "connection/SpeedModes.h"
#include "mirror/MirrorSettings.h"
#include "store/DataFiles.h"
#include "store/KeptFiles.h"
#include "store/Maintenance.h"

namespace skyloom {

namespace {
const QString kSetting = QStringLiteral("Setting");
}

// Members are built in the order of their declaration, so connection_ to responses_ receive the
// form before its timers and Inet1 exist; their constructors must not use those. The lambdas read
// the form's state when called, not now.
MainForm::MainForm(Host& host, QObject* parent)
    : QObject(parent),
      host_(host),
      connection_(*this),
      polling_(*this),
      compression_(host, [this] { return anotherCopyRunning_; }),
      responses_(host, {[this] { LoginOK(); },
                        [this](const QString& answer) { connection_.loginRefused(answer); },
                        [this](const QString& order, const QString& stamp) {
                            return DoMaintenance(host_, order, stamp);
                        }}) {
    tmDownload.setInterval(1000);
    tmConnect.setInterval(200);
    catchUpTimer_.setSingleShot(true);
    // Qt's default coarse timer may be off by about 5 percent of the interval.
    catchUpTimer_.setTimerType(Qt::PreciseTimer);
    connect(&tmDownload, &QTimer::timeout, this, &MainForm::tmDownload_Timer);
    connect(&tmConnect, &QTimer::timeout, this, &MainForm::tmConnect_Timer);
    connect(&catchUpTimer_, &QTimer::timeout, this, &MainForm::onCatchUpTimer);
    connect(&Inet1, &InternetTransfer::stateChanged, this, &MainForm::Inet1_StateChanged);
}

MainForm::~MainForm() {
    // The mirror's thread first: a read of it would keep a file's log.
    mirror_.reset();
    // Every file checkpointed and closed: nothing left beside them.
    StopKeepingFiles();
}

MainForm::LoadResult MainForm::load() {
    const LoadResult result = RunStartupSequence(*this);
    // Set only after the sequence, so a lock taken during it does not start the mirror early; the
    // next line does that.
    loaded_ = true;
    if (result == LoadResult::Continue) startMirror();
    return result;
}

void MainForm::startMirror() {
    if (mirror_ || anotherCopyRunning_) return;
    std::optional<MirrorSettings> settings = ReadMirrorSettings();
    if (!settings) return;
    if (!settings->problem.isEmpty()) {
        host_.addErrorLog(QStringLiteral("[Mirror]") + settings->problem);
        return;
    }
    mirror_ = std::make_unique<TickMirror>(host_, std::move(*settings));
    mirror_->start();
}

void MainForm::setTxtServer(const QString& text) {
    if (text == txtServer_) return;
    txtServer_ = text;
    emit controlsChanged();
    txtServer_Change();
}

void MainForm::setOptserver(int index) {
    // Checked before the comparison, so -1, the initial value, is refused rather than taken as
    // unchanged.
    if (index < 0 || index > 2)
        throw AppError(ErrNo::InvalidArgument,
                       QStringLiteral("Invalid procedure call or argument"));
    if (index == optserver_) return;
    optserver_ = index;
    emit controlsChanged();
    optserver_Click(index);
}

void MainForm::setChkSystemTray(bool ticked) {
    if (ticked == chkSystemTray_) return;
    chkSystemTray_ = ticked;
    emit controlsChanged();
    chkSystemTray_Click();
}

void MainForm::setChkAutoConnectServer(bool ticked) {
    if (ticked == chkAutoConnectServer_) return;
    chkAutoConnectServer_ = ticked;
    emit controlsChanged();
    chkAutoConnectServer_Click();
}

void MainForm::setLblConnect(const QString& text) {
    if (text == lblConnect_) return;
    lblConnect_ = text;
    emit controlsChanged();
}

void MainForm::setImgConnect(const QString& key) {
    if (key == imgConnect_) return;
    imgConnect_ = key;
    emit controlsChanged();
}

void MainForm::SaveSrc(const QByteArray& reply) {
    RunHandler(host_, [&] {
        const QString dumpUser = ClientSetting(QStringLiteral("DumpUserID"), QString());
        const QString dumpPrefix = ClientSetting(QStringLiteral("DumpUserPrefix"), QString());
        // The prefix is compared with exactly the first three characters: for user "abcd" the
        // prefix "abc" matches, "ab" and "abcd" do not. The emptiness tests keep an unset setting
        // from matching an empty user id.
        const bool matches = (!dumpUser.isEmpty() && gsUserID == dumpUser) ||
                             (!dumpPrefix.isEmpty() && gsUserID.left(3) == dumpPrefix);
        if (!matches) return;
        // QSaveFile writes to a temporary file and replaces 0.src on commit, so a failed write
        // leaves the previous dump whole.
        QSaveFile file(AppPath() + QStringLiteral("0.src"));
        if (!file.open(QIODevice::WriteOnly) || file.write(reply) < 0 ||
            file.write("\r\n", 2) < 0 || !file.commit())
            throw AppError(ErrNo::PathAccess,
                           QStringLiteral("Path/File access error: ") + file.errorString());
    });
}

void MainForm::txtServer_Change() {
    RunHandler(host_, [&] {
        // A refused write is not shown (WriteIni never throws); the box keeps the text.
        (void)WriteIni(gsClientIniPath, kSetting, QStringLiteral("ServerUserDefine"), txtServer_);
    });
}

// The setting counts from 1: index 0 is stored as "1", index 2 as "3".
void MainForm::optserver_Click(int index) {
    // A refused write only makes WriteIni return false; nothing is shown.
    (void)WriteIni(gsClientIniPath, kSetting, QStringLiteral("UseServer"),
                   QString::number(index + 1));
}

void MainForm::chkAutoConnectServer_Click() {
    // As above: a refused write is not shown.
    (void)WriteIni(gsClientIniPath, kSetting, QStringLiteral("AutoConnect"),
                   chkAutoConnectServer_ ? QStringLiteral("1") : QStringLiteral("0"));
}

void MainForm::chkSystemTray_Click() {
    RunHandler(host_, [&] {
        // As above: a refused write is not shown.
        (void)WriteIni(gsClientIniPath, kSetting, QStringLiteral("SystemTray"),
                       chkSystemTray_ ? QStringLiteral("1") : QStringLiteral("0"));
    });
}

void MainForm::SetSpeedMode(int mode) {
    QString label = QStringLiteral("Interval = ");
    // An unknown mode shows the bare "Interval = ".
    if (const auto m = SpeedModeFor(mode)) {
        giPollTicks = m->pollTicks;
        label += QString::fromLatin1(m->label);
    }
    if (label != lblSpeedAdjuster_) {
        lblSpeedAdjuster_ = label;
        emit controlsChanged();
    }
}

void MainForm::lblStatus_MouseMove(Qt::KeyboardModifiers modifiers) {
    if (ShiftAlone(modifiers))
        host_.setStatus(QStringLiteral("gsSkyloomLiveIniPath=") + gsSkyloomLiveIniPath);
}

void MainForm::applyStoredSpeedMode() {
    giSpeedMode = TextToInt16(ClientSetting(QStringLiteral("SpeedMode"), QStringLiteral("10")));
    SetSpeedMode(giSpeedMode);
}

void MainForm::imgConnect_MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    ConnectPictureMouseDown(host_, button, modifiers,
                            [this](bool rebuild) { DoCompress(rebuild); });
}

void MainForm::cancelTransferForExit() {
    if (!Inet1.stillExecuting()) return;
    Inet1.cancel();
    Wait(288);
    if (Inet1.stillExecuting()) Inet1.cancel();
}

bool MainForm::takeInstanceLock() {
    auto lock = std::make_unique<QLockFile>(InstanceLockPath());
    lock->setStaleLockTime(0);  // stale only when its owner process is gone
    // Zero means one attempt without waiting, so a polling tick is not held up.
    if (lock->tryLock(0)) {
        // QLockFile unlocks when destroyed, so the member keeps the lock for as long as the form
        // lives.
        instanceLock_ = std::move(lock);
        anotherCopyRunning_ = false;
        // Covers a copy that began while another held the lock: its load() could not start the
        // mirror, so the first successful try afterwards does.
        if (loaded_) startMirror();
        return true;
    }
    // Only a lock held by a live process means another copy; a folder we
    // cannot write to is not one.
    anotherCopyRunning_ = lock->error() == QLockFile::LockFailedError;
    // True does not prove that the lock is held: after a permission error the program goes on
    // without one.
    return !anotherCopyRunning_;
}

}  // namespace skyloom
