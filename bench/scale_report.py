#!/usr/bin/env python3
"""Turns the scale runs of one bench run into their table and their plot.

    scale_report.py RESULTS_DIR [BEFORE_DIR]

RESULTS_DIR holds scale-total-N.json (2 000 ticks/s spread over N counters),
scale-each-N.json (1 tick/s per counter), limit-N.json (every reply full)
and cycle-contracts.json (skyloom_cycle_bench: one cycle's storage work
outside the client, the reference rows). Prints the tables (Markdown) and
writes RESULTS_DIR/scale.png. With BEFORE_DIR (the same runs of an earlier
build) the plot also shows those.
"""
import glob
import json
import os
import re
import sys


def load_runs(d):
    runs = {}
    for path in glob.glob(os.path.join(d, "*.json")):
        m = re.fullmatch(r"(scale-total|scale-each|limit)-(\d+)\.json", os.path.basename(path))
        if not m:
            continue
        try:
            with open(path) as f:
                runs[(m.group(1), int(m.group(2)))] = json.load(f)
        except (OSError, ValueError):
            runs[(m.group(1), int(m.group(2)))] = None
    return runs


def keeps_up(e):
    """No growing backlog: what the server released and the client has not
    stored grew by less than two seconds of the offered rate over the window."""
    offered = e["rate_per_counter"] * e["counters"]
    return e["backlog_end"] - e["backlog_start"] < 2 * offered


def table(runs):
    head = ("counters (charts)", "offered", "stored", "client CPU", "CPU per 1 000 ticks",
            "data requests/s", "most ticks in a reply", "delay p50 / p99", "peak memory",
            "backlog start → end", "keeps up", "syncs / opens per request", "descriptors",
            "logs on disk")
    out = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    for kind, label in (("scale-total", "2 000 ticks/s in all"), ("scale-each", "1 tick/s per counter"),
                        ("limit", "reply limit: every reply full")):
        ns = sorted(n for k, n in runs if k == kind)
        if not ns:
            continue
        out.append(f"| **{label}** |" + " |" * (len(head) - 1))
        for n in ns:
            e = runs[(kind, n)]
            if not e:
                out.append(f"| {n} ({2 * n}) | failed |" + " |" * (len(head) - 2))
                continue
            offered = e["rate_per_counter"] * e["counters"]
            stored = e["ticks_stored"] / e["seconds"]
            note = "" if e["client_problems"] == 0 else f" ({e['client_problems']} error-log entries)"
            out.append("| " + " | ".join((
                f"{n} ({e['charts']})",
                f"{offered:,.0f} ticks/s".replace(",", " "),
                f"{stored:,.0f} ticks/s".replace(",", " ") + note,
                f"{e['cpu_percent']:.1f} %",
                f"{e['cpu_s_per_1000_ticks'] * 1e3:.0f} ms",
                f"{e['requests_per_s']:.2f}",
                f"{e['most_reply_ticks']}",
                f"{e['delay_median_s']:.2f} s / {e['delay_p99_s']:.2f} s",
                f"{e['peak_rss_mb']:.0f} MB",
                f"{e['backlog_start']} → {e['backlog_end']}",
                "yes" if keeps_up(e) else "**no**",
                per_request(e),
                f"{e['open_descriptors']}" if "open_descriptors" in e else "",
                f"{e['log_mb']:.0f} MB" if "log_mb" in e else "")) + " |")
    return "\n".join(out)


def per_request(e):
    """Syncs and opens per data request, from the strace stretch after the window."""
    if e.get("syncs_per_request", -1) < 0:
        return ""
    return f"{e['syncs_per_request']:,.0f} / {e['opens_per_request']:,.0f}".replace(",", " ")


def contracts(d):
    """The reference rows: one cycle over N counters (3 N files) outside the client."""
    rows = []
    try:
        with open(os.path.join(d, "cycle-contracts.json")) as f:
            rows = [json.loads(line) for line in f if line.strip().startswith("{")]
    except (OSError, ValueError):
        return ""
    names = {"today": "a connection opened and closed per use, every close checkpointing",
             "kept": "every file kept open, no automatic checkpoint, a staggered PASSIVE one every 10 cycles",
             "floor": "floor: every counter in one file, one transaction"}
    head = ("contract, one cycle (WAL + synchronous=NORMAL)", "wall per cycle", "CPU per cycle",
            "syncs per cycle", "opens per cycle", "SQLite heap per kept connection")
    out = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    order = {"today": 0, "kept": 1, "floor": 2}
    for r in sorted(rows, key=lambda r: order.get(r["contract"], 9)):
        heap = r["heap_per_kept_connection_bytes"]
        out.append("| " + " | ".join((
            f"{names.get(r['contract'], r['contract'])} ({r['counters']} counters, {r['files']} files)",
            f"{r['wall_s']:.2f} s ({r['wall_x_floor']:.1f} ×)",
            f"{r['cpu_s']:.2f} s ({r['cpu_x_floor']:.1f} ×)",
            f"{r['syncs']:.0f}", f"{r['opens']:.0f}",
            f"{heap / 1024:.0f} KB" if heap else "–")) + " |")
    return "\n".join(out)


def plot(runs, before, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("\n(no plot: python3-matplotlib is missing; scripts/install-deps.sh bench installs it)")
        return
    fig, axes = plt.subplots(1, 3, figsize=(15, 4.5))
    panels = (("cpu_s_per_1000_ticks", 1e3, "client CPU per 1 000 stored ticks (ms)"),
              ("delay_p99_s", 1, "tick-to-chart delay p99 (s)"),
              ("cpu_percent", 1, "client CPU (% of one core)"))
    series = [(runs, "", "-")]
    if before:
        series.append((before, " (before)", ":"))
    for ax, (key, scale, title) in zip(axes, panels):
        for data, suffix, style in series:
            for kind, label, marker in (("scale-total", "2 000 ticks/s in all", "o"),
                                        ("scale-each", "1 tick/s per counter", "s")):
                pts = sorted((n, e[key] * scale) for (k, n), e in data.items() if k == kind and e)
                if pts:
                    ax.plot([p[0] for p in pts], [p[1] for p in pts], style, marker=marker,
                            label=label + suffix)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("followed counters (two charts each)")
        ax.set_title(title)
        ax.grid(True, which="both", alpha=0.3)
    axes[1].axhline(2, color="grey", linewidth=0.8)
    axes[2].axhline(25, color="grey", linewidth=0.8)
    axes[0].legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    print(f"\nPlot: {path}")


def main():
    d = sys.argv[1]
    runs = load_runs(d)
    before = None
    if len(sys.argv) > 2:
        before = load_runs(sys.argv[2])
        if not any(kind != "limit" for kind, _ in before):
            sys.exit(f"scale_report.py: {sys.argv[2]} holds no scale-*.json")
    print(table(runs))
    reference = contracts(d)
    if reference:
        print("\nReference, outside the client (skyloom_cycle_bench, medians of the repeats):\n")
        print(reference)
    plot(runs, before, os.path.join(d, "scale.png"))


if __name__ == "__main__":
    main()
