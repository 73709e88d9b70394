#include "ui/frmSpeed.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "base/AppError.h"
#include "base/Globals.h"
#include "base/MdGeneral.h"
#include "base/mdIni.h"
#include "connection/SpeedModes.h"
#include "ui/CenterForm.h"
#include "ui/WindowDesign.h"

namespace skyloom {

namespace {

struct TickLabel {
    const char* text;
    int left;
    int width;
};

// Under slider positions 0 to 10.
constexpr TickLabel kTickLabels[11] = {
    {"5M", 0, 375},     {"4M", 600, 375},   {"3M", 1200, 375},  {"2M", 1800, 375},
    {"1M", 2280, 375},  {"30S", 2880, 495}, {"20S", 3480, 495}, {"15S", 4080, 495},
    {"10S", 4680, 495}, {"5S", 5280, 495},  {"0S", 5880, 495},
};

// The design's MS Sans Serif has no Linux namesake; Arial (Liberation Sans)
// keeps the texts within their design widths, as in the main window.
QFont DialogFont(qreal pointSize) {
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(pointSize);
    return f;
}

}  // namespace

frmSpeed::frmSpeed(Host& host, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      host_(host, *this) {
    setObjectName(QStringLiteral("frmSpeed"));
    setWindowTitle(QStringLiteral("Speed Adjuster"));
    // The controls keep their design places: the dialog keeps its size.
    setFixedSize(Twips(6285), Twips(1710));

    sldSpeed = new QSlider(Qt::Horizontal, this);
    sldSpeed->setObjectName(QStringLiteral("sldSpeed"));
    sldSpeed->setGeometry(Design(0, 120, 6255, 495));
    sldSpeed->setRange(0, 10);
    sldSpeed->setSingleStep(1);
    sldSpeed->setPageStep(5);
    sldSpeed->setTickPosition(QSlider::TicksBelow);
    sldSpeed->setTickInterval(1);

    QPalette blue = palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    for (int i = 0; i < 11; ++i) {
        QLabel* l = new QLabel(QString::fromLatin1(kTickLabels[i].text), this);
        l->setObjectName(QStringLiteral("Label1_%1").arg(i));
        l->setGeometry(Design(kTickLabels[i].left, 600, kTickLabels[i].width, 255));
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        l->setFont(DialogFont(12));
        l->setPalette(blue);
        Label1[i] = l;
    }

    Label2 = new QLabel(QStringLiteral("Selected Speed Mode = "), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(Design(120, 960, 2295, 375));
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setFont(DialogFont(9.75));

    lblSpeedMode = new QLabel(QStringLiteral("10"), this);
    lblSpeedMode->setObjectName(QStringLiteral("lblSpeedMode"));
    lblSpeedMode->setGeometry(Design(2400, 960, 975, 255));
    lblSpeedMode->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblSpeedMode->setFont(DialogFont(9.75));

    cmdApply = new QPushButton(QStringLiteral("Apply"), this);
    cmdApply->setObjectName(QStringLiteral("cmdApply"));
    cmdApply->setGeometry(Design(4440, 1320, 855, 375));
    // Enter applies the position chosen; Esc closes as Close does.
    cmdApply->setDefault(true);
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setGeometry(Design(5400, 1320, 855, 375));
    cmdClose->setAutoDefault(false);

    connect(cmdApply, &QPushButton::clicked, this, &frmSpeed::cmdApply_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject);
    Form_Load();
    connect(sldSpeed, &QSlider::valueChanged, this, &frmSpeed::sldSpeed_Change);
}

void frmSpeed::Form_Load() {
    CenterForm(*this);
    RunHandler(host_, [&] {
        // The slider holds 0 to 10 only; a stored mode outside cannot be shown.
        if (giSpeedMode < sldSpeed->minimum() || giSpeedMode > sldSpeed->maximum())
            throw AppError(ErrNo::InvalidArgument,
                           QStringLiteral("Invalid procedure call or argument"));
        sldSpeed->setValue(giSpeedMode);
        sldSpeed_Change(giSpeedMode);
    });
}

void frmSpeed::sldSpeed_Change(int position) {
    if (const auto mode = SpeedModeFor(position))
        lblSpeedMode->setText(QString::fromLatin1(mode->label));
}

void frmSpeed::cmdApply_Click() {
    RunHandler(host_, [&] {
        const int position = sldSpeed->value();
        // A refused write is not reported: the main window then reads back
        // and applies the mode stored before.
        (void)WriteIni(gsClientIniPath, QStringLiteral("Setting"), QStringLiteral("SpeedMode"),
                       QString::number(position));
        giSpeedMode = static_cast<qint16>(position);
        accept();
    });
}

}  // namespace skyloom
