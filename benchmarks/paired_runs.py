#!/usr/bin/env python3
"""Times two commands as whole processes, in turn (A B A B ...), after a
warm-up run of each, and prints one line: the median wall seconds of each,
the median of the pair-by-pair ratios A/B, the median peak resident
memory of each in MiB, and the median of the pair-by-pair ratios of
processor time (user and system, the processes each waited for included),
which where a command runs many threads moves less with where the
scheduler puts them than its wall time does. Pairs in turn keep a slow spell of a shared machine
from falling on one side only. Before each run, the files named by --remove
are removed, outside the timed part; their output is thrown away.

  paired_runs.py [--pairs N] [--remove FILE]... [--env-a K=V] [--env-b K=V] -- A... --vs B...
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def run(command, env, removed):
    for path in removed:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass
    started = time.perf_counter()
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - started
    if status != 0:
        sys.exit(f"paired_runs: {' '.join(command)} ended with status {status}")
    return wall, usage.ru_maxrss / 1024, usage.ru_utime + usage.ru_stime


def environment(settings):
    env = dict(os.environ)
    for setting in settings:
        key, _, value = setting.partition("=")
        env[key] = value
    return env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=9)
    parser.add_argument("--remove", action="append", default=[])
    parser.add_argument("--env-a", action="append", default=[])
    parser.add_argument("--env-b", action="append", default=[])
    parser.add_argument("commands", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    words = options.commands[1:] if options.commands[:1] == ["--"] else options.commands
    if "--vs" not in words:
        sys.exit("paired_runs: give the two commands as A... --vs B...")
    split = words.index("--vs")
    a, b = words[:split], words[split + 1:]
    env_a, env_b = environment(options.env_a), environment(options.env_b)
    run(a, env_a, options.remove)
    run(b, env_b, options.remove)
    times_a, times_b, peaks_a, peaks_b, ratios, cpu_ratios = [], [], [], [], [], []
    for _ in range(options.pairs):
        wall_a, peak_a, cpu_a = run(a, env_a, options.remove)
        wall_b, peak_b, cpu_b = run(b, env_b, options.remove)
        times_a.append(wall_a)
        times_b.append(wall_b)
        peaks_a.append(peak_a)
        peaks_b.append(peak_b)
        ratios.append(wall_a / wall_b)
        cpu_ratios.append(cpu_a / max(cpu_b, 1e-6))
    print(f"{statistics.median(times_a):.3f} {statistics.median(times_b):.3f} {statistics.median(ratios):.2f} "
          f"{statistics.median(peaks_a):.0f} {statistics.median(peaks_b):.0f} {statistics.median(cpu_ratios):.2f}")


if __name__ == "__main__":
    main()
