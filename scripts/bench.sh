#!/usr/bin/env bash
# The benchmark suite (never part of the tests): builds in Release in its own
# build folder (build-bench/, beside the README's build/), runs every workload
# beside its baseline, the pandas peer and the end-to-end run, and prints one
# table. Takes about 10 minutes; the scale runs and the catch-up workloads at
# the end (their own tables) add about an hour.
#
#   scripts/bench.sh            everything
#   scripts/bench.sh table      only the main table (workloads, pandas peer, end to end)
#   scripts/bench.sh catchup    only the catch-up workloads (a day's backlog)
#   E2E_SECONDS=20 scripts/bench.sh   shorter end-to-end windows
#   KEEP_WORK=1 scripts/bench.sh      keep the generated files for a look
#   scripts/bench.sh scale      only the scale runs (10 to 3 000 counters), with their plot
#   SCALE_SECONDS=20 scripts/bench.sh scale   shorter scale windows
#   SCALE_BEFORE=DIR scripts/bench.sh scale   also plot the scale results of an earlier run
#   SCALE_COUNTERS="100 1000" SCALE_LIMIT=0 SCALE_EXTRA=0 scripts/bench.sh scale
#                               only those sizes, without the reply-limit runs, the
#                               window and the one-cycle contracts
#
# The table also goes to $BUILD_DIR/bench-results/table.md. A mode replaces
# only its own files there (table: workloads.json, e2e-*.json, table.md;
# scale: scale-*, limit-*; catchup: catchup-*); the others stay.
set -euo pipefail
cd "$(dirname "$0")/.."

ONLY=${1:-all}
case "$ONLY" in
  all | table | scale | catchup) ;;
  *)
    echo "usage: scripts/bench.sh [all|table|scale|catchup]" >&2
    exit 2
    ;;
esac

bash scripts/install-deps.sh bench

BUILD_DIR=${BUILD_DIR:-build-bench}
E2E_SECONDS=${E2E_SECONDS:-60}
# Debian's interpreter: python3-pandas lives there, whatever python3 is first on PATH.
PYTHON=${PYTHON:-/usr/bin/python3}

RESULTS=$BUILD_DIR/bench-results
if [ -n "${SCALE_BEFORE:-}" ] && { [ "$ONLY" = scale ] || [ "$ONLY" = all ]; }; then
  if ! compgen -G "$SCALE_BEFORE/scale-*.json" >/dev/null; then
    echo "bench: SCALE_BEFORE=$SCALE_BEFORE holds no scale-*.json" >&2
    exit 2
  fi
  if [ "$(realpath -m "$SCALE_BEFORE")" = "$(realpath -m "$RESULTS")" ]; then
    echo "bench: SCALE_BEFORE is $RESULTS itself, which this run replaces; copy it elsewhere first" >&2
    exit 2
  fi
fi

started=$(date +%s)
echo "bench: building in Release in $BUILD_DIR" >&2
cmake --preset bench -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" >&2

WORK=$PWD/$BUILD_DIR/bench-work
# Only the files of the chosen mode are replaced: the other modes' results
# (and an earlier run kept in a folder beside them) stay.
mkdir -p "$RESULTS"
table_files=("$RESULTS"/workloads.json "$RESULTS"/e2e-*.json "$RESULTS"/mirror-*.json
  "$RESULTS"/table.md)
scale_files=("$RESULTS"/scale-*.json "$RESULTS"/limit-*.json "$RESULTS"/scale.md "$RESULTS"/scale.png
  "$RESULTS"/cycle-contracts.json "$RESULTS"/window-*.json)
catchup_files=("$RESULTS"/catchup-*.json "$RESULTS"/catchup.md)
case "$ONLY" in
  table) rm -f "${table_files[@]}" ;;
  scale) rm -f "${scale_files[@]}" ;;
  catchup) rm -f "${catchup_files[@]}" ;;
  all) rm -f "${table_files[@]}" "${scale_files[@]}" "${catchup_files[@]}" ;;
esac
rm -rf "$WORK"
mkdir -p "$WORK"
if [ "${KEEP_WORK:-0}" != 1 ]; then trap 'rm -rf "$WORK"' EXIT; fi
export SKYLOOM_BENCH_WORK=$WORK

# Catching up: SkyloomLiveSim --rate 1 --history 1 (a day of ticks waiting
# per counter) and the installed client headless, two charts per counter, at
# the shipped settings and at the fast pace, for 4 and 100 counters; then how
# far behind a slow speed mode ("every 5 minutes") stays with a counter that
# trades five ticks a second (CATCHUP_LAG_SECONDS=0 leaves that out).
catchup() {
  local limit=${CATCHUP_LIMIT:-600}
  for counters in 4 100; do
    for pace in default fast; do
      echo "bench: catch-up, $counters counters, $pace pace" >&2
      fast=0
      [ "$pace" = fast ] && fast=1
      "$BUILD_DIR/bench/skyloom_catchup_bench" --counters "$counters" --fast "$fast" \
        --limit "$limit" >"$RESULTS/catchup-$counters-$pace.json" ||
        echo "bench: the catch-up run failed" >&2
    done
  done
  for counters in 4 100; do
    echo "bench: catch-up, $counters counters, CatchUp=0 (the old pace, cut short)" >&2
    "$BUILD_DIR/bench/skyloom_catchup_bench" --counters "$counters" --catch-up 0 \
      --limit $((counters == 4 ? 60 : 120)) >"$RESULTS/catchup-$counters-off.json" ||
      echo "bench: the catch-up run failed" >&2
  done
  local lag=${CATCHUP_LAG_SECONDS:-640}
  if [ "$lag" != 0 ]; then
    echo "bench: catch-up, every 5 minutes, 5 ticks/s, ${lag} s" >&2
    "$BUILD_DIR/bench/skyloom_catchup_bench" --counters 4 --speed-mode 0 --rate 5 \
      --seconds "$lag" >"$RESULTS/catchup-slow-mode.json" || echo "bench: the lag run failed" >&2
  fi
  "$PYTHON" bench/catchup_report.py "$RESULTS" | tee "$RESULTS/catchup.md"
}

if [ "$ONLY" = catchup ]; then
  catchup
  echo
  echo "Whole run: $(( $(date +%s) - started )) s. Reproduce: scripts/bench.sh catchup"
  exit 0
fi
# The pandas peer runs among the in-process workloads, interleaved with ours.
export SKYLOOM_BENCH_PYTHON=$PYTHON
export SKYLOOM_BENCH_PEER=$PWD/bench/peer_minute_bars.py

# The scale runs: the installed client headless against SkyloomLiveSim with
# 10 to 3 000 followed counters (two charts each), at 2 000 ticks/s in all
# and at 1 tick/s per counter (each followed by SCALE_TRACE seconds of
# strace counting syncs and opens per request), then two runs at the reply's
# line limit; the window at the shipped pace at 1 000 counters (the gaps
# between its repaints); and one cycle's storage work outside the client
# under three storage contracts (the reference rows). Results in
# $RESULTS/scale-*.json, cycle-contracts.json and window-*.json, their
# tables and plot (scale.png) beside.
SCALE_SECONDS=${SCALE_SECONDS:-30}
SCALE_TRACE=${SCALE_TRACE:-15}
SCALE_COUNTERS=${SCALE_COUNTERS:-10 100 1000 3000}
run_scale() {
  local n
  for n in $SCALE_COUNTERS; do
    echo "bench: scale, $n counters, 2 000 ticks/s in all, ${SCALE_SECONDS} s" >&2
    "$BUILD_DIR/bench/skyloom_e2e_bench" --seconds "$SCALE_SECONDS" --fast 1 --counters "$n" \
      --total-rate 2000 --trace "$SCALE_TRACE" --name "scale-total-$n" \
      >"$RESULTS/scale-total-$n.json" || echo "bench: the scale run failed" >&2
    echo "bench: scale, $n counters, 1 tick/s each, ${SCALE_SECONDS} s" >&2
    "$BUILD_DIR/bench/skyloom_e2e_bench" --seconds "$SCALE_SECONDS" --fast 1 --counters "$n" \
      --rate 1 --trace "$SCALE_TRACE" --name "scale-each-$n" >"$RESULTS/scale-each-$n.json" ||
      echo "bench: the scale run failed" >&2
  done
  if [ "${SCALE_EXTRA:-1}" != 0 ]; then
    echo "bench: the window at the shipped pace, 1 000 counters, 1 tick/s each, 120 s" >&2
    "$BUILD_DIR/bench/skyloom_window_bench" --counters 1000 --seconds 120 \
      >"$RESULTS/window-default-1000.json" || echo "bench: the window run failed" >&2
    echo "bench: one cycle over 1 000 counters outside the client, three contracts" >&2
    "$BUILD_DIR/bench/skyloom_cycle_bench" --counters 1000 --cycles 3 --repeats 3 \
      >"$RESULTS/cycle-contracts.json" || echo "bench: the cycle run failed" >&2
  fi
  # A reply of MaxRecord (100) ticks for each of N counters has N * 103 lines:
  # 310 counters stay under the 32 767 a reply may hold, 330 go over it.
  if [ "${SCALE_LIMIT:-1}" != 0 ]; then
    for n in 310 330; do
      echo "bench: reply limit, $n counters, every reply full, 20 s" >&2
      "$BUILD_DIR/bench/skyloom_e2e_bench" --seconds 20 --fast 1 --counters "$n" --rate 400 \
        --watch 2 --name "limit-$n" >"$RESULTS/limit-$n.json" ||
        echo "bench: the reply-limit run failed" >&2
    done
  fi
  "$PYTHON" bench/scale_report.py "$RESULTS" ${SCALE_BEFORE:-} | tee "$RESULTS/scale.md"
}
if [ "$ONLY" = scale ]; then
  run_scale
  echo
  echo "Scale runs: $(( $(date +%s) - started )) s. Reproduce: scripts/bench.sh scale"
  exit 0
fi

echo "bench: in-process workloads and the pandas peer, interleaved (Google Benchmark)" >&2
"$BUILD_DIR/bench/skyloom_bench" --benchmark_out="$RESULTS/workloads.json" \
  --benchmark_out_format=json --benchmark_display_aggregates_only=true \
  --benchmark_enable_random_interleaving=true >&2 ||
  echo "bench: the in-process workloads failed; the table shows what finished" >&2

for pace in default fast; do
  echo "bench: end to end, $pace pace, ${E2E_SECONDS} s" >&2
  fast=0
  [ "$pace" = fast ] && fast=1
  "$BUILD_DIR/bench/skyloom_e2e_bench" --seconds "$E2E_SECONDS" --fast "$fast" \
    >"$RESULTS/e2e-$pace.json" || echo "bench: the end-to-end run failed" >&2
done

# The PostgreSQL mirror, against a real server started for the run: a day's
# backlog of 100 counters (28 800 ticks each, one a second on average), then
# 1 000 counters storing a tick a second each.
echo "bench: mirror, a day's backlog of 100 counters" >&2
"$BUILD_DIR/bench/skyloom_mirror_bench" backlog --counters 100 --ticks "${MIRROR_TICKS:-28800}" \
  >"$RESULTS/mirror-backlog.json" || echo "bench: the mirror backlog run failed" >&2
echo "bench: mirror, 1 000 counters at 1 tick/s, ${E2E_SECONDS} s" >&2
"$BUILD_DIR/bench/skyloom_mirror_bench" live --counters 1000 --seconds "$E2E_SECONDS" \
  >"$RESULTS/mirror-live.json" || echo "bench: the mirror live run failed" >&2
# The feed's own tick-to-chart delay with 1 000 counters at a tick a second,
# the installed client headless, without and with the mirror.
for mirror in 0 1; do
  echo "bench: end to end, 1 000 counters at 1 tick/s, mirror $mirror, ${E2E_SECONDS} s" >&2
  "$BUILD_DIR/bench/skyloom_e2e_bench" --seconds "$E2E_SECONDS" --fast 1 --counters 1000 \
    --rate 1 --mirror "$mirror" --name "mirror-e2e-$mirror" >"$RESULTS/mirror-e2e-$mirror.json" ||
    echo "bench: the end-to-end mirror run failed" >&2
done

PYTHON=$PYTHON "$PYTHON" bench/report.py "$RESULTS" | tee "$RESULTS/table.md"
echo
if [ "$ONLY" = table ]; then
  echo "Main table: $(( $(date +%s) - started )) s. Reproduce: scripts/bench.sh table"
  exit 0
fi
run_scale
echo
catchup
echo
echo "Whole run: $(( $(date +%s) - started )) s. Reproduce: scripts/bench.sh"
