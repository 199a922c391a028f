#!/usr/bin/env python3
"""velnor-fleet on a fleet's journal, beside its floor.

Generates a journal export of BOARDS boards sending the supervisor's alive
line every 10 s for DAYS days (100 boards for 7 days: 6 million lines), has
systemd-journal-remote write it into a journal directory, as a collector's,
then runs velnor-fleet over it (its table and its picture) and the floor,
which reads the same entries with the same sd-journal calls and does
nothing with them. Prints, for each: the CPU time and the wall time
(medians over alternating runs) and the peak resident memory, with the
ratios; and how much more memory velnor-fleet holds than the floor, on a
journal of a seventh of the days and on the whole, so that memory that grew
with the lines would show.
It prints figures; it passes or fails nothing.
"""

import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote"
START_SECONDS = 1767225600  # 2026-01-01 00:00:00 UTC
INTERVAL_SECONDS = 10


def export_entries(boards, days, out):
    """The export, board after board in time order, as the uploads would have interleaved them."""
    cycles = days * 86400 // INTERVAL_SECONDS
    boot = "0123456789abcdef0123456789abcdef"
    for cycle in range(cycles):
        seconds = START_SECONDS + cycle * INTERVAL_SECONDS
        clock = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds))
        wave = math.sin(cycle / 500.0)
        parts = []
        for board in range(boards):
            host = "board-%03d" % board
            line = ("alive(%s): %s  Temperaturas:%.1f,44.5,43.2,41.0,-0.0,46.0,VIN:%.3fW CPU:0.567W GPU:0.000W \r"
                    % (host, clock, 45.0 + 5 * wave + board % 7, 1.2 + 0.1 * wave))
            usec = seconds * 1000000 + board * 1000
            parts.append("__REALTIME_TIMESTAMP=%d\n__MONOTONIC_TIMESTAMP=%d\n_BOOT_ID=%s\n_HOSTNAME=%s\n"
                         "_SYSTEMD_UNIT=velnor_ini.service\nMESSAGE=%s\n\n" % (usec, usec - START_SECONDS * 1000000 + 1,
                                                                                 boot, host, line))
        out.write("".join(parts).encode())


def make_journal(directory, boards, days):
    os.makedirs(directory)
    started = time.monotonic()
    writer = subprocess.Popen([JOURNAL_REMOTE, "--output=%s/fleet.journal" % directory, "-"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    export_entries(boards, days, writer.stdin)
    writer.stdin.close()
    if writer.wait() != 0:
        raise RuntimeError("systemd-journal-remote failed")
    size = sum(os.path.getsize(os.path.join(directory, name)) for name in os.listdir(directory))
    print("# journal: %d boards, %d days, %d lines, %.0f MiB in %d files, written in %.0f s"
          % (boards, days, boards * days * 86400 // INTERVAL_SECONDS, size / 2**20, len(os.listdir(directory)),
             time.monotonic() - started))


def cost(measure, command, directory):
    """(CPU s, wall s, peak RSS KiB) of one run."""
    report = os.path.join(directory, "cost")
    started = time.monotonic()
    with open(os.devnull, "wb") as null:
        subprocess.run([measure, report] + command, stdout=null, check=False)
    wall = time.monotonic() - started
    with open(report) as item:
        user, system, rss, status = item.read().split()
    if status != "0":
        raise RuntimeError("%s exited %s" % (command[0], status))
    return (int(user) + int(system)) / 1e6, wall, int(rss)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/default", help="a host build with the benchmark's floor")
    parser.add_argument("--boards", type=int, default=100)
    parser.add_argument("--days", type=int, default=7)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--work", help="where the journals go (default: a temporary directory)")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    fleet = os.path.join(build, "fleet", "velnor-fleet")
    floor = os.path.join(build, "benchmark", "fleet_floor")
    measure = os.path.join(build, "benchmark", "measure")
    work = arguments.work or tempfile.mkdtemp(prefix="velnor-fleet-benchmark.")
    try:
        week = os.path.join(work, "journal")
        shorter = os.path.join(work, "journal-shorter")
        shutil.rmtree(week, ignore_errors=True)
        shutil.rmtree(shorter, ignore_errors=True)
        make_journal(week, arguments.boards, arguments.days)
        picture = os.path.join(work, "fleet.svg")
        fleet_command = [fleet, "--directory", week, "--picture", picture]
        runs = {"velnor-fleet": [], "floor": []}
        for _ in range(arguments.rounds):
            runs["velnor-fleet"].append(cost(measure, fleet_command, work))
            runs["floor"].append(cost(measure, [floor, week], work))
        figures = {name: [statistics.median(column) for column in zip(*values)] for name, values in runs.items()}
        for name, (cpu, wall, rss) in figures.items():
            print("%-13s CPU %7.2f s  wall %7.2f s  peak RSS %7d KiB" % (name, cpu, wall, rss))
        fleet_cpu, fleet_wall, fleet_rss = figures["velnor-fleet"]
        floor_cpu, floor_wall, floor_rss = figures["floor"]
        print("ratio         CPU %7.2f    wall %7.2f    peak RSS %7.2f" % (fleet_cpu / floor_cpu, fleet_wall / floor_wall,
                                                                           fleet_rss / floor_rss))
        # The same boards for a seventh of the days: memory that grew with the lines would show here.
        days = max(1, arguments.days // 7)
        # The journal's maps count in both programs' resident sets: what
        # velnor-fleet holds of its own is what it holds above the floor's.
        make_journal(shorter, arguments.boards, days)
        above = []
        for directory in (shorter, week):
            _, _, own = cost(measure, [fleet, "--directory", directory], work)
            _, _, under = cost(measure, [floor, directory], work)
            above.append(own - under)
        print("velnor-fleet's peak RSS above the floor's, table only: %d KiB over %d days, %d KiB over %d days"
              % (above[0], days, above[1], arguments.days))
    finally:
        if not arguments.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
