#!/usr/bin/env python3
"""velnor-fleet on a fleet's journal, in both of the collector's layouts,
beside floors that read the same journal and share no code with it.

Generates a week (DAYS days) of BOARDS boards, each sending the
supervisor's alive line every 10 s with the fields journald gives it, and
among them reboots, watchdog resets, link losses, boards that fall silent,
clones that share a host name, lines cut short and nan rails. Has
systemd-journal-remote write it in the collector's default layout, one file
a sending host (remote-HOST.journal), and as one stream of files
(--output=). Then runs, each over several alternating rounds:
- one stream: velnor-fleet's table against a minimal reader of MESSAGE,
  _HOSTNAME and the time over the whole directory (the goal: at most 1.2x);
- a file a host: velnor-fleet's table against a reader of the same fields
  as velnor-fleet that opens each file on its own, one after another (the
  goal: within 2x);
and prints the CPU time, wall time and peak resident memory of each (the
medians), the ratios, and velnor-fleet's memory above the floor's on a
seventh of the days and on all of them, so that memory that grew with the
lines would show. With --picture, it also draws the week's picture.
It prints figures; it passes or fails nothing.
"""

import argparse
import concurrent.futures
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote"
START_SECONDS = 1767225600  # 2026-01-01 00:00:00 UTC
INTERVAL_SECONDS = 10


def board_plan(board, days):
    """What befalls one board over the days, drawn from its own seed."""
    chance = random.Random(board)
    span = days * 86400
    plan = {"host": "board-%03d" % board, "machine": hashlib.md5(b"board %d" % board).hexdigest(), "reboots": [],
            "losses": [],
            "silent_from": None, "nan_gpu": chance.random() < 0.05, "peak": None}
    # Two clones of one image, with the image's host name.
    if board in (97, 98):
        plan["host"] = "debian-board"
    for _ in range(chance.choice((0, 0, 0, 1, 2))):
        plan["reboots"].append((chance.randrange(3600, span - 3600), chance.random() < 0.3))
    for _ in range(chance.choice((0, 0, 1, 2))):
        begin = chance.randrange(3600, span - 3600)
        plan["losses"].append((begin, begin + chance.randrange(300, 3600)))
    if board % 25 == 3:
        plan["silent_from"] = span - chance.randrange(7 * 3600, 29 * 3600)
    if board == 0:
        plan["peak"] = span // 2
    plan["reboots"].sort()
    return plan


def board_hours(board, days):
    """The board's entries, in time order, in the journal's export format: an hour's text at a time."""
    plan = board_plan(board, days)
    host, machine = plan["host"], plan["machine"]
    chance = random.Random(1000 + board)
    boots = ["%032x" % chance.getrandbits(128) for _ in range(len(plan["reboots"]) + 1)]
    common = ("_MACHINE_ID=%s\n_HOSTNAME=%s\n_TRANSPORT=stdout\n_UID=0\n_GID=0\n_COMM=velnor_ini\n"
              "_EXE=/usr/sbin/velnor_ini\n_CMDLINE=/usr/sbin/velnor_ini 60 10\n_CAP_EFFECTIVE=0\n"
              "_SYSTEMD_CGROUP=/system.slice/velnor_ini.service\n_SYSTEMD_UNIT=velnor_ini.service\n"
              "_SYSTEMD_SLICE=system.slice\nSYSLOG_FACILITY=3\nSYSLOG_IDENTIFIER=velnor_ini\nPRIORITY=6\n"
              % (machine, host))
    parts = []
    state = {"boot": 0, "pid": 400 + board, "header": ""}

    def emit(seconds, message, extra=""):
        usec = seconds * 1000000 + board * 997
        parts.append("__REALTIME_TIMESTAMP=%d\n__MONOTONIC_TIMESTAMP=%d\n%s%sMESSAGE=%s\n\n"
                     % (usec, usec - START_SECONDS * 1000000 + 1, state["header"], extra, message))

    def start_boot(seconds, said_reset):
        invocation = "%032x" % chance.getrandbits(128)
        state["header"] = ("_BOOT_ID=%s\n_PID=%d\n_SYSTEMD_INVOCATION_ID=%s\n_STREAM_ID=%s\n%s"
                           % (boots[state["boot"]], state["pid"], invocation, invocation, common))
        emit(seconds, "Initial Watchdog timeout value: 60")
        if said_reset:
            emit(seconds, "velnor_ini: the last reset of this board was its watchdog's: the driver of "
                          "/dev/watchdog0 says so (bootstatus 32, WDIOF_CARDRESET)",
                 "MESSAGE_ID=53da7c94ee674421bbf6f5f211b07bd2\nVELNOR_LAST_RESET=watchdog\n")

    start_boot(START_SECONDS, False)
    reboots = list(plan["reboots"])
    cycles_an_hour = 3600 // INTERVAL_SECONDS
    for cycle in range(days * 86400 // INTERVAL_SECONDS):
        if cycle % cycles_an_hour == 0 and cycle > 0:
            yield "".join(parts)
            parts.clear()
        offset = cycle * INTERVAL_SECONDS
        seconds = START_SECONDS + offset
        if plan["silent_from"] is not None and offset >= plan["silent_from"]:
            continue
        if reboots and offset >= reboots[0][0]:
            _, said_reset = reboots.pop(0)
            state["boot"] += 1
            state["pid"] += 1
            start_boot(seconds + 60, said_reset)
            continue
        if any(begin <= offset < end for begin, end in plan["losses"]):
            continue
        clock = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds))
        zone0 = 71.5 if plan["peak"] == offset else 45.0 + (cycle % 360) / 60.0 + board % 7
        gpu = "nan" if plan["nan_gpu"] else "0.000"
        line = ("alive(%s): %s  Temperaturas:%.1f,44.5,43.2,41.0,-0.0,46.0,VIN:%.3fW CPU:0.567W GPU:%sW"
                % (host, clock, zone0, 1.2 + (cycle % 50) / 500.0, gpu))
        if chance.random() < 0.00005:
            line = line[:40]
        emit(seconds, line)
    yield "".join(parts)


def write_with_journal_remote(path, write):
    writer = subprocess.Popen([JOURNAL_REMOTE, "--output=" + path, "-"], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    write(writer.stdin)
    writer.stdin.close()
    if writer.wait() != 0:
        raise RuntimeError("systemd-journal-remote failed for %s" % path)


def make_journals(work, boards, days):
    """The week in both layouts: {layout: directory}."""
    started = time.monotonic()
    split = os.path.join(work, "by-host-%dd" % days)
    stream = os.path.join(work, "stream-%dd" % days)
    for directory in (split, stream):
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
    # The collector's default: one file a sending host, written side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        list(pool.map(lambda board: write_with_journal_remote(
            os.path.join(split, "remote-10.0.%d.%d.journal" % (board // 250, board % 250 + 1)),
            lambda out: [out.write(hour.encode()) for hour in board_hours(board, days)]), range(boards)))
    # One stream: the boards' entries interleaved as they arrive, an hour of each board in turn.
    def interleaved(out):
        for hours in zip(*[board_hours(board, days) for board in range(boards)]):
            out.write("".join(hours).encode())
    write_with_journal_remote(os.path.join(stream, "fleet.journal"), interleaved)
    size = sum(os.path.getsize(os.path.join(split, name)) for name in os.listdir(split))
    print("# journal: %d boards, %d days, %.0f MiB a layout (%d files a host), written in %.0f s"
          % (boards, days, size / 2**20, len(os.listdir(split)), time.monotonic() - started))
    return {"a file a host": split, "one stream": stream}


def cost(measure, command, work):
    """(CPU s, wall s, peak RSS KiB) of one run."""
    report = os.path.join(work, "cost")
    started = time.monotonic()
    with open(os.devnull, "wb") as null:
        subprocess.run([measure, report] + command, stdout=null, check=False)
    wall = time.monotonic() - started
    with open(report) as item:
        user, system, rss, status = item.read().split()
    if status != "0":
        raise RuntimeError("%s exited %s" % (command[0], status))
    return (int(user) + int(system)) / 1e6, wall, int(rss)


def compare(title, commands, measure, work, rounds):
    runs = {name: [] for name in commands}
    for _ in range(rounds):
        for name, command in commands.items():
            runs[name].append(cost(measure, command, work))
    figures = {name: [statistics.median(column) for column in zip(*values)] for name, values in runs.items()}
    print(title)
    for name, (cpu, wall, rss) in figures.items():
        print("  %-34s CPU %7.2f s  wall %7.2f s  peak RSS %8d KiB" % (name, cpu, wall, rss))
    (fleet_cpu, fleet_wall, fleet_rss), (floor_cpu, floor_wall, floor_rss) = figures.values()
    print("  %-34s CPU %7.2f    wall %7.2f    peak RSS %8.2f" % ("ratio", fleet_cpu / floor_cpu,
                                                                 fleet_wall / floor_wall, fleet_rss / floor_rss))
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/default", help="a host build with the benchmark's floor")
    parser.add_argument("--boards", type=int, default=100)
    parser.add_argument("--days", type=int, default=7)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--picture", help="also draw the week's picture into this SVG file")
    parser.add_argument("--work", help="where the journals go (default: a temporary directory)")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    fleet = os.path.join(build, "fleet", "velnor-fleet")
    floor = os.path.join(build, "benchmark", "fleet_floor")
    measure = os.path.join(build, "benchmark", "measure")
    work = arguments.work or tempfile.mkdtemp(prefix="velnor-fleet-benchmark.")
    try:
        week = make_journals(work, arguments.boards, arguments.days)
        until = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(START_SECONDS + arguments.days * 86400))
        table = lambda directory: [fleet, "--directory", directory, "--until", until]  # noqa: E731
        compare("one stream of files (--output=):", {
            "velnor-fleet": table(week["one stream"]),
            "floor: MESSAGE, _HOSTNAME, time": [floor, "--fields", "minimal", week["one stream"]],
        }, measure, work, arguments.rounds)
        compare("a file a sending host (the collector's default):", {
            "velnor-fleet": table(week["a file a host"]),
            "floor: the same fields, file by file": [floor, "--each-file", "--fields", "same", week["a file a host"]],
        }, measure, work, arguments.rounds)
        if arguments.picture:
            subprocess.run(table(week["a file a host"]) + ["--picture", os.path.abspath(arguments.picture)],
                           stdout=subprocess.DEVNULL, check=True)
            print("# the week's picture: %s" % arguments.picture)
        # The same boards for a seventh of the days: memory that grew with the
        # lines would show here. The journal's maps count in both programs'
        # resident sets: what velnor-fleet holds of its own is what it holds
        # above the floor's.
        days = max(1, arguments.days // 7)
        shorter = make_journals(work, arguments.boards, days)
        above = []
        for directories in (shorter, week):
            directory = directories["a file a host"]
            _, _, own = cost(measure, [fleet, "--directory", directory], work)
            _, _, under = cost(measure, [floor, "--each-file", "--fields", "same", directory], work)
            above.append(own - under)
        print("velnor-fleet's peak RSS above the floor's, a file a host: %d KiB over %d days, %d KiB over %d days"
              % (above[0], days, above[1], arguments.days))
    finally:
        if not arguments.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
