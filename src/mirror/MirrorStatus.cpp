/*
 * Builds the status report by joining the mirror's saved state with a fresh count of the ticks in
 * each file, without connecting to PostgreSQL. It is therefore only as recent as the last saved
 * state: a cursor not yet saved makes the lag look larger than it is.
 */
#include "mirror/MirrorStatus.h"

#include "base/AppError.h"
#include "base/DateLib.h"
#include "mirror/MirrorSettings.h"
#include "mirror/MirrorStateFile.h"
#include "mirror/TickMirror.h"
#include "mirror/TickReader.h"
#include "store/DataFiles.h"

namespace skyloom {

bool MirrorReport::behind() const {
    // An unknown waiting time counts as 0 here, so ticks the mirror has not noticed yet do not
    // make the report behind.
    for (const MirrorLag& c : counters)
        if (c.secondsBehind.value_or(0) > TickMirror::kBehindSeconds) return true;
    return false;
}

std::optional<MirrorReport> CollectMirrorReport(
    const std::vector<std::pair<QString, QString>>& counters) {
    const std::optional<MirrorSettings> settings = ReadMirrorSettings();
    if (!settings) return std::nullopt;
    MirrorReport r;
    r.url = settings->problem.isEmpty() ? settings->url : settings->problem;
    const MirrorState state = LoadMirrorState(MirrorStatePath());
    r.lastError = state.lastError;
    r.lastErrorTime = state.lastErrorTime;
    const DateTime now = Now();
    for (const auto& [code, path] : counters) {
        MirrorLag lag;
        lag.code = code;
        const auto it = state.counters.find(CounterCodeOfTickDatabase(path));
        const MirrorCounterState s = it == state.counters.end() ? MirrorCounterState{} : it->second;
        lag.error = s.error;
        try {
            if (!path.isEmpty()) lag.ticksBehind = TickReader(path).countAfter(s.cursor);
        } catch (...) {
            // A file that cannot be counted keeps ticksBehind at 0 and shows this error instead of
            // the saved one.
            lag.error = AppError::fromCurrentException().description();
        }
        if (lag.ticksBehind > 0) {
            // The default 0 would claim that nothing waits, so it is cleared first; an empty or
            // unparsable time then stays unknown.
            lag.secondsBehind.reset();
            try {
                if (!s.behindSince.isEmpty())
                    lag.secondsBehind = std::max<qint64>(
                        0, now.serialSeconds() - ParseStored(s.behindSince).serialSeconds());
            } catch (const AppError&) {
            }
        }
        r.counters.push_back(lag);
    }
    return r;
}

}  // namespace skyloom
