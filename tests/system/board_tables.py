#!/usr/bin/env python3
"""The emulated boards' tables in the docs, written from the folders and rows
that the tests run: the system test's kernels with their drivers, its
scenarios with the boots they make, and the deployment test's boards with
their walks. A table sits in a Markdown file between a line
"<!-- board_tables.py: NAME -->" and the next "<!-- end -->"; --write puts
the present tables there, and --check fails where one differs, so that a
folder or a row changed is a table changed."""

import argparse
import re
import sys

import board_system_test as system
import deployment_test as deployment

# The kernels' names in the tables, and where each comes from.
KERNEL_SOURCES = {"5.10": "Debian 11 (bullseye)", "6.1": "Debian 12 (bookworm)", "6.12": "Debian 13 (trixie)",
                  "board-6.1": "`linux-source-6.1`, built here"}


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    return "\n".join(lines + ["| " + " | ".join(row) + " |" for row in rows])


def kernels():
    return table(("kernel", "from", "watchdog sysfs", "drivers"), [
        (name, KERNEL_SOURCES[name], "yes" if kernel.watchdog_sysfs else "no",
         ", ".join(kernel.drivers)) for name, kernel in system.KERNELS.items()])


def scenarios():
    boots = system.boots()
    rows = []
    for name in system.SCENARIOS:
        drivers = [driver for driver in system.SCENARIOS[name].module.SCENARIO.drivers
                   if any(boot[1] == name and boot[2] == driver for boot in boots)]
        rows.append((name, "; ".join("%s on %s" % (driver, ", ".join(
            kernel for kernel, scenario, each in boots if scenario == name and each == driver)) for driver in drivers)))
    return table(("scenario", "its boots: driver on kernels"), rows)


def board_settings(plan):
    """What a board's row sets apart from the defaults, in words, besides its walks, releases and kernel."""
    said = []
    if plan.counts_on:
        said.append("`watchdog.stop_on_reboot=0`")
    if plan.open_timeout:
        said.append("`watchdog.open_timeout=%d`" % plan.open_timeout)
    if plan.late_driver:
        said.append("booted without the watchdog's driver")
    if not plan.watchdog_sysfs:
        said.append("no watchdog sysfs")
    if plan.hierarchy != deployment.BOARD_DEFAULTS["hierarchy"]:
        said.append("%s hierarchy" % plan.hierarchy)
    if plan.collector:
        said.append("a collector on the host")
    if plan.in_place:
        said.append("resets in place from `%s` on" % plan.in_place)
    if plan.hold:
        said.append("powered off %d s after `%s`" % (plan.hold[1], plan.hold[0]))
    said.append("back from %d reboots or resets, bound %d s" % (plan.reboots, plan.limit))
    return ", ".join(said)


def boards():
    return table(("board", "releases", "kernel", "walks, in order", "its row besides"), [
        (plan.name, ", ".join(plan.suites), plan.kernel, ", ".join(plan.walks), board_settings(plan))
        for plan in deployment.BOARDS])


TABLES = {"kernels": kernels, "scenarios": scenarios, "boards": boards}
PLACE = re.compile(r"(<!-- board_tables\.py: (\w+) -->\n)(.*?)(<!-- end -->)", re.S)


def rewritten(text):
    """The text with each of its tables as it is now, and the names of those it holds."""
    found = []

    def replace(match):
        found.append(match.group(2))
        if match.group(2) not in TABLES:
            raise KeyError("no table %s" % match.group(2))
        return match.group(1) + TABLES[match.group(2)]() + "\n" + match.group(4)
    return PLACE.sub(replace, text), found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--write", action="store_true", help="put the present tables in the files")
    action.add_argument("--check", action="store_true", help="fail where a file's table is not the present one")
    parser.add_argument("files", nargs="+", help="Markdown files that hold the tables")
    arguments = parser.parse_args()
    status = 0
    for path in arguments.files:
        with open(path) as item:
            text = item.read()
        new, found = rewritten(text)
        if not found:
            print("%s holds none of the tables" % path)
            status = 1
        elif new != text and arguments.write:
            with open(path, "w") as out:
                out.write(new)
        elif new != text:
            print("%s: a table is not the present one; tests/system/board_tables.py --write %s writes it"
                  % (path, path))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
