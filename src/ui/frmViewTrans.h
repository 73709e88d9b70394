#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <vector>

#include "base/Host.h"
#include "store/DayTicks.h"
#include "store/mdDb.h"
#include "ui/OwnedHost.h"
#include "ui/WindowDesign.h"

class QDateEdit;
class QLabel;
class QPushButton;
class QTableView;

namespace skyloom {

class TransactionModel;
class frmViewTrans;

// Shows the transaction viewer, not modal. It is created on its first
// opening and destroyed when it is closed (viewer follows it); while it is
// open, another opening brings the same window forward. The window is
// returned for a caller that goes on with it.
frmViewTrans& ShowTransactionViewer(QPointer<frmViewTrans>& viewer, QWidget* parent, Host& host);

// The transaction viewer: one day's ticks of COMPOSITE, FKLI1 or FKLI2 from
// the counter's tick database, newest first, sortable by a header click.
// It only reads.
class frmViewTrans : public QWidget {
    Q_OBJECT

  public:
    explicit frmViewTrans(Host& host, QWidget* parent = nullptr);
    ~frmViewTrans() override;

    [[nodiscard]] const QString& counterCode() const { return msCounterCode; }
    [[nodiscard]] const QString& sortField() const { return msSortField; }
    [[nodiscard]] const QString& sortOrder() const { return msSortOrder; }
    // The picked day as the statement names it: day without a leading zero,
    // month abbreviation, four-digit year ("5-Mar-2008").
    [[nodiscard]] QString dayText() const;
    // The counter the grid shows, empty before the first load.
    [[nodiscard]] QString gridCaption() const;

    // Reads the ticks of msCounterCode on the picked day. A failure is
    // reported and the grid keeps what it showed.
    void LoadTransactions();
    // Sorts the loaded rows by the clicked column, toggling the direction on
    // a second click; does nothing while no row is loaded.
    void datagViewTrans_HeadClick(int column);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    using Tick = DayTick;

    // Controls, named as the program names them (each its object name too).
    QPushButton* cmdCI = nullptr;
    QPushButton* cmdFKLI1 = nullptr;
    QPushButton* cmdFKLI2 = nullptr;
    QDateEdit* dtpView = nullptr;
    QPushButton* cmdClose = nullptr;
    QLabel* gridCaption_ = nullptr;
    QTableView* datagViewTrans = nullptr;

    void buildControls();
    void showCounter(const QString& code);
    void showRows(const std::vector<Tick>& rows);
    void setGridCaption(const QString& caption);
    // The grid below its caption, when it has one, in the space left.
    void placeGrid();

    OwnedHost host_;  // its boxes over this window
    DesignLayout layout_{QSize(Twips(6285), Twips(8910))};
    Connection cnViewTrans;
    std::vector<Tick> loaded_;  // in the statement's order
    TransactionModel* model_ = nullptr;

    QString msCounterCode;
    QString msSortField;
    QString msSortOrder;
};

}  // namespace skyloom
