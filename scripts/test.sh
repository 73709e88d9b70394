#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test. Then the
# whole suite again built with AddressSanitizer and UndefinedBehaviorSanitizer,
# the transfer component's tests built with ThreadSanitizer, and each fuzz
# target for a while (FUZZ_SECONDS, default 30). Exits non-zero on any failure.
#
# SKYLOOM_CI_SANITIZERS=0 and FUZZ_SECONDS=0 leave those stages out (for a
# quick local run); the figures of the reliability tests are printed at the
# end and kept in $BUILD_DIR/reliability-figures.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/install-deps.sh

# No include from a lower floor to a higher one (docs/ARCHITECTURE.md).
bash scripts/check-layers.sh
# The tree as the pinned clang-format-14 makes it.
bash scripts/check-format.sh

# Each tree beside the README's build/ tree, never inside it; the settings of
# each are the presets of the same name (CMakePresets.json).
BUILD_DIR=${BUILD_DIR:-build-ci}
cmake --preset ci -B "$BUILD_DIR"
cmake --build "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
rm -f "$BUILD_DIR/reliability-figures.txt"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"

if [ "${SKYLOOM_CI_SANITIZERS:-1}" != 0 ]; then
  # The same suite, built with ASan and UBSan: any report fails its test
  # (UBSan does not recover; ASan aborts on the first error and on leaks).
  ASAN_DIR=${ASAN_BUILD_DIR:-build-asan}
  cmake --preset asan -B "$ASAN_DIR"
  cmake --build "$ASAN_DIR"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS="suppressions=$ROOT/tests/reliability/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$ASAN_DIR" --output-on-failure -j "$(nproc)"

  # The transfer component and what drives it (its worker thread and the UI
  # thread), built with clang's ThreadSanitizer. Qt is not instrumented: the
  # suppressions cover only its queued hand-off between the two threads.
  # (The HTTPS tests start openssl with fork(), which this TSan runtime does
  # not survive; they run in the two builds above.)
  TSAN_DIR=${TSAN_BUILD_DIR:-build-tsan}
  cmake --preset tsan -B "$TSAN_DIR"
  cmake --build "$TSAN_DIR" --target core_tests
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/reliability/tsan.supp" \
    "$TSAN_DIR/tests/core_tests" --gtest_filter='InternetTransferTest.*:ConnectionTest.*:PollingTest.*'
fi

if [ "${FUZZ_SECONDS:-30}" != 0 ]; then
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
fi

if [ -f "$BUILD_DIR/reliability-figures.txt" ]; then
  echo "reliability figures:"
  sort "$BUILD_DIR/reliability-figures.txt"
fi
