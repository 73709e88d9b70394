#include "support/Installation.h"

#include <QFileInfo>

#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "support/ProgramFolder.h"

namespace skyloom::test {

void WriteSkyloomSide(const QString& folder, const QString& configHome) {
    const QString f = folder.endsWith('/') ? folder : folder + "/";
    ProgramFolder::writeFile(f + "SkyloomLive.Ini", "[Last]\r\n");
    ProgramFolder::writeFile(f + "Skyloom.ini", "[User]\r\nUID=demo\r\nPID=demo\r\n");
    ProgramFolder::copyBuiltFile("stckinfo.skd", f + "Data/stckinfo.skd");
    ProgramFolder::writeFile(configHome + "/Quenmar/Quenmar.ini",
                             "[StartUp]\r\nLocationMap=s3cret\r\n");
    ProgramFolder::writeFile(f + "users.txt", "demo:s3cret\n");
}

void WriteClientSettings(const QString& folder, const QString& server, const QString& data,
                         const QByteArray& extraLines) {
    const QString f = folder.endsWith('/') ? folder : folder + "/";
    ProgramFolder::writeFile(f + "SkyloomLiveClient.ini",
                             "[Setting]\r\nUseServer=3\r\nServerUserDefine=" + server.toUtf8() +
                                 "\r\nSkyloomDataPath=" + data.toUtf8() +
                                 "\r\nAutoConnect=1\r\nSpeedMode=10\r\n" + extraLines);
}

Installation::Installation() {
    folder_ = program_.folder() + "/";
    data_ = folder_ + "Data/";
    WriteSkyloomSide(folder_, program_.environment().value("XDG_CONFIG_HOME"));
}

QString Installation::root() const {
    return QFileInfo(program_.folder()).absolutePath();
}

void Installation::writeClientSettings(const QString& server, bool fastProcessing,
                                       const QByteArray& extraLines) const {
    WriteClientSettings(folder_, server, data_,
                        QByteArray("FastProcessing=") + (fastProcessing ? "1" : "0") +
                            "\r\nDatabasePassword=Kestrelwood\r\n" + extraLines);
}

void Installation::useInThisProcess() const {
    SetProgramFolder(program_.folder());
    gsDataPath = data_;
    gbFastProcessing = true;
}

}  // namespace skyloom::test
