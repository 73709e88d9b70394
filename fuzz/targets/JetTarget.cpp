/*
 * Feeds each input, read as UTF-8 text, first to TranslateJetSql() alone and then to RunConfined()
 * on one tick database that stays open for the whole process. A refused or failed statement is an
 * accepted outcome; what matters is the state it leaves. TickFile records that state at start and
 * check() compares it after each input, while JetInput() compares the file names. Rows may change
 * freely and carry over to later inputs, so refillWhenLarge() ends the run by bounding their
 * number.
 */
#include <sqlite3.h>

#include <QString>

#include "base/AppError.h"
#include "store/ConfinedStatement.h"
#include "store/DataFiles.h"
#include "store/JetDialect.h"
#include "store/mdDb.h"
#include "targets/FuzzTargets.h"
#include "targets/Scratch.h"

namespace skyloom::fuzz {

namespace {

constexpr qint64 kMaxRows = 5000;

// A tick database with a few rows, open for the whole run as the
// maintenance service holds one while it runs an order.
class TickFile {
  public:
    // Scratch::instance() has to come first: it creates the folders and files and sets the globals
    // for the program's paths. The baselines are read after open() and before a fuzzed statement
    // has run.
    TickFile() {
        Scratch::instance();
        open();
        schema_ = schema();
        // A limit of -1 only asks for the current value, and so does -1 for the defensive setting
        // below, which lands in the int passed last.
        attached_ = sqlite3_limit(db_.handle(), SQLITE_LIMIT_ATTACHED, -1);
        sqlite3_db_config(db_.handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive_);
    }

    Connection& db() { return db_; }

    // 5000 rows are left alone; 5001 are deleted and replaced by the 40 of fill().
    void refillWhenLarge() {
        Statement q = db_.prepare(QStringLiteral("SELECT COUNT(*) FROM Counter"));
        if (q.next() && q.value(0).toLongLong() <= kMaxRows) return;
        // Lets go of the count query before the table it reads is emptied.
        q = Statement();
        db_.execute(QStringLiteral("DELETE FROM Counter"));
        fill();
    }

    QString schema() const {
        // The inner ORDER BY gives a stable text to compare. Automatic indexes have a NULL sql,
        // and without ifnull() their whole entry would be NULL and group_concat() would skip it.
        Statement q = db_.prepare(QStringLiteral(
            "SELECT group_concat(type || ' ' || name || ' ' || ifnull(sql, ''), ';') FROM "
            "(SELECT * FROM sqlite_master ORDER BY name)"));
        return q.next() ? q.value(0).toString() : QString();
    }

    // The statement left the file and the connection as the program needs them.
    void check(const QString& jet) const {
        const std::string shown = '"' + jet.toStdString() + '"';
        sqlite3* h = db_.handle();
        if (!sqlite3_get_autocommit(h)) Fail("a transaction stayed open after " + shown);
        if (sqlite3_limit(h, SQLITE_LIMIT_ATTACHED, -1) != attached_)
            Fail("the attach limit was not restored after " + shown);
        int defensive = -1;
        sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
        if (defensive != defensive_) Fail("defensive mode was not restored after " + shown);
        if (schema() != schema_) Fail("the schema changed after " + shown);
        // The program's own statements (a PRAGMA among them) run again.
        Statement q = db_.prepare(QStringLiteral("PRAGMA user_version"));
        if (!q.next()) Fail("the program's PRAGMA gave no row after " + shown);
    }

  private:
    void open() {
        db_ = Connection::open(ConnectionStringFor(TickDatabasePath(QStringLiteral("FKLI1"))),
                               FileKind::TickOrChart);
        fill();
    }
    // Row 13, for example, is "2008-03-21 14:00:13" with No 1, Price 1006.5, Volume 23, Type "B"
    // and OpenInt 13. One transaction spares a commit for each of the 40 rows.
    void fill() {
        db_.execute(QStringLiteral("BEGIN"));
        for (int i = 0; i < 40; ++i)
            db_.execute(QStringLiteral("INSERT INTO Counter (DateTime, No, Price, Volume, Type, "
                                       "OpenInt) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
                        {QStringLiteral("2008-03-%1 %2:00:%3")
                             .arg(20 + i / 10)
                             .arg(9 + i % 8, 2, 10, QLatin1Char('0'))
                             .arg(i % 60, 2, 10, QLatin1Char('0')),
                         i % 3, 1000.0 + i * 0.5, 10 + i, i % 2 ? "B" : "S", i});
        db_.execute(QStringLiteral("COMMIT"));
    }

    Connection db_;
    QString schema_;
    int attached_ = 0;
    int defensive_ = 0;
};

}  // namespace

int JetInput(const std::uint8_t* data, std::size_t size) {
    static TickFile file;
    // Listed once, after the database is open and before the first statement runs.
    static const QStringList names = Scratch::instance().names();
    const QString jet = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    try {
        (void)TranslateJetSql(jet);
    } catch (const AppError& e) {
        if (e.number() != ErrNo::TypeMismatch && e.number() != ErrNo::StatementRejected)
            Fail("the translator failed with " + std::to_string(e.number()));
    }
    try {
        RunConfined(file.db(), jet);
    } catch (const AppError&) {
        // Refused or failed: both are fine, as long as nothing escaped.
    }
    file.check(jet);
    if (Scratch::instance().names() != names) Fail("a statement made or removed a file");
    file.refillWhenLarge();
    return 0;
}

}  // namespace skyloom::fuzz
