/*
 * Builds a small installation in a temporary folder and points the program's globals at it, so
 * that fuzz targets can run real file and database code. The constructor makes the folders, sets
 * the globals, copies the built files and only then calls reset, which fills in the tick databases
 * and charts from the copied templates. Callers run reset again whenever the files should be
 * emptied, and compare two results of names to see whether a file came or went.
 */
#include "targets/Scratch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "store/DataFiles.h"
#include "store/mdDb.h"
#include "targets/FuzzTargets.h"

namespace skyloom::fuzz {

namespace {

const char* const kCounters[] = {"COMPOSITE", "FKLI1", "FKLI2"};
const char* const kCharts[] = {"FKLI15M", "FKLI1100T", "COMPOSITE1M", "FKLI25M"};

// QFile::copy refuses to overwrite, so an old file goes first. The copy also takes over the
// permissions of its source, and a read-only built file would give a database that cannot be
// written; hence the owner's rights are set afterwards.
void CopyBuilt(const QString& name, const QString& destination) {
    QFile::remove(destination);
    if (!QFile::copy(QStringLiteral(SKYLOOM_FUZZ_DATA_DIR "/") + name, destination))
        Fail("cannot copy the built file " + name.toStdString() + " to " +
             destination.toStdString());
    QFile(destination).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString ScratchBase() {
    // Many small synced writes: a memory file system makes them cheap.
    if (QDir(QStringLiteral("/dev/shm")).exists() &&
        QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        return QStringLiteral("/dev/shm/skyloom-fuzz-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/skyloom-fuzz-XXXXXX");
}

// SQLite makes and removes these as connections open and close, so counting them would make names
// differ without any real change.
bool IsSideFile(const QString& name) {
    return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm")) ||
           name.endsWith(QLatin1String("-journal"));
}

}  // namespace

Scratch& Scratch::instance() {
    static Scratch scratch;
    return scratch;
}

Scratch::Scratch() : dir_(std::make_unique<QTemporaryDir>(ScratchBase())) {
    if (!dir_->isValid()) Fail("cannot make the scratch folder");
    QDir().mkpath(programFolder());
    QDir().mkpath(dataFolder());
    // The globals are reset before the folders are set, so that the reset cannot undo them.
    ResetGlobals();
    SetProgramFolder(programFolder());
    gsDataPath = dataFolder();
    fastProcessingEnabled = true;
    for (const char* name : {"Template1R.skr", "Template2R.skr", "SkyloomLive.skd"})
        CopyBuilt(QString::fromLatin1(name), programFolder() + QLatin1Char('/') + name);
    // Comes last because it needs the paths, the templates and the main database in place.
    reset();
}

QString Scratch::root() const {
    return dir_->path();
}

QString Scratch::programFolder() const {
    return root() + QStringLiteral("/program");
}

QString Scratch::dataFolder() const {
    return root() + QStringLiteral("/data/");
}

// Files under other names are left alone, and neither the templates nor the main database is
// copied afresh; of the main database only the Maintenance table is emptied.
void Scratch::reset() {
    for (const char* code : kCounters)
        CopyTemplate(TickTemplatePath(), TickDatabasePath(QString::fromLatin1(code)));
    for (const char* chart : kCharts)
        CopyTemplate(ChartTemplatePath(), dataFolder() + QString::fromLatin1(chart) + ".skd");
    Connection::open(ConnectionStringFor(MainDatabasePath()))
        .execute(QStringLiteral("DELETE FROM Maintenance"));
}

QStringList Scratch::names() const {
    QStringList all;
    for (const QString& folder : {root(), programFolder(), dataFolder()}) {
        const QStringList entries = QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        // The data folder already ends in "/", so its entries carry a double one. That does no
        // harm as long as the results are only compared with each other.
        for (const QString& name : entries)
            if (!IsSideFile(name)) all << QDir(folder).relativeFilePath(name).prepend(folder + '/');
    }
    return all;
}

}  // namespace skyloom::fuzz
