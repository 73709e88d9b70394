/*
 * Prepares a program folder whose settings name a PostgreSQL server, writes ticks into counter
 * files and starts the mirror on them. MirroredRows and FileRows then give both sides as sorted
 * text in one format, so a test can compare them directly.
 */
#include "support/MirrorFolder.h"

#include <gtest/gtest.h>

#include "base/DateLib.h"
#include "base/Globals.h"
#include "base/UserSettings.h"
#include "base/mdIni.h"
#include "mirror/MirrorSettings.h"
#include "store/DataFiles.h"
#include "support/TickRows.h"

namespace skyloom::test {

MirrorFolder::MirrorFolder(const PostgresServer& server) {
    // The folder member is built before this body runs, and its constructor resets the globals, so
    // the path set here stays in force.
    gsClientIniPath = folder.clientIni();
    EXPECT_TRUE(WriteIni(gsClientIniPath, "Mirror", "Url", server.url()));
    SaveUserSetting(MirrorPasswordApplication(), "Mirror", "Password", PostgresServer::kPassword);
}

QString MirrorFolder::makeTickDatabase(const QString& code) {
    const QString path = TickDatabasePath(code);
    CopyTemplate(TickTemplatePath(), path);
    return path;
}

void MirrorFolder::storeTicks(const QString& code, const QString& day, int firstSecond, int n) {
    const DateTime start = ParseStored(day + " 09:00:00");
    TickAppender appender(code);
    for (int i = 0; i < n; ++i) {
        // With firstSecond 10 and n 4 the ticks fall on seconds 10, 10, 10 and 11 with numbers 1,
        // 2, 3 and 1.
        const int s = firstSecond + i / 3;  // three ticks a second, numbered 1..3
        Tick t;
        t.dateTime = start.addSeconds(s);
        t.no = i % 3 + 1;
        // Prices move in quarters, which a float holds exactly: firstSecond 10 and i 5 give 100 +
        // 15 / 4 = 103.75.
        t.price = 100.0f + static_cast<float>((firstSecond + i) % 97) / 4.0f;
        t.volume = (firstSecond + i) % 13 + 1;
        t.type = (i % 2) ? "B" : "S";
        t.openInt = i;
        appender.append(t);
    }
    appender.commit();
}

std::unique_ptr<TickMirror> MirrorFolder::startMirror() {
    const std::optional<MirrorSettings> settings = ReadMirrorSettings();
    EXPECT_TRUE(settings.has_value());
    // EXPECT_TRUE lets the test run on, so default settings stand in when none were read;
    // dereferencing the empty optional would be undefined.
    auto mirror = std::make_unique<TickMirror>(host, settings.value_or(MirrorSettings{}));
    mirror->start();
    return mirror;
}

QStringList MirroredRows(const PostgresServer& server, const QString& code) {
    QStringList rows;
    for (const QStringList& r : server.query(
             "SET extra_float_digits = 3; SELECT to_char(date_time, 'YYYY-MM-DD HH24:MI:SS'), "
             "no, price, volume, type, open_int FROM tick WHERE counter = '" +
             code + "'")) {
        QStringList row = r;
        // PostgreSQL writes the shortest text that reads back as the same
        // value; TickRows writes 17 digits.
        if (row[2] != "NULL") row[2] = QString::number(row[2].toDouble(), 'g', 17);
        rows << row.join('|');
    }
    rows.sort();
    return rows;
}

QStringList FileRows(const QString& code) {
    QStringList rows = TickRows(TickDatabasePath(code));
    rows.sort();
    // Only the file's side drops repeated rows; a row stored twice in PostgreSQL still shows up as
    // a difference.
    rows.removeDuplicates();
    return rows;
}

}  // namespace skyloom::test
