#pragma once

#include <QString>
#include <QtGlobal>

// Tells whoever follows the tick databases (the PostgreSQL mirror) that a
// file's ticks changed. Only the file and where the change starts are
// passed: the follower reads the ticks from the file itself, on its own
// thread, so a writer never waits for it.
namespace skyloom {

class TickChangeListener {
  public:
    virtual ~TickChangeListener() = default;
    // Ticks were appended and committed; firstDateTime and firstNo are the
    // earliest of them (stored date-time form).
    virtual void ticksStored(const QString& tickDatabasePath, const QString& firstDateTime,
                             qint64 firstNo) = 0;
    // A statement of the server changed, removed or added ticks anywhere;
    // firstDateTime is the earliest tick the file held before it ran (empty
    // when it held none).
    virtual void ticksCorrected(const QString& tickDatabasePath, const QString& firstDateTime) = 0;
};

// One listener for the process, or none (nullptr). Its calls come from the
// thread that wrote the file and must return at once.
void SetTickChangeListener(TickChangeListener* listener);
[[nodiscard]] TickChangeListener* CurrentTickChangeListener();

}  // namespace skyloom
