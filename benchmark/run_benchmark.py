#!/usr/bin/env python3
"""The cost of one supervision cycle, beside its floor.

Runs velnor_ini at kick interval 0 on the simulated board for a fixed number of
cycles (ended by the driver refusing the next keep-alive), and the floor program
that does only the kernel's part of a cycle, the same number of times. Prints,
per cycle: CPU time in user and system mode (medians over alternating runs),
system calls by kind (counted by strace in a further run of each), and the peak
resident memory, with the ratios.
It prints figures; it passes or fails nothing.
"""

import argparse
import collections
import os
import statistics
import subprocess
import sys
import tempfile


def run_on_board(build, fixture, cycles, command, directory):
    boardsim = os.path.join(build, "tools/boardsim/boardsim")
    options = ["--fixture", fixture, "--refuse-keepalive-from", str(cycles + 1)]
    environment = dict(os.environ, MYHOME=directory, HOSTNAME="node1")
    with open(os.devnull, "wb") as null:
        subprocess.run([boardsim] + options + ["--"] + command, cwd=directory, env=environment,
                       stdout=null, stderr=null, check=False)


def cost(build, fixture, cycles, program, directory):
    """user µs, system µs, peak RSS KiB of one run."""
    report = os.path.join(directory, "cost")
    run_on_board(build, fixture, cycles, [os.path.join(build, "benchmark/measure"), report] + program, directory)
    with open(report) as item:
        user, system, rss, _ = item.read().split()
    return int(user), int(system), int(rss)


def system_calls(build, fixture, cycles, program, directory):
    """Calls by kind in one run, as strace counts them."""
    report = os.path.join(directory, "strace")
    run_on_board(build, fixture, cycles, ["strace", "-f", "-c", "-o", report, "--"] + program, directory)
    counts = collections.Counter()
    with open(report) as item:
        for line in item:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/default", help="a host build with the simulator")
    parser.add_argument("--fixture", default="tools/boardsim/fixtures/nominal-board")
    parser.add_argument("--cycles", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=5,
                        help="runs of each program, alternating; CPU figures are the medians")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    fixture = os.path.abspath(arguments.fixture)
    cycles = arguments.cycles

    programs = {
        "supervisor": [os.path.join(build, "supervisor/velnor_ini"), "30", "0"],
        "floor": [os.path.join(build, "benchmark/cycle_floor"), "floor.log"],
    }
    # Alternating the programs spreads the machine's changing load over both.
    costs = {name: [] for name in programs}
    for _ in range(arguments.rounds):
        for name, program in programs.items():
            with tempfile.TemporaryDirectory(prefix="velnor-bench-") as directory:
                costs[name].append(cost(build, fixture, cycles, program, directory))
    figures = {}
    for name, program in programs.items():
        with tempfile.TemporaryDirectory(prefix="velnor-bench-") as directory:
            calls = system_calls(build, fixture, cycles, program, directory)
        runs = costs[name]
        figures[name] = {
            "user": statistics.median(run[0] for run in runs) / cycles,
            "system": statistics.median(run[1] for run in runs) / cycles,
            "total": statistics.median(run[0] + run[1] for run in runs) / cycles,
            "rss": max(run[2] for run in runs),
            "calls": calls,
        }

    ours, floor = figures["supervisor"], figures["floor"]

    def row(label, a, b, unit, ratio=True):
        relation = ("%8.2fx" % (a / b)) if ratio and b else ("%+9.2f" % (a - b))
        print("%-28s %12.2f %12.2f %s  %s" % (label, a, b, relation, unit))

    print("cycles: %d, velnor_ini 30 0 on the simulated board (nominal fixture), standard output to /dev/null;"
          " CPU: medians of %d runs of each" % (cycles, arguments.rounds))
    print("%-28s %12s %12s %9s" % ("per cycle", "supervisor", "floor", "ratio"))
    row("CPU user", ours["user"], floor["user"], "µs")
    row("CPU system", ours["system"], floor["system"], "µs")
    row("CPU total", ours["total"], floor["total"], "µs")
    total_ours = sum(ours["calls"].values()) / cycles
    total_floor = sum(floor["calls"].values()) / cycles
    row("system calls", total_ours, total_floor, "calls (difference)", ratio=False)
    kinds = sorted(set(ours["calls"]) | set(floor["calls"]),
                   key=lambda kind: -(ours["calls"][kind] + floor["calls"][kind]))
    for kind in kinds:
        a, b = ours["calls"][kind] / cycles, floor["calls"][kind] / cycles
        if a >= 0.001 or b >= 0.001:
            row("  " + kind, a, b, "", ratio=False)
    row("peak resident memory", ours["rss"], floor["rss"], "KiB (whole run)")
    print("goal: system calls at most the floor's plus 2 (here %+.2f); the CPU ratio is a figure, not a goal"
          % (total_ours - total_floor))
    return 0


if __name__ == "__main__":
    sys.exit(main())
