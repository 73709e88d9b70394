#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <optional>
#include <vector>

#include "commands/CommandSettings.h"
#include "connection/Readiness.h"
#include "mirror/MirrorStatus.h"

namespace skyloom {

// A tick or a bar as the reports name it: its DateTime (stored form) and No.
struct StampedRow {
    QString dateTime;
    qint64 no = 0;
};

// One followed counter (a row of Feed) and its tick database.
struct CounterHealth {
    QString code;
    QString path;  // empty when the code names no file
    bool exists = false;
    qint64 sizeBytes = 0;  // the database file itself, without its write-ahead log
    std::optional<StampedRow> newestTick;
    qint64 ticksToday = 0;  // ticks dated on the computer's current date
    QString problem;        // why it could not be read
};

// One chart (a row of StockInfo) and its file.
struct ChartHealth {
    ChartEntry chart;
    bool exists = false;
    qint64 sizeBytes = 0;
    qint64 bars = 0;
    std::optional<StampedRow> newestBar;
    // Ticks of its counter after the newest bar (all ticks for a chart
    // without bars): they are not converted yet.
    qint64 ticksBehind = 0;
    [[nodiscard]] bool behind() const { return ticksBehind > 0; }
    QString problem;
};

struct HealthReport {
    QString programFolder;
    QString dataFolder;
    QString runStampFile;  // SkyloomLive.Ini in Skyloom's folder
    // Maintenance.LastDateTime; none when the table has no row.
    std::optional<QString> lastMaintenance;
    // Section Last, key DownloadNow: the 14 digits and, when they read as a
    // date-time, its stored form.
    QString downloadNow;
    std::optional<QString> lastCompressionRun;
    std::vector<CounterHealth> counters;
    std::vector<ChartHealth> charts;
    // The PostgreSQL mirror's lag per counter; none when it is off.
    std::optional<MirrorReport> mirror;
    QString problem;  // the main database could not be read
    // What the login still lacks (the pieces of the set-up, in order).
    std::vector<ReadinessItem> readiness;

    // True when something that exists could not be read.
    [[nodiscard]] bool hasProblems() const;
};

// Reads everything the report shows, once the settings are loaded. Only
// reads: every database is opened read-only.
[[nodiscard]] HealthReport CollectHealthReport();

// The report as lines of text, and as a JSON document with the same values.
[[nodiscard]] QString HealthReportText(const HealthReport& report);
QByteArray HealthReportJson(const HealthReport& report);

// SkyloomLive --status [--json]: 0, or 1 when a file could not be read.
[[nodiscard]] int RunStatus(bool json, std::FILE* out = stdout);

}  // namespace skyloom
