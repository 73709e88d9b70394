/*
 * Converts the mirror's state between memory and one JSON object. Loading takes what it can parse
 * and leaves the rest at its defaults, so the mirror can start without a file; saving leaves out
 * empty texts and missing cursors, which load again as those defaults. Both directions share the
 * key names below, so a renamed key loses what existing files hold under it.
 */
#include "mirror/MirrorStateFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace skyloom {

namespace {
const QString kCounters = QStringLiteral("counters");
const QString kDateTime = QStringLiteral("dateTime");
const QString kNo = QStringLiteral("no");
const QString kBehindSince = QStringLiteral("behindSince");
const QString kError = QStringLiteral("error");
const QString kLastError = QStringLiteral("lastError");
const QString kLastErrorTime = QStringLiteral("lastErrorTime");
const QString kCorrections = QStringLiteral("corrections");
}  // namespace

MirrorState LoadMirrorState(const QString& path) {
    MirrorState state;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return state;
    // Text that is not valid JSON gives a null document whose object is empty, so the lookups
    // below find nothing.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    state.lastError = root.value(kLastError).toString();
    state.lastErrorTime = root.value(kLastErrorTime).toString();
    const QJsonObject counters = root.value(kCounters).toObject();
    for (auto it = counters.begin(); it != counters.end(); ++it) {
        const QJsonObject c = it.value().toObject();
        MirrorCounterState s;
        // The date-time decides whether there is a cursor; a No without one is ignored.
        if (c.value(kDateTime).isString())
            s.cursor = TickKey{c.value(kDateTime).toString(),
                               static_cast<qint64>(c.value(kNo).toDouble())};
        s.behindSince = c.value(kBehindSince).toString();
        s.error = c.value(kError).toString();
        state.counters[it.key()] = s;
    }
    const QJsonObject corrections = root.value(kCorrections).toObject();
    for (auto it = corrections.begin(); it != corrections.end(); ++it)
        state.corrections[it.key()] = it.value().toString();
    return state;
}

bool SaveMirrorState(const QString& path, const MirrorState& state) {
    QJsonObject counters;
    for (const auto& [code, s] : state.counters) {
        QJsonObject c;
        if (s.cursor) {
            c.insert(kDateTime, s.cursor->dateTime);
            // JSON numbers are doubles, exact for whole numbers up to 2^53, so even kNoneNo
            // (-2^40) and the key before it come back unchanged.
            c.insert(kNo, static_cast<double>(s.cursor->no));
        }
        if (!s.behindSince.isEmpty()) c.insert(kBehindSince, s.behindSince);
        if (!s.error.isEmpty()) c.insert(kError, s.error);
        counters.insert(code, c);
    }
    QJsonObject root{{kCounters, counters}};
    if (!state.corrections.empty()) {
        QJsonObject corrections;
        for (const auto& [code, first] : state.corrections) corrections.insert(code, first);
        root.insert(kCorrections, corrections);
    }
    if (!state.lastError.isEmpty()) {
        root.insert(kLastError, state.lastError);
        root.insert(kLastErrorTime, state.lastErrorTime);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // A failed write is remembered by QSaveFile and makes commit return false, leaving the old
    // file in place.
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    return file.commit();
}

}  // namespace skyloom
