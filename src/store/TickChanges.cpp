/*
 * Holds the current listener in an atomic pointer, so threads can replace and read it
 * concurrently.
 */
#include "store/TickChanges.h"

#include <atomic>

namespace skyloom {

namespace {
std::atomic<TickChangeListener*> gListener{nullptr};
}

void SetTickChangeListener(TickChangeListener* listener) {
    gListener.store(listener);
}

TickChangeListener* CurrentTickChangeListener() {
    return gListener.load();
}

}  // namespace skyloom
