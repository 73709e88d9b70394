#!/usr/bin/env python3
"""The catch-up table of one bench run.

    catchup_report.py RESULTS_DIR

RESULTS_DIR holds catchup-*.json, one line of JSON each from
skyloom_catchup_bench.
"""
import glob
import os
import sys

from report import load


def name_of(path):
    return os.path.basename(path)[len("catchup-"):-len(".json")]


def settings(r):
    pace = "as shipped" if r["pace"] == "default" else "FastProcessing=1"
    return pace + ("" if r["catch_up"] else ", CatchUp=0")


def main(d):
    rows = []
    order = ["4-off", "4-default", "4-fast", "100-off", "100-default", "100-fast", "slow-mode"]
    paths = glob.glob(os.path.join(d, "catchup-*.json"))
    paths.sort(key=lambda p: (order.index(name_of(p)) if name_of(p) in order else len(order), p))
    for path in paths:
        r = load(path)
        name = name_of(path)
        if r is None:
            rows.append(f"| {name} | failed | — | — | — |")
            continue
        # A run whose client crashed or would not stop proves nothing, and
        # error-log entries say the figures may hide a fault.
        clean = r.get("clean_exit", True)
        problems = r.get("client_problems", 0)
        note = "" if problems == 0 else f" ({problems} client errors!)"
        if not clean:
            note += " (the client did not exit cleanly)"
        if r.get("lag_window_s", 0) > 0:
            # The interval runs from the end of one request to the start of
            # the next, so the lag may also hold that request's own time.
            met = r["max_lag_s"] <= r["interval_s"] + 5
            rows.append(
                f"| {r['counters']} counters, {r['rate_per_counter']:g} ticks/s each, speed mode "
                f"{r['speed_mode']} ({r['interval_s']} s), {settings(r)}, {r['lag_window_s']:.0f} s "
                f"| most behind: {r['max_lag_s']:.0f} s ({r['max_lag_ticks']:.0f} ticks){note} "
                f"| — | goal: ≤ {r['interval_s']} s + 5 s (one request's time) | "
                f"{'failed' if not clean else 'yes' if met else '**no**'} |")
            continue
        if r["caught_up"]:
            done = f"{r['caught_up_s']:.1f} s"
        elif r["estimated_caught_up_s"] > 0:
            done = f"not within the limit (≈ {r['estimated_caught_up_s']:.0f} s at this rate)"
        else:
            done = "not within the limit (too short for an estimate)"
        goal, met = "—", "—"
        if r["counters"] == 4 and r["pace"] == "default" and r["catch_up"]:
            goal = "≥ 2 000 ticks/s"
            met = "yes" if r["backlog_ticks_per_counter_per_s"] >= 2000 else "**no**"
        if not clean:
            met = "failed"
        rows.append(
            f"| {r['counters']} counters, {r['history_ticks_per_counter']:.0f} ticks each, "
            f"{settings(r)} | {r['backlog_ticks_per_counter_per_s']:.0f} ticks/s per counter "
            f"(slowest {r['slowest_counter_ticks_per_s']:.0f}){note} | {done}, {r['data_requests']} "
            f"requests | {goal} | {met} |")
    print("| catch-up workload | while the backlog lasts | every counter holds the stream after "
          "| goal | met |")
    print("|---|---|---|---|---|")
    for row in rows:
        print(row)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
