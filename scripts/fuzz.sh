#!/usr/bin/env bash
# Fuzzes the reply processor, the reply reader alone, the settings-file
# reader and writer, the date parser and the Jet-dialect translator with
# libFuzzer, under AddressSanitizer and UndefinedBehaviorSanitizer, each for
# SECONDS (default 60), all targets side by side. Prints executions and
# crashes per target; exits non-zero when any target found a crash.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      targets: reply reader ini date jet
#
# The working corpus grows in $BUILD_DIR/corpus/TARGET (seeded from
# fuzz/corpus/TARGET); a crash is saved in $BUILD_DIR/artifacts/TARGET/. Put
# each crash into tests/fuzz_regressions/TARGET/ (named after what it shows)
# once it is fixed: the reliability tests run every input saved there.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

SECONDS_PER_TARGET=${1:-60}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(reply reader ini date jet)

# Its own tree beside the README's build/ tree (build/fuzz is that tree's
# fuzz/ subfolder); the settings are the "fuzz" preset's.
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is needed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
# shellcheck disable=SC2086  # EXTRA_CMAKE_ARGS is a list of arguments
cmake --preset fuzz -B "$BUILD_DIR" ${EXTRA_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" --target "${TARGETS[@]/#/fuzz_}"

# Each input's own limits: a slow input or a memory hog is a finding too.
declare -A MAX_LEN=([reply]=65536 [reader]=65536 [ini]=8192 [date]=256 [jet]=4096)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

pids=()
for t in "${TARGETS[@]}"; do
  corpus="$BUILD_DIR/corpus/$t"
  artifacts="$BUILD_DIR/artifacts/$t"
  # Crashes of an earlier run stay readable, but count no more.
  if [ -d "$artifacts" ] && [ -n "$(ls -A "$artifacts")" ]; then
    mkdir -p "$artifacts-earlier" && mv "$artifacts"/* "$artifacts-earlier/"
  fi
  mkdir -p "$corpus" "$artifacts"
  cp -n "$ROOT/fuzz/corpus/$t"/* "$corpus/" 2>/dev/null || true
  (
    cd "$BUILD_DIR"
    "./fuzz/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
      -max_len="${MAX_LEN[$t]}" -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix="artifacts/$t/" "corpus/$t" >"fuzz-$t.log" 2>&1
  ) &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
done

printf '%-6s %12s %10s %8s %8s\n' target executions exec/s corpus crashes
found=0
for t in "${TARGETS[@]}"; do
  log="$BUILD_DIR/fuzz-$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  corpus=$(find "$BUILD_DIR/corpus/$t" -type f | wc -l)
  crashes=$(find "$BUILD_DIR/artifacts/$t" -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  found=$((found + crashes))
  printf '%-6s %12s %10s %8s %8s\n' "$t" "${runs:-?}" "${rate:-?}" "$corpus" "$crashes"
  if [ "$crashes" -gt 0 ]; then
    grep -E 'broken promise|ERROR:|SUMMARY:' "$log" | head -5 | sed 's/^/    /'
    find "$BUILD_DIR/artifacts/$t" -type f | sed 's/^/    saved: /'
  fi
done
if [ "$found" -gt 0 ] || [ "$status" -ne 0 ]; then
  echo "fuzz: crashes found (logs: $BUILD_DIR/fuzz-*.log)" >&2
  exit 1
fi
