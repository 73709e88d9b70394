#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test, then the
# core tests again on hard dates (libfaketime). Then the
# whole suite again built with AddressSanitizer and UndefinedBehaviorSanitizer,
# the transfer component's tests built with ThreadSanitizer, and each fuzz
# target for a while (FUZZ_SECONDS, default 30). Exits non-zero on any failure.
#
# SKYLOOM_CI_SANITIZERS=0 and FUZZ_SECONDS=0 leave those stages out (for a
# quick local run). `scripts/test.sh quick` is the developer's loop: the
# build and the tests labelled quick only (tests/slow-tests.txt names the
# others), no dependencies, checks, sanitizers, fuzzing or hard dates.
#
# It prints one line per stage with its verdict and time, the reason of each
# skipped test, and as its last line "N passed, N failed" over the tests of
# every stage (a stage that runs no tests counts as one). Each stage's whole
# output goes to $LOG_DIR/<stage>.log (default $BUILD_DIR/test-logs); a
# failing stage shows its end and names the stages that did not run. The
# figures of the reliability tests are kept in
# $BUILD_DIR/reliability-figures.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

# Each tree beside the README's build/ tree, never inside it; the settings of
# each are the presets of the same name (CMakePresets.json).
BUILD_DIR=${BUILD_DIR:-build-ci}
ASAN_DIR=${ASAN_BUILD_DIR:-build-asan}
TSAN_DIR=${TSAN_BUILD_DIR:-build-tsan}
LOG_DIR=${LOG_DIR:-$ROOT/$BUILD_DIR/test-logs}
mkdir -p "$LOG_DIR"
export QT_QPA_PLATFORM=offscreen

# ---- The stages, in order. Each is a function; its output goes to its log.

stage_deps() { bash scripts/install-deps.sh; }

# No include from a lower floor to a higher one (docs/ARCHITECTURE.md).
stage_layers() { bash scripts/check-layers.sh; }

# The tree as the pinned clang-format-14 makes it.
stage_format() { bash scripts/check-format.sh; }

# No finding of the pinned clang-tidy-14 in src/ (.clang-tidy).
stage_tidy() { BUILD_DIR=$BUILD_DIR bash scripts/check-tidy.sh; }

# Given names kept, every other name in the project's own style (needs the
# build's compile database).
stage_names() { BUILD_DIR=$BUILD_DIR bash scripts/check-names.sh; }

stage_build() {
  cmake --preset ci -B "$BUILD_DIR"
  cmake --build "$BUILD_DIR"
}

stage_tests() {
  rm -f "$BUILD_DIR/reliability-figures.txt"
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
}

stage_quick() { ctest --test-dir "$BUILD_DIR" -L '^quick$' --output-on-failure -j "$(nproc)"; }

# The core suite again on hard dates, each test started on the date with its
# clock running on from there (libfaketime; file times move with it, the
# monotonic clock stays real): a test that depends on the computer's date
# fails here.
stage_dates() {
  local hard_dates=(
    "UTC|2027-03-01 09:30:00"           # the first of a month: the purge day
    "UTC|2028-02-29 12:00:00"           # a leap day
    "UTC|2027-12-31 23:59:50"           # ten seconds before a new year
    "Europe/Berlin|2027-03-28 01:59:50" # ten seconds before the clocks go forward
  )
  local library hard failed=0
  library=$(sed -n 's/^SKYLOOM_FAKETIME_LIBRARY:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
  for hard in "${hard_dates[@]}"; do
    echo "core suite on ${hard#*|} (${hard%%|*})"
    TZ=${hard%%|*} FAKETIME_DONT_FAKE_MONOTONIC=1 \
      LD_PRELOAD=$library FAKETIME="@${hard#*|}" \
      ctest --test-dir "$BUILD_DIR" -L core --output-on-failure -j "$(nproc)" || failed=1
  done
  return "$failed"
}

# The same suite, built with ASan and UBSan: any report fails its test
# (UBSan does not recover; ASan aborts on the first error and on leaks).
stage_asan() {
  cmake --preset asan -B "$ASAN_DIR"
  cmake --build "$ASAN_DIR"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS="suppressions=$ROOT/tests/reliability/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$ASAN_DIR" --output-on-failure -j "$(nproc)"
}

# The transfer component and what drives it (its worker thread and the UI
# thread), built with clang's ThreadSanitizer. Qt is not instrumented: the
# suppressions cover only its queued hand-off between the two threads.
# (The HTTPS tests start openssl with fork(), which this TSan runtime does
# not survive; they run in the two builds above.)
stage_tsan() {
  cmake --preset tsan -B "$TSAN_DIR"
  cmake --build "$TSAN_DIR" --target core_tests
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/reliability/tsan.supp" \
    "$TSAN_DIR/tests/core_tests" --gtest_filter='InternetTransferTest.*:ConnectionTest.*:PollingTest.*'
}

stage_fuzz() { bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"; }

case ${1:-} in
"")
  stages=(deps layers format tidy names build tests dates)
  if [ "${SKYLOOM_CI_SANITIZERS:-1}" != 0 ]; then stages+=(asan tsan); fi
  if [ "${FUZZ_SECONDS:-30}" != 0 ]; then stages+=(fuzz); fi
  ;;
quick) stages=(build quick) ;;
*)
  echo "usage: scripts/test.sh [quick]" >&2
  exit 2
  ;;
esac

# ---- Running them.

total_passed=0
total_failed=0

# Tests passed and failed in a stage's log: ctest's summary, gtest's own, or
# the stage itself as one.
count_tests() {
  local log=$1 line
  local status=$2
  if line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1); then
    local failed all
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    all=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    local skipped
    skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \((Skipped|Not Run|Disabled)\)$' "$log" || true)
    echo "$((all - failed - skipped)) $failed $skipped"
  elif line=$(grep -E '^\[  PASSED  \] [0-9]+ tests?\.' "$log" | tail -1); then
    local passed failed
    passed=$(sed -E 's/.*\] ([0-9]+) tests?.*/\1/' <<<"$line")
    failed=$(grep -E '^\[  FAILED  \] [0-9]+ tests?, listed below' "$log" | sed -E 's/.*\] ([0-9]+) .*/\1/' || true)
    echo "$passed ${failed:-0} 0"
  elif [ "$status" -eq 0 ]; then
    echo "1 0 0"
  else
    echo "0 1 0"
  fi
}

# The reason gtest gave for each test that ctest reports as skipped, from
# ctest's full log of the run.
skip_reasons() {
  local last
  last=$1/Testing/Temporary/LastTest.log
  [ -f "$last" ] || return 0
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; reason = "" }
    /: Skipped$/ { grab = 1; next }
    grab { reason = $0; grab = 0; print "    skipped " name ": " reason }
  ' "$last"
}

run_stage() {
  local name=$1 start status
  local log=$LOG_DIR/$name.log
  start=$(date +%s)
  set +e
  ("stage_$name") >"$log" 2>&1
  status=$?
  set -e
  local seconds=$(($(date +%s) - start))
  read -r passed failed skipped < <(count_tests "$log" "$status")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  local counts=""
  if [ "$((passed + failed + skipped))" -gt 1 ]; then
    counts=", $passed passed, $failed failed"
    [ "$skipped" -gt 0 ] && counts="$counts, $skipped skipped"
  fi
  if [ "$status" -eq 0 ]; then
    printf 'stage %-7s passed  %5ss%s\n' "$name" "$seconds" "$counts"
  else
    printf 'stage %-7s FAILED  %5ss%s (exit %s; log %s)\n' "$name" "$seconds" "$counts" "$status" "$log"
  fi
  case $name in
  tests | quick) skip_reasons "$BUILD_DIR" ;;
  asan) skip_reasons "$ASAN_DIR" ;;
  esac
  if [ "$status" -ne 0 ]; then
    # What failed: ctest's list of failed tests, else the end of the log.
    if grep -q 'The following tests FAILED:' "$log"; then
      sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' | sed 's/^[[:space:]]*/    failed /'
    else
      tail -n 20 "$log" | sed 's/^/    | /'
    fi
  fi
  return "$status"
}

for i in "${!stages[@]}"; do
  if ! run_stage "${stages[$i]}"; then
    rest=("${stages[@]:$((i + 1))}")
    [ ${#rest[@]} -gt 0 ] && echo "not run: ${rest[*]}"
    echo "$total_passed passed, $total_failed failed"
    exit 1
  fi
done

if [ -z "${1:-}" ] && [ -f "$BUILD_DIR/reliability-figures.txt" ]; then
  echo "reliability figures: $BUILD_DIR/reliability-figures.txt ($(wc -l <"$BUILD_DIR/reliability-figures.txt") lines)"
fi
echo "$total_passed passed, $total_failed failed"
