#pragma once

#include <cstdint>

namespace skyloom::test {

// Makes file modes bind the calling thread while it lives, root included:
// drops CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER from the
// thread's effective capabilities (and, for a root user, stops access()
// from taking them back) and restores both on destruction. Capabilities
// are per thread, so only what this thread opens is affected (and threads
// it starts meanwhile, which inherit its set); SQLite and QFile open on the
// caller's thread.
class WithoutFileOverride {
  public:
    WithoutFileOverride();
    ~WithoutFileOverride();
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

    // True when file modes are now enforced for this thread: always for a
    // user without those capabilities, otherwise when they could be dropped.
    bool active() const { return active_; }

  private:
    bool active_ = false;
    bool capsDropped_ = false;
    bool bitsChanged_ = false;
    std::uint32_t savedEffective_ = 0;  // the first word of the effective set
    int savedBits_ = 0;
};

}  // namespace skyloom::test
