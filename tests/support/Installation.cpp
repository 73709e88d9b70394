/*
 * Sets up an installed program folder that doubles as Skyloom's own folder, writes client settings
 * into it and can point this process's globals at it.
 */
#include "support/Installation.h"

#include <QFileInfo>

#include "base/Globals.h"
#include "base/MdGeneral.h"

namespace skyloom::test {

Installation::Installation() {
    folder_ = program_.folder() + "/";
    data_ = folder_ + "Data/";
    // The config home comes from the child's environment, so the demo password lands in the
    // per-user store under the XDG_CONFIG_HOME that the program is started with.
    SkyloomSide::demo().writeIn(folder_, program_.environment().value("XDG_CONFIG_HOME"));
}

QString Installation::root() const {
    return QFileInfo(program_.folder()).absolutePath();
}

ClientSettings Installation::clientSettings(const QString& server) const {
    return ClientSettings::polling(server, data_).databasePassword();
}

void Installation::writeClientSettings(const QString& server) const {
    writeClientSettings(clientSettings(server));
}

void Installation::writeClientSettings(const ClientSettings& settings) const {
    settings.writeIn(folder_);
}

void Installation::useInThisProcess() const {
    SetProgramFolder(program_.folder());
    gsDataPath = data_;
    fastProcessingEnabled = true;
}

}  // namespace skyloom::test
