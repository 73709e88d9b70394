#pragma once

#include <QHash>
#include <QString>

#include "store/FileStamp.h"

namespace skyloom {

class MainForm;

// Brings every chart of table StockInfo up to date, stamps the run for
// Skyloom before and after, and shows the newest converted tick time in the
// window title. A chart whose tick database and chart file are as they were
// when it was last brought up to date is passed over: its builder would find
// nothing new and write nothing.
class CompressionDriver {
public:
    explicit CompressionDriver(MainForm& form) : form_(form) {}

    // A call while a run is in progress returns at once (not queued).
    // rebuild: each chart is emptied just before its own build.
    void DoCompress(bool rebuild);

private:
    // The two files as they were when a chart was last brought up to date:
    // its tick database just before the build, its chart file just after.
    struct UpToDate {
        FileStamp ticks, chart;
    };
    // By chart file and tick database (two rows may name one chart file).
    QHash<QString, UpToDate> upToDate_;

    MainForm& form_;
};

}  // namespace skyloom
