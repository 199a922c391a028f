#!/usr/bin/env python3
"""The arm64 package as users deploy it: installed with dpkg on Debian 12 and
13 systems booted with systemd as PID 1, in the emulated machine, with the
6300ESB hardware watchdog as /dev/watchdog0, and on Debian 12 booted with a
kernel configured as board vendors configure theirs (board_kernel.py).

Each board is a folder of boards/ with its row (board.py): the walks it runs,
one after another across as many boots as they take (guest/deployment.sh),
and what it sets apart from BOARD_DEFAULTS below. Each walk is a folder of
walks/, with its guest script and its check, and the payload it runs with is
deployment_payload's. The boards and their walks are tabled in
docs/system-tests.md (board_tables.py writes the table from the folders).
The images are built once and cached (debian_image.py); each board boots one
through a disk overlay of its own, kept across the machine's reboots. Each
board on each release is a CTest test of its own (deployment.RELEASE.BOARD,
board_tests.py), after the fixtures that `packages` and `prepare` make.
"""

import argparse
import collections
import glob
import json
import os
import shutil
import sys
import tempfile

import board_kernel
import collector
import debian_image
import deployment_payload as payload
import earlier_package
import emulated_boot
import folders
import kernel_tree
import walk_checks
from checks import Checks

WALKS = folders.load("walks")

# The Debian releases a board runs, each on its own image and kernel.
SUITES = debian_image.SUITES

# A board's row, each a folder of boards/ (boards/NAME/board.py), which sets
# what differs from these: the walks it runs, the releases it runs on, its
# kernel (Debian's own or the board kernel), the host's bound on its whole
# run, the resets it comes back from (the next one ends it), a (mark,
# seconds) after which the host powers it off, whether the watchdog core's
# own switch keeps the watchdog running across a reboot or a halt
# (watchdog.stop_on_reboot=0, as most SoCs' drivers never stop it), whether
# its kernel shows watchdog sysfs, its cgroup hierarchy, whether it boots
# without the watchdog's driver (loaded by the walks), whether it sends its
# journal to a collector of its own on the host, a mark from which its resets
# are done in place (Boot.reset_in_place), and its watchdog.open_timeout=.
# Each board has one emulated CPU: none of the walks needs a second, and a
# second costs the host more CPU for the same walk.
BOARD_DEFAULTS = collections.OrderedDict((
    ("walks", folders.REQUIRED), ("suites", SUITES), ("kernel", "debian"), ("limit", 900), ("reboots", 0),
    ("hold", None), ("counts_on", False), ("watchdog_sysfs", True), ("hierarchy", "unified"),
    ("late_driver", False), ("collector", False), ("in_place", None), ("open_timeout", None)))
Board = collections.namedtuple("Board", ("name",) + tuple(BOARD_DEFAULTS))
KERNELS = ("debian", "board")
HIERARCHIES = ("unified", "cgroup-v1")

BOARDS = tuple(Board(name, **row) for name, row in folders.load_rows("boards", "board.py", BOARD_DEFAULTS).items())
BOARDS_BY_NAME = {plan.name: plan for plan in BOARDS}


def board_problems():
    """What makes the boards' table wrong before any boot: a walk that a
    board names but no folder holds, a walk that no board runs, a release or
    a kernel that is none of the test's."""
    problems = []
    for plan in BOARDS:
        problems += ["board %s runs walk %s, which is no folder of walks/" % (plan.name, walk)
                     for walk in plan.walks if walk not in WALKS]
        problems += ["board %s runs on %s, which is not one of %s" % (plan.name, suite, ", ".join(SUITES))
                     for suite in plan.suites if suite not in SUITES]
        if plan.kernel not in KERNELS:
            problems.append("board %s boots kernel %r, which is not one of %s" % (plan.name, plan.kernel,
                                                                                  ", ".join(KERNELS)))
        if plan.hierarchy not in HIERARCHIES:
            problems.append("board %s has hierarchy %r, not one of %s" % (plan.name, plan.hierarchy,
                                                                           ", ".join(HIERARCHIES)))
    run = {walk for plan in BOARDS for walk in plan.walks}
    problems += ["walk %s is run by no board of boards/" % walk for walk in WALKS if walk not in run]
    return problems


# What a walk's check is handed besides the board's boots: the board's row,
# its Debian release, and the package's version.
Run = collections.namedtuple("Run", "board suite version")


def kernel_arguments(plan):
    """The board's additions to its kernel command line, from its row."""
    arguments = ["velnor.stage=boot", "velnor.walks=" + ",".join(plan.walks)]
    if plan.counts_on:
        arguments.append("watchdog.stop_on_reboot=0")
    if plan.late_driver:
        arguments.append("modprobe.blacklist=" + payload.WATCHDOG.module)
    if plan.hierarchy == "cgroup-v1":
        arguments.append("systemd.unified_cgroup_hierarchy=0")
    if plan.open_timeout:
        arguments.append("watchdog.open_timeout=%d" % plan.open_timeout)
    return arguments


def packages_directory(work):
    return os.path.join(work, "packages")


def make_packages(found, work):
    """The packages that the boards install: this build's, an upgrade of it, and the earlier layout's."""
    directory = packages_directory(work)
    os.makedirs(directory, exist_ok=True)
    upgrade, version = payload.upgraded_package(found, work)
    for name, path in (("velnor.deb", found), ("velnor-upgrade.deb", upgrade),
                       ("velnor-earlier.deb", earlier_package.ensure(work))):
        shutil.copy(path, os.path.join(directory, name))
    with open(os.path.join(directory, "version"), "w") as out:
        out.write(version + "\n")
    return 0


def loader_with(tree, work, packages, test_modules, name, modules=None):
    directory = tempfile.mkdtemp(dir=work)
    payload.prepare_payload(directory, packages, {walk.name: walk.script for walk in WALKS.values()}, test_modules,
                            modules)
    loader = os.path.join(work, name)
    debian_image.build_loader(loader, tree, directory)
    shutil.rmtree(directory)
    return loader


def prepared_path(work, suite):
    return os.path.join(work, suite, "prepared.json")


def prepare(suite, work):
    """The release's image, and for each kernel a board boots there its image
    and its boot loader with the run's payload, written down for the boards."""
    suite_work = os.path.join(work, suite)
    os.makedirs(suite_work, exist_ok=True)
    tree, kernel, image = debian_image.ensure_suite(suite_work, suite)
    print("# Debian %s, kernel %s" % (suite, os.path.basename(kernel)))
    test_modules = {name: kernel_tree.build_kernel_module(tree, board_kernel.TEST_MODULES[name], suite_work)
                    for name in payload.TEST_MODULES}
    # The packages that make_packages put in place, by the names the walks install them by.
    packages = {name: os.path.join(packages_directory(work), name) for name in os.listdir(packages_directory(work))
                if name.endswith(".deb")}
    kernels = {"debian": (kernel, loader_with(tree, suite_work, packages, test_modules, "loader.cpio"))}
    if any(plan.kernel == "board" and suite in plan.suites for plan in BOARDS):
        built = board_kernel.ensure(os.path.join(suite_work, "board-kernel"))
        board_modules = {name: board_kernel.test_module(built, name) for name in payload.TEST_MODULES}
        kernels["board"] = (kernel_tree.find_kernel(built),
                            loader_with(built, suite_work, packages, board_modules, "loader-board-kernel.cpio",
                                        kernel_tree.modules_directory(built)))
    with open(prepared_path(work, suite), "w") as out:
        json.dump({"image": image, "kernels": kernels}, out, indent=1)
    return 0


def machine(plan, suite, work, prepared):
    kernel, loader = prepared["kernels"][plan.kernel]
    arguments = kernel_arguments(plan)
    qemu = list(payload.WATCHDOG.qemu)
    on_mark = {}
    collected = None
    if plan.collector:
        collected = collector.Collector(os.path.join(work, "collector-%s" % plan.name))
        arguments.append(collected.kernel_argument())
        qemu += collected.qemu_arguments()
        on_mark.update({"collector-stop": collected.stop, "collector-start": collected.start})
    item = emulated_boot.Boot(work, "deployment-%s-%s" % (suite, plan.name), kernel, loader, memory=1024,
                              kernel_arguments=" ".join(arguments), limit=plan.limit, reboots=plan.reboots,
                              hold=plan.hold, disk=prepared["image"], qemu_extra=qemu, on_mark=on_mark)
    if plan.in_place:
        item.on_mark[plan.in_place] = item.reset_in_place
    # The board's collector, started before it and read by its checks.
    item.collector = collected
    return item


def check_board(plan, suite, boot, checks, version):
    """Each boot reached its target, then each walk that the board ran has its check."""
    booted = [1] + [number for number in range(2, 10) if "system-state%d" % number in boot.results]
    for number in booted:
        state = boot.text("system-state%d" % number)
        checks.check("boot %d: systemd reached its target" % number, state.strip() in ("running", "degraded"), state)
    run = Run(plan, suite, version)
    for walk in plan.walks:
        WALKS[walk].module.check(boot, checks, run)
    for number in booted:
        times = walk_checks.boot_times(boot.results, number)
        if times:
            print("# %s %s, boot %d, from the kernel's start: %s" % (suite, plan.name, number, ", ".join(
                "%s %.1f s" % (unit, value) for unit, value in times.items())))


def run_board(plan, suite, work):
    """One board on one release, and its walks' checks."""
    with open(prepared_path(work, suite)) as item:
        prepared = json.load(item)
    with open(os.path.join(packages_directory(work), "version")) as item:
        version = item.read().strip()
    item = machine(plan, suite, os.path.join(work, suite), prepared)
    if item.collector:
        item.collector.start()
    try:
        item.run()
    finally:
        if item.collector:
            item.collector.stop()
    print("# boot %s: %.1f s, %.0f s of host CPU, console log in %s"
          % (item.name, item.ended, item.cpu_seconds, item.directory))
    checks = Checks()
    checks.prefix = "[%s %s] " % (suite, plan.name)
    try:
        check_board(plan, suite, item, checks, version)
    except (ValueError, IndexError, TypeError, KeyError) as error:
        # A result missing or cut short where a figure was expected: the board fails, with what was missing.
        checks.check("the board's results could be read", False, "%s: %r" % (type(error).__name__, error))
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, help="a directory for packages, logs and the run's files")
    commands = parser.add_subparsers(dest="command", required=True)
    packages = commands.add_parser("packages", help="the packages that the boards install")
    packages.add_argument("--packages", required=True, help="directory of this build's Debian packages")
    ready = commands.add_parser("prepare", help="a release's image and boot loaders")
    ready.add_argument("--suite", required=True, choices=SUITES)
    board = commands.add_parser("board", help="one board on one release, and its checks")
    board.add_argument("--suite", required=True, choices=SUITES)
    board.add_argument("--board", required=True, choices=BOARDS_BY_NAME)
    arguments = parser.parse_args()
    for problem in board_problems():
        print(problem, file=sys.stderr)
    if board_problems():
        return 1
    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)
    if arguments.command == "packages":
        found = glob.glob(os.path.join(arguments.packages, "velnor_*_arm64.deb"))
        if len(found) != 1:
            print("expected one arm64 package in %s, found %s" % (arguments.packages, found))
            return 1
        return make_packages(found[0], work)
    if arguments.command == "prepare":
        return prepare(arguments.suite, work)
    return run_board(BOARDS_BY_NAME[arguments.board], arguments.suite, work)


if __name__ == "__main__":
    sys.exit(main())
