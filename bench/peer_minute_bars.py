#!/usr/bin/env python3
"""The peer workload: the 5-minute bars of a tick database built the way a
user would with pandas (read the ticks with sqlite3, group them into bars,
write the bars back with to_sql), timed against our own full rebuild.

    peer_minute_bars.py TICKS TEMPLATE WORKDIR [--compare OUR_CHART] [--repetitions N]

The bars follow the client's rule exactly: a bar covers n clock minutes
from the minute of its first tick; it carries the first price as Open, the
highest and lowest, the last price as Close, the summed volume, the last
open interest, and the time and number of its last tick. Prints one line
of JSON: the time of each repetition, their median, the bar count and
whether the bars equal the client's.
"""
import argparse
import json
import shutil
import sqlite3
import statistics
import time

import numpy as np
import pandas as pd

BAR_MINUTES = 5
COLUMNS = ["DateTime", "No", "Open", "High", "Low", "Close", "Volume", "OpenInt", "TradeDate"]


def build_bars(tick_path, chart_path, n=BAR_MINUTES):
    with sqlite3.connect(tick_path) as con:
        ticks = pd.read_sql_query(
            "SELECT DateTime, No, Price, Volume, OpenInt FROM Counter ORDER BY DateTime, No", con)
    minute = (pd.to_datetime(ticks["DateTime"], format="%Y-%m-%d %H:%M:%S")
              .values.astype("datetime64[m]").astype(np.int64))

    # Which bar each distinct minute opens or joins: a short walk, since a
    # bar starts at the minute of the first tick that does not fit before.
    minutes = np.unique(minute)
    bar_of_minute = np.empty(len(minutes), dtype=np.int64)
    start, bar = None, -1
    for i, m in enumerate(minutes.tolist()):
        if start is None or m - start > n - 1:
            bar += 1
            start = m
        bar_of_minute[i] = bar
    groups = ticks.groupby(bar_of_minute[np.searchsorted(minutes, minute)], sort=True)

    bars = pd.DataFrame({
        "DateTime": groups["DateTime"].last(),
        "No": groups["No"].last(),
        "Open": groups["Price"].first(),
        "High": groups["Price"].max(),
        "Low": groups["Price"].min(),
        "Close": groups["Price"].last(),
        "Volume": groups["Volume"].sum(),
        "OpenInt": groups["OpenInt"].last(),
    })
    # "yymmddhhnnss" and the last two characters of "0" + No, as the client sorts bars.
    when = bars["DateTime"].str
    bars["TradeDate"] = (when.slice(2, 4) + when.slice(5, 7) + when.slice(8, 10) +
                         when.slice(11, 13) + when.slice(14, 16) + when.slice(17, 19) +
                         ("0" + bars["No"].astype(str)).str[-2:])
    with sqlite3.connect(chart_path) as con:
        bars.to_sql("Counter", con, if_exists="append", index=False)
    return len(bars)


def chart_rows(path):
    with sqlite3.connect(path) as con:
        return con.execute("SELECT " + ", ".join(COLUMNS) + " FROM Counter ORDER BY TradeDate, DateTime").fetchall()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("ticks")
    parser.add_argument("template")
    parser.add_argument("workdir")
    parser.add_argument("--compare")
    parser.add_argument("--repetitions", type=int, default=3)
    args = parser.parse_args()

    times, bars = [], 0
    chart = f"{args.workdir}/peer5M.skd"
    for _ in range(args.repetitions):
        shutil.copyfile(args.template, chart)
        started = time.perf_counter()
        bars = build_bars(args.ticks, chart)
        times.append(time.perf_counter() - started)

    result = {"seconds": times, "median_s": statistics.median(times), "bars": bars,
              "pandas": pd.__version__}
    if args.compare:
        result["matches_ours"] = chart_rows(chart) == chart_rows(args.compare)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
