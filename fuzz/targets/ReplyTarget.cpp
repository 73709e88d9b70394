#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include "base/Host.h"
#include "connection/ResponseProcessor.h"
#include "store/Maintenance.h"
#include "targets/FuzzTargets.h"
#include "targets/Scratch.h"

namespace skyloom::fuzz {

namespace {

// Inputs between two resets of the scratch files, so that the tick
// databases stay small and the runs fast.
constexpr int kInputsPerReset = 256;

// Takes what the core shows and answers questions with Yes.
class QuietHost : public WindowlessHost {
  public:
    void showMessage(const QString&, const QString& text) override {
        // Nothing else uses the scratch files: a lock can only be our own.
        if (text.contains(QLatin1String("database is locked"))) lockedOut = true;
    }
    bool askYesNo(const QString&, const QString&) override { return true; }
    std::optional<QString> prompt(const QString&, const QString&, const QString& d) override {
        return d;
    }
    void setBusyCursor(bool on) override { busy = on; }
    void addErrorLog(const QString&) override { ++errorEntries; }
    bool runReconnectDialog() override { return true; }

    bool busy = false;
    bool lockedOut = false;
    int errorEntries = 0;
};

QByteArray Digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

// The templates every new tick database and chart is made from.
QByteArray TemplatesDigest(const Scratch& scratch) {
    return Digest(scratch.programFolder() + QStringLiteral("/Template1R.skr")) +
           Digest(scratch.programFolder() + QStringLiteral("/Template2R.skr"));
}

}  // namespace

int ReplyInput(const std::uint8_t* data, std::size_t size) {
    Scratch& scratch = Scratch::instance();
    static const QStringList names = scratch.names();
    static const QByteArray templates = TemplatesDigest(scratch);
    static int inputs = 0;
    if (++inputs % kInputsPerReset == 0) scratch.reset();

    // The transfer hands the reply over as UTF-8 text.
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QuietHost host;
    ResponseProcessor processor(
        host, {[] {}, [](const QString&) {},
               [&host](const QString& order, const QString& stamp) {
                   // Tick-and-chart orders pause for the charting program
                   // between files; those pauses would only slow the
                   // fuzzer down, so such orders count as done unrun.
                   const QString code = order.section(QLatin1Char(';'), 0, 0);
                   if (code.contains(QLatin1Char('?')) && !code.contains(QLatin1Char('*')))
                       return true;
                   return DoMaintenance(host, order, stamp);
               }});
    QString serverError;
    bool newData = false;
    processor.UpdateData(reply, serverError, newData);

    if (host.busy) Fail("the busy pointer stays on after a reply");
    if (host.lockedOut) Fail("an order found a file locked by the reply's own write");
    // One entry for each counter section whose file failed (it is skipped),
    // and one for the failure that ends the reply.
    const qsizetype sections = reply.count(QStringLiteral("--CounterBegin\r\n"));
    if (host.errorEntries > sections + 1)
        Fail("a reply made more error-log entries than it has failing sections and one more");
    if (processor.emptyReplies() < 0 || processor.emptyReplies() > 6)
        Fail("empty-reply count out of range");
    // Whatever the reply names, no file comes or goes in the scratch folders.
    const QStringList now = scratch.names();
    if (now != names)
        Fail("the files changed: " + now.join(QLatin1Char(' ')).toStdString() + " instead of " +
             names.join(QLatin1Char(' ')).toStdString());
    if (TemplatesDigest(scratch) != templates) Fail("a reply changed a template");
    return 0;
}

}  // namespace skyloom::fuzz
