#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/Host.h"
#include "mirror/MirrorSettings.h"
#include "mirror/MirrorStateFile.h"
#include "mirror/MirrorTick.h"
#include "store/TickChanges.h"

namespace skyloom {

class MirrorDatabase;
class PgSession;

// Mirrors every tick of the program folder's tick databases into
// PostgreSQL, on a thread of its own with its own connection. The feed only
// tells it which file changed (TickChanges); the mirror then reads the new
// ticks from the file itself, after its cursor, in batches of one
// transaction each. So it catches up by itself after an outage, a network
// cut or a closed program, and no writer of the feed ever waits for it.
class TickMirror : public QObject, public TickChangeListener {
    Q_OBJECT

  public:
    // Longer than this behind, the status line says so.
    static constexpr qint64 kBehindSeconds = 60;
    // The most ticks one transaction carries.
    static constexpr int kBatchTicks = 20000;
    // Between two tries to reach a server that failed.
    static constexpr int kRetryMs = 2000;

    // Failures go to the host's error log, once per outage, from the
    // thread that created the mirror.
    TickMirror(Host& host, MirrorSettings settings, QObject* parent = nullptr);
    ~TickMirror() override;

    // Listens to the tick databases and starts the thread. Every tick
    // database of the program folder is caught up from its cursor.
    void start();
    // Stops the thread (within a few tenths of a second, whatever the
    // server does) and writes the cursors.
    void stop();

    void ticksStored(const QString& tickDatabasePath, const QString& firstDateTime,
                     qint64 firstNo) override;
    void ticksCorrected(const QString& tickDatabasePath, const QString& firstDateTime) override;

    // Seconds since the counter furthest behind has had ticks that are not
    // in PostgreSQL (the computer's clock); 0 when every tick is there.
    [[nodiscard]] qint64 secondsBehind() const;
    bool behind() const { return secondsBehind() > kBehindSeconds; }
    // Nothing waits to be mirrored and the last round ended well.
    [[nodiscard]] bool caughtUp() const;
    // Ticks committed in PostgreSQL by this mirror since it started (those
    // skipped as already there included).
    [[nodiscard]] qint64 ticksSent() const { return ticksSent_.load(); }
    // This installation's name in mirror_state: the computer and the program folder.
    [[nodiscard]] static QString clientName();

  private:
    struct Work;
    void run();
    void round(MirrorDatabase& db);
    void resync(MirrorDatabase& db, const QString& path, const QString& firstBefore);
    [[nodiscard]] bool catchUp(MirrorDatabase& db);
    void failed(const QString& message);
    void counterFailed(const QString& code, const QString& message);
    void markBehind(const QString& code);
    void markCaughtUp(const QString& path);
    void saveState(bool now);
    void waitFor(int ms);

    Host& host_;
    const MirrorSettings settings_;
    const QString statePath_;
    const QString client_;

    // Shared with the feed's thread, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<QString, std::optional<TickKey>> stored_;  // path -> earliest tick stored
    std::map<QString, QString> corrected_;              // path -> first tick before
    std::map<QString, QString> behindSince_;            // code -> stored date-time
    bool idle_ = false;

    // The thread's own.
    MirrorState state_;
    std::deque<QString> queue_;  // paths that may hold ticks not mirrored
    std::set<QString> queued_;
    std::set<QString> knownCounters_;
    bool outage_ = false;
    bool dirty_ = false;
    qint64 lastSaveMs_ = 0;

    std::atomic<bool> stop_{false};
    std::atomic<qint64> ticksSent_{0};
    std::thread thread_;
};

}  // namespace skyloom
