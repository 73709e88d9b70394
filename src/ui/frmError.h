#pragma once

#include <QHash>
#include <QWidget>

#include "base/ErrorRepeats.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace skyloom {

// The error log: one entry per background failure, newest last, each with
// the time it arrived. Lives only in memory while the window is loaded.
class frmError : public QWidget {
    Q_OBJECT

  public:
    explicit frmError(QWidget* parent = nullptr);

    // Adds an entry; a hidden log is shown (not modal) and brought up, one
    // already shown is neither raised nor activated.
    void AddError(const QString& line);

    // The most entries kept; beyond it the oldest go first.
    static constexpr int kMaxEntries = 1000;

    QListWidget* lstvError = nullptr;
    QPushButton* cmdClose = nullptr;

  signals:
    // The Close button unloads the window: its entries are discarded.
    void unloadRequested();

  protected:
    // The close box only hides the window; the entries stay.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void addEntry(const QString& line);

    // An entry that comes again within a minute updates its first entry's
    // count instead of adding one.
    ErrorRepeats repeats_;
    QHash<QString, QListWidgetItem*> openEntries_;  // line -> its entry, while its minute runs
};

}  // namespace skyloom
