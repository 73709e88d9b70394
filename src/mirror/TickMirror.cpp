/*
 * Copies ticks from the local tick databases to PostgreSQL on a thread of its own. ticksStored and
 * ticksCorrected only note a change under mutex_ and wake that thread. Each round takes the notes,
 * follows corrections by comparing whole days, then sends one batch of the ticks after the queued
 * files' cursors. A cursor advances only after its commit, so a failure repeats ticks rather than
 * losing them. While the thread runs, state_ and queue_ are its own and need no lock, unlike the
 * maps shared with the notes.
 */
#include "mirror/TickMirror.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSysInfo>
#include <algorithm>
#include <vector>

#include "base/AppError.h"
#include "base/DateLib.h"
#include "base/MdGeneral.h"
#include "mirror/MirrorDatabase.h"
#include "mirror/PgSession.h"
#include "mirror/TickReader.h"
#include "store/DataFiles.h"

namespace skyloom {

namespace {

// A statement or a connection the server does not answer in this time fails.
constexpr int kServerTimeoutMs = 15000;
// The state file is written at most this often while ticks flow.
constexpr qint64 kSaveEveryMs = 1000;
// A counter's share of one batch is at least this, so a busy batch still
// moves every counter it touches a good step.
constexpr int kLeastShare = 500;

QString ErrorText(const QString& message) {
    return QStringLiteral("[Mirror]") + message;
}

// An elapsed timer rather than the time of day, so that setting the computer's clock does not
// upset the save interval.
QElapsedTimer& Clock() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}

// A day's ticks as a set: sorted and without repeats, so two sides compare
// whatever order they came in (PostgreSQL keeps one of identical ticks).
std::vector<MirrorTick> AsSet(std::vector<MirrorTick> ticks) {
    // unique removes only neighbours, and TickLess looks at the same columns as the equality, so
    // identical ticks end up side by side.
    std::sort(ticks.begin(), ticks.end(), TickLess);
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    return ticks;
}

}  // namespace

TickMirror::TickMirror(Host& host, MirrorSettings settings, QObject* parent)
    : QObject(parent),
      host_(host),
      settings_(std::move(settings)),
      statePath_(MirrorStatePath()),
      client_(clientName()) {
    Clock();
}

TickMirror::~TickMirror() {
    stop();
}

// Progress in PostgreSQL is saved under this name; the folder keeps two installations on one
// computer apart.
QString TickMirror::clientName() {
    return QSysInfo::machineHostName() + QLatin1Char(':') + ProgramFolder();
}

// Loads the state and fills the queue before the thread exists. Each counter's file is queued
// once, whether or not a change was told, so ticks stored while the mirror was off are found too.
// A call while the thread runs does nothing.
void TickMirror::start() {
    if (thread_.joinable()) return;
    state_ = LoadMirrorState(statePath_);
    {
        std::lock_guard lock(mutex_);
        // A wait that began in an earlier run goes on counting from its first moment.
        for (const auto& [code, s] : state_.counters)
            if (!s.behindSince.isEmpty()) behindSince_[code] = s.behindSince;
        for (const auto& [code, first] : state_.corrections)
            if (IsValidCounterCode(code)) corrected_.try_emplace(TickDatabasePath(code), first);
    }
    const QStringList files =
        QDir(ProgramFolder()).entryList({QStringLiteral("*.skr")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const QString path = AppPath() + file;
        if (!IsValidCounterCode(CounterCodeOfTickDatabase(path))) continue;  // the templates
        queue_.push_back(path);
        queued_.insert(path);
    }
    // An earlier stop leaves the flag set, and the new thread would end at once.
    stop_ = false;
    SetTickChangeListener(this);
    thread_ = std::thread([this] { run(); });
}

void TickMirror::stop() {
    // Another listener may have taken the place since; it is left alone.
    if (CurrentTickChangeListener() == this) SetTickChangeListener(nullptr);
    if (!thread_.joinable()) return;
    stop_ = true;
    wake_.notify_all();
    thread_.join();
}

void TickMirror::ticksStored(const QString& tickDatabasePath, const QString& firstDateTime,
                             qint64 firstNo) {
    {
        std::lock_guard lock(mutex_);
        std::optional<TickKey>& earliest = stored_[tickDatabasePath];
        const TickKey key{firstDateTime, firstNo};
        // Several calls between two rounds shrink to the earliest key: 10:00:05 followed by
        // 10:00:03 leaves 10:00:03, and reading from there covers both.
        if (!earliest || key < *earliest) earliest = key;
        // try_emplace keeps a time already there, so the lag counts from the oldest waiting
        // change, not the latest.
        behindSince_.try_emplace(CounterCodeOfTickDatabase(tickDatabasePath), Now().stored());
        idle_ = false;
    }
    wake_.notify_all();
}

void TickMirror::ticksCorrected(const QString& tickDatabasePath, const QString& firstDateTime) {
    {
        std::lock_guard lock(mutex_);
        auto [it, added] = corrected_.try_emplace(tickDatabasePath, firstDateTime);
        if (!added && (it->second.isEmpty() || firstDateTime < it->second))
            it->second = firstDateTime;
        behindSince_.try_emplace(CounterCodeOfTickDatabase(tickDatabasePath), Now().stored());
        idle_ = false;
    }
    wake_.notify_all();
}

qint64 TickMirror::secondsBehind() const {
    QString oldest;
    {
        std::lock_guard lock(mutex_);
        // The stored date-time form sorts as text in order of time, so the smallest string is the
        // oldest.
        for (const auto& [code, since] : behindSince_)
            if (oldest.isEmpty() || since < oldest) oldest = since;
    }
    if (oldest.isEmpty()) return 0;
    try {
        // A computer clock set back would give a negative lag; it is shown as 0.
        return std::max<qint64>(0, Now().serialSeconds() - ParseStored(oldest).serialSeconds());
    } catch (const AppError&) {
        return 0;
    }
}

bool TickMirror::caughtUp() const {
    std::lock_guard lock(mutex_);
    // The notes clear idle_ under this same lock, so a change already told is never reported as
    // caught up.
    return idle_ && stored_.empty() && corrected_.empty();
}

void TickMirror::waitFor(int ms) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a change told just before this call is not slept
    // through.
    wake_.wait_for(lock, std::chrono::milliseconds(ms),
                   [this] { return stop_.load() || !stored_.empty() || !corrected_.empty(); });
}

void TickMirror::run() {
    PgSession session(stop_, kServerTimeoutMs);
    MirrorDatabase db(session);
    while (!stop_.load()) {
        try {
            if (!session.isOpen()) {
                session.connect(settings_.connectParameters());
                db.ensureSchema();
                // The new connection may reach a database that lacks the counters, so each is
                // added again with its next ticks.
                knownCounters_.clear();
                outage_ = false;
            }
            round(db);
        } catch (const PgStopped&) {
            break;
        } catch (const PgFailure& e) {
            // A refused statement can leave a transaction open; closing drops it and makes the
            // next pass connect afresh.
            session.close();
            failed(e.message());
            saveState(true);
            waitFor(kRetryMs);
        } catch (...) {
            failed(AppError::fromCurrentException().description());
            saveState(true);
            waitFor(kRetryMs);
        }
    }
    saveState(true);
}

void TickMirror::round(MirrorDatabase& db) {
    std::map<QString, std::optional<TickKey>> stored;
    std::map<QString, QString> corrected;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the shared maps in one step, so the lock is not held during the slow
        // work, and changes told meanwhile wait for the next round.
        stored.swap(stored_);
        corrected.swap(corrected_);
    }
    for (const auto& [path, earliest] : stored) {
        // A tick stored before the cursor (a late one) moves the cursor back
        // to it; what PostgreSQL holds already is skipped when sent again.
        std::optional<TickKey>& cursor = state_.counters[CounterCodeOfTickDatabase(path)].cursor;
        if (earliest && cursor && *earliest <= *cursor) {
            // With the cursor at No 120 and a tick stored at No 118 of the same date-time, the
            // cursor becomes No 117 and 118 is read next. An equal key moves it too, since another
            // tick may share that key.
            cursor = earliest->before();
            dirty_ = true;
        }
        // queued_ holds the same paths as queue_, which keeps a file from being queued twice.
        if (queued_.insert(path).second) queue_.push_back(path);
    }
    if (!corrected.empty()) {
        // Kept in the state file until followed, so that the end of the run
        // does not lose them.
        for (const auto& [path, first] : corrected) {
            QString& kept = state_.corrections[CounterCodeOfTickDatabase(path)];
            if (kept.isEmpty() || first < kept) kept = first;
        }
        dirty_ = true;
        saveState(true);
    }
    for (auto it = corrected.begin(); it != corrected.end(); ++it) {
        try {
            resync(db, it->first, it->second);
            // Forgotten only after resync has committed; an earlier end leaves it in the state
            // file.
            state_.corrections.erase(CounterCodeOfTickDatabase(it->first));
        } catch (const PgFailure&) {
            // Left for the next round, with those not reached yet.
            std::lock_guard lock(mutex_);
            for (auto left = it; left != corrected.end(); ++left)
                corrected_.try_emplace(left->first, left->second);
            throw;
        } catch (const PgStopped&) {
            // The correction stays in state_, from which the next start takes it up again.
            throw;
        } catch (...) {
            // A file that cannot be read now is compared when it next changes.
            state_.corrections.erase(CounterCodeOfTickDatabase(it->first));
            counterFailed(CounterCodeOfTickDatabase(it->first),
                          AppError::fromCurrentException().description());
        }
    }
    const bool more = catchUp(db);
    saveState(false);
    // The next batch follows without a wait, but through a new round, so changes told meanwhile
    // are taken first.
    if (more) return;
    {
        std::lock_guard lock(mutex_);
        // Decided under the lock, because a change told during the batch has to keep the mirror
        // from looking idle.
        idle_ = queue_.empty() && stored_.empty() && corrected_.empty();
    }
    waitFor(1000);
}

// Sends up to kBatchTicks ticks in one transaction, taking files from the front of the queue and
// putting those with more to send at the back. Returns true while files remain queued.
bool TickMirror::catchUp(MirrorDatabase& db) {
    struct Piece {
        QString path;
        QString code;
        std::vector<MirrorTick> ticks;
        bool drained = false;
    };
    std::vector<Piece> pieces;
    int budget = kBatchTicks;
    // If kBatchTicks were 5000, 20 queued files would get 500 each rather than 250, and the first
    // ten with enough ticks would use up the batch.
    const int share =
        std::max(kLeastShare, kBatchTicks / std::max<int>(1, static_cast<int>(queue_.size())));
    // Counting down from the size at the start looks at each file at most once, although
    // unfinished ones are put back.
    for (size_t n = queue_.size(); n > 0 && budget > 0 && !stop_.load(); --n) {
        Piece piece;
        piece.path = queue_.front();
        queue_.pop_front();
        queued_.erase(piece.path);
        piece.code = CounterCodeOfTickDatabase(piece.path);
        const int wanted = std::min(budget, share);
        try {
            TickReader reader(piece.path);
            piece.ticks = reader.after(state_.counters[piece.code].cursor, wanted);
        } catch (...) {
            // Tried again when the file next changes.
            counterFailed(piece.code, AppError::fromCurrentException().description());
            markCaughtUp(piece.path);
            continue;
        }
        // Fewer ticks than asked for means the end of the file. Exactly 500 of 500 counts as
        // unfinished: the file is looked at again, and if that finds nothing it is marked caught
        // up below.
        piece.drained = static_cast<int>(piece.ticks.size()) < wanted;
        if (!piece.drained) {
            queue_.push_back(piece.path);
            queued_.insert(piece.path);
        }
        if (piece.ticks.empty()) {
            markCaughtUp(piece.path);
            continue;
        }
        // Starts the waiting time for ticks that no call announced, such as those found at the
        // start.
        markBehind(piece.code);
        budget -= static_cast<int>(piece.ticks.size());
        pieces.push_back(std::move(piece));
    }
    if (pieces.empty()) return !queue_.empty();
    try {
        std::vector<QString> added;
        for (const Piece& p : pieces)
            if (!knownCounters_.count(p.code)) added.push_back(p.code);
        db.begin();
        db.addCounters(added);
        for (const Piece& p : pieces) {
            db.insertTicks(p.code, p.ticks);
            // Progress goes into the same transaction as the ticks, so PostgreSQL never shows one
            // without the other.
            db.saveProgress(client_, p.code, p.ticks.back().key());
        }
        db.commit();
        // Only after the commit: a rollback also undoes the added counters, and they would then be
        // missing on the next try.
        knownCounters_.insert(added.begin(), added.end());
    } catch (...) {
        // Files read to their end had left the queue. The cursors have not moved, so the same
        // ticks are read again.
        for (const Piece& p : pieces)
            if (queued_.insert(p.path).second) queue_.push_front(p.path);
        throw;
    }
    outage_ = false;
    for (const Piece& p : pieces) {
        MirrorCounterState& s = state_.counters[p.code];
        s.cursor = p.ticks.back().key();
        s.error.clear();
        ticksSent_ += static_cast<qint64>(p.ticks.size());
        // An unfinished file stays behind, keeping its first waiting time until a later batch
        // reaches its end.
        if (p.drained) markCaughtUp(p.path);
    }
    dirty_ = true;
    return !queue_.empty();
}

// Makes PostgreSQL agree with the file after a correction: gathers the days that differ, writes
// them in one transaction and sets the cursor to the file's newest tick. Nothing is changed in
// PostgreSQL until the whole comparison is done.
void TickMirror::resync(MirrorDatabase& db, const QString& path, const QString& firstBefore) {
    const QString code = CounterCodeOfTickDatabase(path);
    TickReader reader(path);  // one state of the file for the whole comparison
    const std::vector<QString> fileDays = reader.daysFrom(QString());
    // Days before the file's first tick (as it was before the statement)
    // are history the purge removed from the file and the mirror keeps.
    const QString keptFrom = firstBefore.isEmpty() ? QStringLiteral("9999") : firstBefore.left(10);
    std::set<QString> days(fileDays.begin(), fileDays.end());
    for (const QString& d : db.daysFrom(code, keptFrom)) days.insert(d);

    struct Change {
        QString day;
        std::vector<MirrorTick> ticks;
        bool replace;
    };
    std::vector<Change> changes;
    for (const QString& d : days) {
        if (stop_.load()) throw PgStopped();
        std::vector<MirrorTick> file = AsSet(reader.day(d));
        if (file == AsSet(db.day(code, d))) continue;
        // A differing day before keptFrom only gains the file's ticks; from keptFrom on it is
        // deleted first, so ticks gone from the file go there too.
        changes.push_back({d, std::move(file), d >= keptFrom});
    }
    const std::optional<TickKey> newest = reader.newest();
    db.begin();
    if (!knownCounters_.count(code)) db.addCounters({code});
    for (const Change& c : changes) {
        if (c.replace) db.deleteDay(code, c.day);
        db.insertTicks(code, c.ticks);
    }
    if (newest) db.saveProgress(client_, code, *newest);
    db.commit();
    knownCounters_.insert(code);
    outage_ = false;
    MirrorCounterState& s = state_.counters[code];
    // A file without ticks leaves no cursor, so a later tick is read from the start.
    s.cursor = newest;
    s.error.clear();
    dirty_ = true;
    // Ticks stored since the look above are caught up in the usual way.
    if (queued_.insert(path).second) queue_.push_back(path);
}

void TickMirror::markBehind(const QString& code) {
    std::lock_guard lock(mutex_);
    behindSince_.try_emplace(code, Now().stored());
}

void TickMirror::markCaughtUp(const QString& path) {
    std::lock_guard lock(mutex_);
    // A change told since the look keeps the counter behind.
    if (stored_.count(path) || corrected_.count(path)) return;
    behindSince_.erase(CounterCodeOfTickDatabase(path));
}

void TickMirror::failed(const QString& message) {
    state_.lastError = message;
    state_.lastErrorTime = Now().stored();
    dirty_ = true;
    // The state takes the message of each try, but the log gets one line until a new connection or
    // a commit clears outage_.
    if (outage_) return;  // once per outage, not once per try
    outage_ = true;
    const QString line = ErrorText(message);
    // This runs on the mirror's thread; the queued call hands the line to the thread this object
    // belongs to.
    QMetaObject::invokeMethod(
        this, [this, line] { host_.addErrorLog(line); }, Qt::QueuedConnection);
}

void TickMirror::counterFailed(const QString& code, const QString& message) {
    MirrorCounterState& s = state_.counters[code];
    // A repeated message is neither saved nor logged again until a successful commit clears the
    // counter's error.
    if (s.error == message) return;
    s.error = message;
    dirty_ = true;
    const QString line = ErrorText(code + QStringLiteral(": ") + message);
    QMetaObject::invokeMethod(
        this, [this, line] { host_.addErrorLog(line); }, Qt::QueuedConnection);
}

// Copies the waiting times into the state, then writes the file if something changed. The lock
// covers only the copying, so a slow disk does not hold up the threads that tell of changes.
void TickMirror::saveState(bool now) {
    {
        std::lock_guard lock(mutex_);
        for (auto& [code, s] : state_.counters) {
            const auto it = behindSince_.find(code);
            const QString since = it == behindSince_.end() ? QString() : it->second;
            if (s.behindSince != since) {
                s.behindSince = since;
                dirty_ = true;
            }
        }
        // The loop above updates or clears counters the state knows; this one adds those with a
        // waiting time but no entry yet.
        for (const auto& [code, since] : behindSince_) {
            MirrorCounterState& s = state_.counters[code];
            if (s.behindSince != since) {
                s.behindSince = since;
                dirty_ = true;
            }
        }
    }
    if (!dirty_) return;
    const qint64 t = Clock().elapsed();
    // The change stays marked, so a later call writes it; a failed save likewise leaves it marked
    // for another try.
    if (!now && t - lastSaveMs_ < kSaveEveryMs) return;
    if (SaveMirrorState(statePath_, state_)) dirty_ = false;
    lastSaveMs_ = t;
}

}  // namespace skyloom
