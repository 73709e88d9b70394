#include "connection/ResponseProcessor.h"

#include <QStringList>
#include <memory>
#include <optional>

#include "startup/AppError.h"
#include "startup/DateLib.h"
#include "startup/MdGeneral.h"
#include "store/TickAppender.h"

namespace skyloom {

namespace {

// Lines beyond this index cannot be examined.
constexpr int kLastExaminableLine = 32767;

void RequireFields(const QStringList& fields, int needed) {
    if (fields.size() < needed)
        throw AppError(ErrNo::MissingField, QStringLiteral("Subscript out of range"));
}

}  // namespace

ResponseProcessor::ResponseProcessor(Host& host, Services services)
    : host_(host), services_(std::move(services)) {}

void ResponseProcessor::UpdateData(const QString& reply, QString& serverError, bool& newData) {
    // Values named by the failure entry; empty (or 0) until seen.
    QString headerDate;
    QString lastField;
    QString counterCode;
    qint32 lastNo = 0;
    bool storedTick = false;
    std::unique_ptr<TickAppender> ticks;

    // Commits the section's ticks; a failed commit is the reply's failure.
    const auto endSection = [&ticks] {
        if (!ticks) return;
        ticks->commit();
        ticks.reset();
    };

    try {
        host_.setBusyCursor(true);
        const QStringList lines = reply.split(QStringLiteral("\r\n"));
        const qsizetype examined = lines.size() - 1;  // the text after the last break is not a line

        bool inCounter = false, inError = false, inMain = false, inLogin = false;
        for (qsizetype i = 0; i < examined; ++i) {
            if (i > kLastExaminableLine) throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
            const QString& line = lines.at(i);

            if (line == QLatin1String("--CounterBegin")) {
                inCounter = true;
                inError = false;
                ++i;  // the header line is consumed here
                const QStringList header = lines.value(i).split(QLatin1Char('|'));
                headerDate = header.at(0);
                RequireFields(header, 2);
                counterCode = header.at(1);
                endSection();  // the previous counter's file, if still open
                ticks = std::make_unique<TickAppender>(counterCode);
            } else if (line == QLatin1String("--CounterEnd")) {
                inCounter = false;
                // Committed as the section ends, so that an order later in
                // the reply finds the tick database free.
                endSection();
            } else if (inCounter) {
                const QStringList f = line.split(QLatin1Char(','));
                lastField = f.at(0);
                RequireFields(f, 6);
                Tick tick;
                tick.dateTime = ParseDateText(headerDate + QLatin1Char(' ') + f.at(0));
                tick.price = TextToFloat32(f.at(1));
                tick.volume = TextToInt32(f.at(2));
                tick.type = f.at(3);
                tick.openInt = TextToInt32(f.at(4));
                tick.no = TextToInt32(f.at(5));
                lastNo = tick.no;
                ticks->append(tick);
                storedTick = true;
                newData = true;
                miEmptyReplies = 0;
            } else if (line == QLatin1String("--ErrorBegin")) {
                inCounter = false;
                inError = true;
            } else if (line == QLatin1String("--ErrorEnd")) {
                inError = false;
            } else if (inError) {
                serverError = line;
            } else if (line == QLatin1String("--MainBegin")) {
                inCounter = false;
                endSection();  // a section left open ends here
                inError = false;
                inMain = true;
            } else if (line == QLatin1String("--MainEnd")) {
                inMain = false;
            } else if (inMain) {
                const QStringList f = line.split(QLatin1Char('|'));
                lastField = f.at(0);
                RequireFields(f, 2);
                const bool done = services_.doMaintenance && services_.doMaintenance(f.at(1), f.at(0));
                if (!done)
                    ShowErrorBox(host_, QStringLiteral("Error When Perfoming The Data Maintenance For ") +
                                            f.at(0));
            } else if (line == QLatin1String("--LoginBegin")) {
                inLogin = true;
            } else if (line == QLatin1String("--LoginEnd")) {
                inLogin = false;
            } else if (inLogin) {
                if (line == QLatin1String("SUCCESS"))
                    services_.loginOK();
                else
                    services_.loginKO();
            }
            PaceWait(5);
        }

        endSection();
        if (!storedTick) {
            if (miEmptyReplies < 6) ++miEmptyReplies;
            if (miEmptyReplies <= 5) newData = true;
        }
        host_.setBusyCursor(false);
    } catch (...) {
        host_.setBusyCursor(false);
        try {
            if (ticks) ticks->commit();  // rows stored before the failure stay stored
        } catch (...) {
        }
        host_.addErrorLog(QStringLiteral("[UpdateData]:") + headerDate + QLatin1Char(' ') +
                          lastField + QLatin1Char(' ') + counterCode + QLatin1Char(' ') +
                          QString::number(lastNo));
    }
}

}  // namespace skyloom
