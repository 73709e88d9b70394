#pragma once

#include <QDialog>

#include "base/Host.h"
#include "store/StockInfoRecordSet.h"
#include "store/mdDb.h"
#include "ui/OwnedHost.h"
#include "ui/WindowDesign.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace skyloom {

class StockInfoModel;

// Shows the counter list editor modally; returns when it is closed, with
// ListLive rebuilt by then.
void ShowCounterEditor(QWidget* parent, Host& host);

// The counter list editor: the charts of StockInfo, added, deleted and
// reordered through an editing record set, and Skyloom's stock list rebuilt
// to match after every Delete and at closing.
class frmCounter : public QDialog {
    Q_OBJECT

  public:
    explicit frmCounter(Host& host, QWidget* parent = nullptr);
    ~frmCounter() override;

    // 0 browsing, 1 adding a row.
    [[nodiscard]] qint16 editMode() const { return miEditMode; }
    StockInfoRecordSet& recordSet() { return rscmdCounter; }

    // Runs the closing (ListLive rebuilt, uncommitted changes dropped) once,
    // whichever way the editor is closed.
    void done(int result) override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Controls, named as the program names them (each its object name too:
    // tests find them by it).
    QGroupBox* frnCounter = nullptr;
    QTableView* datagCounter = nullptr;
    QPushButton* cmdMoveUp = nullptr;
    QPushButton* cmdMoveDown = nullptr;
    QPushButton* cmdUpdateListLive = nullptr;
    QLabel* Label1 = nullptr;  // "Counter Code", the code field's caption
    QComboBox* datacbCounterCode = nullptr;
    QLabel* Label2 = nullptr;  // "Compression", the No field's caption
    QLineEdit* txtNo = nullptr;
    QLabel* Label3 = nullptr;  // "Type", the type field's caption
    QComboBox* datacbType = nullptr;
    QPushButton* cmdAdd = nullptr;
    QPushButton* cmdSave = nullptr;
    QPushButton* cmdDelete = nullptr;
    QPushButton* cmdClose = nullptr;

    // The controls in their design order (the order of Tab) and their handlers.
    void buildControls();
    void buildGrid();
    void buildFields();
    void connectControls();
    // A button on the frame (Enter in a field never presses it); a move
    // button shows its arrow.
    [[nodiscard]] QPushButton* addButton(const char* name, const QString& text, const QRect& rect,
                                         int follow = DesignLayout::Bottom);
    [[nodiscard]] QPushButton* addMoveButton(const char* name, bool up, const QRect& rect);
    void openRecordSet();

    void ShowBrowseMode();
    void ShowEditMode();
    void cmdAdd_Click();
    void cmdSave_Click();
    void cmdDelete_Click();
    void cmdMoveUp_Click();
    void cmdMoveDown_Click();
    void cmdUpdateListLive_Click();
    void cmdClose_Click();
    void RebuildListLive();
    void unload();

    // Moves the current row one place (step -1 up, +1 down).
    void moveCurrent(int step);
    // Rows, fields and the grid's current row shown anew from the record set.
    void showCurrentRow();
    void fillChoices();

    OwnedHost host_;  // its boxes over this window
    DesignLayout layout_{QSize(Twips(7260), Twips(6180))};
    Connection Connection1;  // the main database, open while the window is
    StockInfoRecordSet rscmdCounter;
    StockInfoModel* model_ = nullptr;
    qint16 miEditMode = 0;
    bool showing_ = false;  // fields and grid being set from the record set
    bool unloaded_ = false;
};

}  // namespace skyloom
