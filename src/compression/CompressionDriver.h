#pragma once

#include <QSet>
#include <QString>

namespace skyloom {

class MainForm;

// Brings every chart of table StockInfo up to date, stamps the run for
// Skyloom before and after, and shows the newest converted tick time in the
// window title.
class CompressionDriver {
public:
    explicit CompressionDriver(MainForm& form) : form_(form) {}

    // A call while a run is in progress returns at once (not queued), and so
    // does one while another copy holds the program folder's lock.
    // rebuild: each chart is emptied just before its own build.
    void DoCompress(bool rebuild);

private:
    // Each chart file is checked once a run of the program, before its
    // first build: damage anywhere in it, which building at its end may
    // never meet, is mended then.
    void checkOnce(const QString& chartPath);

    MainForm& form_;
    QSet<QString> checked_;
};

}  // namespace skyloom
