#pragma once

#include <QHash>
#include <QWidget>

#include "base/ErrorRepeats.h"
#include "ui/WindowDesign.h"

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

    // Adds an entry; a hidden log is shown (not modal), never raised or
    // activated. Entries that arrive while the log is not the active window
    // count as unseen until the user activates or opens it.
    void AddError(const QString& line);
    // Opened by the user: restored, raised and activated.
    void Open();
    [[nodiscard]] int unseenCount() const { return unseen_; }

    // The most entries kept; beyond it the oldest go first.
    static constexpr int kMaxEntries = 1000;

  signals:
    // The Close button unloads the window: its entries are discarded.
    void unloadRequested();
    // The number of entries not seen yet changed (0: all seen).
    void unseenChanged(int count);

  protected:
    // The close box only hides the window; the entries stay.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Controls, named as the program names them (each its object name too).
    QListWidget* lstvError = nullptr;
    QPushButton* cmdClose = nullptr;

    void addEntry(const QString& line);
    void markSeen();

    // An entry that comes again within a minute updates its first entry's
    // count instead of adding one.
    ErrorRepeats repeats_;
    QHash<QString, QListWidgetItem*> openEntries_;  // line -> its entry, while its minute runs
    DesignLayout layout_{QSize(Twips(8775), Twips(7395))};
    int unseen_ = 0;
};

}  // namespace skyloom
