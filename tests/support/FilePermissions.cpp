#include "support/FilePermissions.h"

#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace skyloom::test {
namespace {

constexpr std::uint32_t kOverrides =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// The raw calls act on the calling thread only, unlike libc's set*id family.
bool GetCaps(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCaps(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

WithoutFileOverride::WithoutFileOverride() {
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    if (!GetCaps(caps)) return;
    // access() checks with the real user's rights; for a real root it first
    // raises the effective set back to the permitted one unless this bit is set.
    if (::getuid() == 0) {
        const int bits = ::prctl(PR_GET_SECUREBITS);
        if (bits < 0) return;
        if (!(bits & SECBIT_NO_SETUID_FIXUP)) {
            if (::prctl(PR_SET_SECUREBITS, bits | SECBIT_NO_SETUID_FIXUP) != 0) return;
            savedBits_ = bits;
            bitsChanged_ = true;
        }
    }
    if (caps[0].effective & kOverrides) {
        savedEffective_ = caps[0].effective;
        caps[0].effective &= ~kOverrides;
        if (!SetCaps(caps)) return;
        capsDropped_ = true;
    }
    active_ = true;
}

WithoutFileOverride::~WithoutFileOverride() {
    if (capsDropped_) {
        __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
        if (GetCaps(caps)) {
            caps[0].effective = savedEffective_;
            SetCaps(caps);
        }
    }
    if (bitsChanged_) ::prctl(PR_SET_SECUREBITS, savedBits_);
}

}  // namespace skyloom::test
