#!/usr/bin/env python3
"""Turns the results of one bench run into the table: workload, our figure,
the baseline's figure from the same run, the ratio, the goal, met or not.

    report.py RESULTS_DIR

RESULTS_DIR holds workloads.json (Google Benchmark, every repetition, the
pandas peer among them) and e2e-default.json / e2e-fast.json.
Every timing is the median of the repetitions.
"""
import json
import os
import platform
import sqlite3
import statistics
import subprocess
import sys


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def workload_medians(results):
    """name -> (median seconds, median items per second, repetitions, error)"""
    runs, errors = {}, {}
    for b in results.get("benchmarks", []) if results else []:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"].split("/iterations")[0]
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "failed")
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        runs.setdefault(name, []).append((b["real_time"] * scale, b.get("items_per_second")))
    out = {}
    for name in set(runs) | set(errors):
        r = runs.get(name, [])
        secs = statistics.median(t for t, _ in r) if r else None
        rates = [i for _, i in r if i]
        out[name] = (secs, statistics.median(rates) if rates else None, len(r), errors.get(name))
    return out


def rate(v):
    return "—" if v is None else (f"{v / 1e6:.2f} M ticks/s" if v >= 1e6 else
                                  f"{v / 1e3:.1f} k ticks/s" if v >= 1e3 else f"{v:.0f} ticks/s")


def ms(v):
    return "—" if v is None else (f"{v:.2f} s" if v >= 10 else f"{v * 1e3:.1f} ms" if v < 1
                                  else f"{v:.3f} s")


def fmt_ratio(r):
    return "—" if r is None else (f"{r:.2f}" if r >= 0.1 else f"{r:.2g}")


def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    mem = 0
    try:
        with open("/proc/meminfo") as f:
            mem = int(next(l.split()[1] for l in f if l.startswith("MemTotal"))) / 1024 / 1024
    except (OSError, StopIteration):
        pass
    qt = subprocess.run(["sh", "-c", "pkg-config --modversion Qt6Core 2>/dev/null || "
                         "dpkg-query -W -f='${Version}' libqt6core6 2>/dev/null"],
                        capture_output=True, text=True).stdout.strip() or "?"
    return (f"{cpu}, {os.cpu_count()} cores, {mem:.0f} GB RAM, Linux {platform.release()}; "
            f"SQLite {sqlite3.sqlite_version}, Qt {qt}")


def main():
    d = sys.argv[1]
    w = workload_medians(load(os.path.join(d, "workloads.json")))
    raw = load(os.path.join(d, "workloads.json")) or {}
    matches = [b.get("bars_match") for b in raw.get("benchmarks", [])
               if b.get("run_name", "").startswith("peer/pandas") and b.get("run_type") == "iteration"]
    match = None if not matches or max(matches) < 0 else min(m for m in matches if m >= 0) == 1
    try:
        peer_version = subprocess.run([os.environ.get("PYTHON", "/usr/bin/python3"), "-c",
                                       "import pandas; print(pandas.__version__)"],
                                      capture_output=True, text=True).stdout.strip()
    except OSError:
        peer_version = ""
    e2e = {p: load(os.path.join(d, f"e2e-{p}.json")) for p in ("default", "fast")}
    rows = []

    def get(name):
        return w.get(name, (None, None, 0, "not run"))

    def row(label, ours, base, ratio, goal, test):
        met = "—" if test is None else ("n/a" if ratio is None else ("yes" if test(ratio) else "**no**"))
        rows.append((label, ours, base, fmt_ratio(ratio), goal, met))

    def rate_row(label, ours_name, base_name, goal, test):
        o, b = get(ours_name), get(base_name)
        ratio = o[1] / b[1] if o[1] and b[1] else None
        row(label, rate(o[1]) if not o[3] else "failed: " + o[3],
            rate(b[1]) if not b[3] else "failed: " + b[3], ratio, goal, test)

    def time_row(label, ours_name, base_name, goal, test):
        o, b = get(ours_name), get(base_name)
        ratio = o[0] / b[0] if o[0] and b[0] else None
        row(label, ms(o[0]) if not o[3] else "failed: " + o[3],
            ms(b[0]) if not b[3] else "failed: " + b[3], ratio, goal, test)

    rate_row("ingest, fast: UpdateData, 100 000 ticks (4 replies) vs plain prepared inserts",
             "ingest_fast/ours", "ingest_fast/baseline", "rate ≥ 0.5 × baseline", lambda r: r >= 0.5)
    rate_row("ingest, default pace: UpdateData, one 200-tick reply vs plain prepared inserts",
             "ingest_paced/ours", "ingest_paced/baseline", "none (cost of the pauses)", None)
    time_row("feed list, 200 counters: 10^6 ticks each vs 10^3 ticks each",
             "feed_list/1e6", "feed_list/1e3", "time ≤ 1.5 × baseline", lambda r: r <= 1.5)
    time_row("feed list, 200 counters of 10^3 ticks: none changed since the last list vs all changed",
             "feed_list/unchanged", "feed_list/1e3", "none (what the kept entries save)", None)
    rate_row("full rebuild, 5-tick chart, 10^6 ticks / 60 days, fast vs ordered scan",
             "rebuild_5T/ours", "rebuild/scan", "rate ≥ 1/3 × scan", lambda r: r >= 1 / 3)
    rate_row("full rebuild, 5-minute chart, 10^6 ticks / 60 days, fast vs ordered scan",
             "rebuild_5M/ours", "rebuild/scan", "rate ≥ 1/3 × scan", lambda r: r >= 1 / 3)
    rate_row("reference: the same 5-tick bars by a plain C++ loop on the bare SQLite API vs scan",
             "rebuild_5T/plain", "rebuild/scan", "none (the database's own floor)", None)
    rate_row("reference: the same 5-minute bars by a plain C++ loop on the bare SQLite API vs scan",
             "rebuild_5M/plain", "rebuild/scan", "none (the database's own floor)", None)
    rate_row("full rebuild, 5-tick chart, one day of 2 000 ticks, default pace vs scan",
             "rebuild_paced_5T/ours", "rebuild_paced/scan", "none (cost of the pauses)", None)
    rate_row("full rebuild, 5-minute chart, one day of 2 000 ticks, default pace vs scan",
             "rebuild_paced_5M/ours", "rebuild_paced/scan", "none (cost of the pauses)", None)
    time_row("incremental 5-tick chart, one new tick: 10^6 vs 10^3 ticks of history",
             "incremental_5T/1e6", "incremental_5T/1e3", "time ≤ 1.5 × baseline", lambda r: r <= 1.5)
    time_row("incremental 5-minute chart, one new tick: 10^6 vs 10^3 ticks of history",
             "incremental_5M/1e6", "incremental_5M/1e3", "time ≤ 1.5 × baseline", lambda r: r <= 1.5)
    time_row("once-a-run chart check (integrity check, indexes against the table) of the 5-tick chart of 10^6 ticks vs PRAGMA quick_check",
             "chart_check/ours", "chart_check/quick", "none (the cost of comparing the indexes)", None)
    time_row("compaction (CompactDB) of a purged 10^6-tick file vs VACUUM of a copy",
             "compaction/ours", "compaction/vacuum", "time ≤ 1.3 × baseline", lambda r: r <= 1.3)

    ours5m, pandas = get("rebuild_5M/ours"), get("peer/pandas")
    label = "peer: the same 5-minute bars from the same file, our full rebuild vs pandas"
    if peer_version:
        label += " " + peer_version
    if match is None:
        label += " (bars not compared)"
    elif not match:
        label += " (bars DIFFER)"
    speedup = pandas[0] / ours5m[0] if pandas[0] and ours5m[0] else None
    row(label, ms(ours5m[0]) if not ours5m[3] else "failed: " + ours5m[3],
        ms(pandas[0]) if not pandas[3] else "failed: " + pandas[3], speedup,
        "ours ≥ 5 × faster (ratio = pandas / ours)", lambda r: r >= 5)

    for pace, e in e2e.items():
        what = f"end to end, {pace} pace" + (" (as shipped)" if pace == "default" else " (FastProcessing=1)")
        if not e:
            rows.append((what, "failed", "—", "—", "", "n/a"))
            continue
        load_text = f"{e['rate_per_counter'] * e['counters']:g} ticks/s over {e['counters']} counters, {e['charts']} charts, {e['seconds']:.0f} s"
        note = "" if e.get("client_problems", 0) == 0 else f" ({e['client_problems']} client errors!)"
        rows.append((f"{what}: tick to chart delay p99 (median) — {load_text}{note}",
                     f"{e['delay_p99_s']:.2f} s ({e['delay_median_s']:.2f} s)", "—", "—", "p99 < 2.5 s",
                     "yes" if e["delay_p99_s"] < 2.5 and e["unseen"] == 0 else "**no**"))
        rows.append((f"{what}: client CPU, share of one core", f"{e['cpu_percent']:.1f} %", "—", "—",
                     "< 5 %", "yes" if e["cpu_percent"] < 5 else "**no**"))
        rows.append((f"{what}: client peak memory (VmHWM)", f"{e['peak_rss_mb']:.0f} MB", "—", "—",
                     "< 150 MB", "yes" if e["peak_rss_mb"] < 150 else "**no**"))

    backlog = load(os.path.join(d, "mirror-backlog.json"))
    if backlog:
        rows.append((f"PostgreSQL mirror, a day's backlog: {backlog['counters']} counters, "
                     f"{backlog['ticks']:,} ticks vs COPY into a table without index (same run)",
                     f"{backlog['ticks_per_s']:,.0f} ticks/s ({backlog['seconds']:.1f} s)",
                     f"{backlog['copy_ticks_per_s']:,.0f} ticks/s",
                     fmt_ratio(backlog['ticks_per_s'] / backlog['copy_ticks_per_s']),
                     "≥ 20 000 ticks/s, < 60 s",
                     "yes" if backlog['ticks_per_s'] >= 20000 and backlog['seconds'] < 60
                     and backlog['errors'] == 0 else "**no**"))
    else:
        rows.append(("PostgreSQL mirror, a day's backlog", "failed", "—", "—", "", "n/a"))
    live = load(os.path.join(d, "mirror-live.json"))
    if live:
        rows.append((f"PostgreSQL mirror, {live['counters']} counters at 1 tick/s for "
                     f"{live['seconds']} s: tick database commit to PostgreSQL, p99 (median)",
                     f"{live['lag_p99_s']:.2f} s ({live['lag_median_s']:.2f} s)", "—", "—",
                     "p99 < 2 s", "yes" if live['lag_p99_s'] < 2 and live['errors'] == 0
                     else "**no**"))
    else:
        rows.append(("PostgreSQL mirror, live lag", "failed", "—", "—", "", "n/a"))
    off, on = (load(os.path.join(d, f"mirror-e2e-{m}.json")) for m in (0, 1))
    if off and on:
        # "Unchanged within its spread": the p99 with the mirror no further
        # above the p99 without than the run's own spread (p99 less median).
        spread = max(off["delay_p99_s"] - off["delay_median_s"], 0.05)
        ok = on["delay_p99_s"] <= off["delay_p99_s"] + spread and on["mirrored"] > 0
        rows.append((f"end to end, 1 000 counters at 1 tick/s, fast pace: tick to chart p99 (median) "
                     f"with the mirror ({on['mirrored']:,} ticks mirrored) vs without",
                     f"{on['delay_p99_s']:.2f} s ({on['delay_median_s']:.2f} s)",
                     f"{off['delay_p99_s']:.2f} s ({off['delay_median_s']:.2f} s)",
                     fmt_ratio(on["delay_p99_s"] / off["delay_p99_s"]) if off["delay_p99_s"] else "—",
                     "p99 within the run's spread (p99 − median) of the baseline",
                     "yes" if ok else "**no**"))
    else:
        rows.append(("end to end with the PostgreSQL mirror", "failed", "—", "—", "", "n/a"))

    print(f"Machine: {machine()}")
    print(f"Cores: {os.cpu_count()}  (every workload runs on one thread; timings are medians of the repetitions)")
    print()
    header = ("workload", "ours", "baseline (same run)", "ratio", "goal", "met")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()
