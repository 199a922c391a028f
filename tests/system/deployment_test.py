#!/usr/bin/env python3
"""The arm64 package as users deploy it: installed with dpkg on Debian 12 and
13 systems booted with systemd as PID 1, in the emulated machine, with the
6300ESB hardware watchdog as /dev/watchdog0, and on Debian 12 booted with a
kernel configured as board vendors configure theirs (board_kernel.py).

Each board runs walks, the guest's scripts under guest/walks/, one after
another, across as many boots as they take (deployment.sh); each walk is a
row of deployment_checks.WALKS, its guest script and its check, and the
payload it runs with is deployment_payload's:
- main: the install, the units' sandboxes, settings and the order systemd
  gives them, refused settings, a manual start without a watchdog, systemd's
  runtime watchdog holding the device, the journal as it happens and a
  collector fed by systemd-journal-upload, enable --now, log rotation, stress,
  upgrades, a purge while the service runs;
- reboots: after `systemctl reboot` the enabled supervisor running with
  nobody starting it, armed at once though the local file systems come long
  after the node, a restart and a drop-in, the reset one timeout after
  `systemctl stop`, the supervisor back after that reset, the collector away
  across that reset and for two minutes while the supervisor feeds; killed:
  the reset after `systemctl kill -s KILL`, done in place, and the line that
  says the watchdog reset the board;
- shutdown: with a watchdog that the kernel does not stop at a reboot or a
  halt (watchdog.stop_on_reboot=0), the heartbeat lines that survive a kernel
  hang, rescue mode, a reboot behind a service slow to stop, and halt;
- late-driver: a boot without the watchdog's driver, held back by nothing and
  reported, the driver loaded two minutes later and armed at once; user
  namespaces refused; a read-only and a broken log directory; narrow-range: a
  driver whose range ends at 16 s, armed on the package's defaults, and an
  administrator's 60 s refused at two boots with nothing armed; a refused
  restart after a run, and the reset it tells of;
- upgrade: an upgrade in place from the earlier layout's package
  (earlier_package.py), the reboot after it, and a poweroff on a board that
  cannot cut its own power while the upgraded supervisor feeds; removal:
  removal and then purge while the supervisor runs, each followed by a
  shutdown, a reinstall between them, the last a halt with a watchdog that
  the kernel does not stop;
- board-kernel, on the board kernel with the unified and with the cgroup-v1
  hierarchy: what the unit does without watchdog sysfs, user namespaces and,
  with RT group scheduling, real-time priority against the board's CPU
  control; the reboot; on the unified one the narrow-range driver without
  watchdog sysfs; the reset after a kill.
The images are built once and cached (debian_image.py); each board boots one
through a disk overlay of its own, kept across the machine's reboots, and the boards
run at once as far as the host has CPUs for them (scheduling.py).
"""

import argparse
import collections
import concurrent.futures
import glob
import os
import re
import shutil
import sys
import tempfile

import board_kernel
import collector
import debian_image
import deployment_checks as walks
import deployment_payload as payload
import earlier_package
import emulated_boot
import kernel_tree
import scheduling
from checks import Checks

# The Debian releases a board runs, each on its own image and kernel.
SUITES = debian_image.SUITES

# A board: the walks it runs, the releases it runs on, its kernel (Debian's own
# or the board kernel), the host's bound on its whole run,
# the resets it comes back from (the next one ends it), a (mark, seconds) after
# which the host powers it off, its kernel command line's additions, whether
# it sends its journal to a collector of its own on the host, and a mark from
# which its resets are done in place (Boot.reset_in_place). Each board has
# one emulated CPU: none of the walks needs a second, and a second costs the
# host more CPU for the same walk (the boards share a small host's few CPUs).
Board = collections.namedtuple("Board", "name walks suites kernel limit reboots hold arguments collector in_place",
                               defaults=("", False, None))

# The watchdog core's own switch: the kernel stops no driver's watchdog at a
# reboot or a halt, as most SoCs' drivers never do.
COUNTS_ON = "watchdog.stop_on_reboot=0"

BOARDS = (
    Board("main", ("main",), SUITES, "debian", 1200, 0, None, collector=True),
    # Its last reset in place, so that the 6300ESB tells the next boot that it reset the board.
    Board("reboots", ("enabled", "reboots", "killed"), SUITES, "debian", 1200, 2, None, collector=True,
          in_place="killed"),
    Board("shutdown", ("shutdown",), SUITES, "debian", 900, 2, ("halt", walks.HALT_WATCH_SECONDS), COUNTS_ON),
    Board("late-driver", ("late-driver", "no-user-namespaces", "read-only-log", "narrow-range", "refused-restart"),
          SUITES, "debian", 1200, 4, None, "modprobe.blacklist=" + payload.WATCHDOG.module),
    Board("removal", ("enabled", "removal"), SUITES, "debian", 900, 1,
          ("halt", walks.REMOVAL_HALT_WATCH_SECONDS), COUNTS_ON),
    Board("board-kernel", ("board-kernel", "narrow-range", "killed"), ("bookworm",), "board", 900, 3, None, ""),
    Board("upgrade", ("upgrade", "poweroff"), SUITES, "debian", 900, 1, ("poweroff", walks.HALT_WATCH_SECONDS),
          COUNTS_ON),
    Board("board-kernel-v1", ("board-kernel", "killed"), ("bookworm",), "board", 600, 1, None,
          "systemd.unified_cgroup_hierarchy=0"),
)


Prepared = collections.namedtuple("Prepared", "image kernels")


def loader_with(tree, packages, test_modules, work, name, modules=None):
    directory = tempfile.mkdtemp(dir=work)
    payload.prepare_payload(directory, packages, [walk.script for walk in walks.WALKS.values()], test_modules,
                            modules)
    loader = os.path.join(work, name)
    debian_image.build_loader(loader, tree, directory)
    shutil.rmtree(directory)
    return loader


def prepare(suite, packages, work, board_kernel_wanted):
    """The release's image, and for each kernel a board boots there its image
    and its boot loader with the run's payload."""
    tree, kernel, image = debian_image.ensure_suite(work, suite)
    print("# Debian %s, kernel %s" % (suite, os.path.basename(kernel)))
    test_modules = {name: kernel_tree.build_kernel_module(tree, board_kernel.TEST_MODULES[name], work)
                    for name in payload.TEST_MODULES}
    kernels = {"debian": (kernel, loader_with(tree, packages, test_modules, work, "loader.cpio"))}
    if board_kernel_wanted:
        built = board_kernel.ensure(os.path.join(work, "board-kernel"))
        kernels["board"] = (kernel_tree.find_kernel(built),
                            loader_with(built, packages, {name: board_kernel.test_module(built, name)
                                                          for name in payload.TEST_MODULES},
                                        work, "loader-board-kernel.cpio", kernel_tree.modules_directory(built)))
    return Prepared(image, kernels)


def machine(plan, suite, work, prepared):
    kernel, loader = prepared.kernels[plan.kernel]
    arguments = "velnor.stage=boot velnor.walks=%s %s" % (",".join(plan.walks), plan.arguments)
    qemu = list(payload.WATCHDOG.qemu)
    on_mark = {}
    collected = None
    if plan.collector:
        collected = collector.Collector(os.path.join(work, "collector-%s" % plan.name))
        arguments += " " + collected.kernel_argument()
        qemu += collected.qemu_arguments()
        on_mark.update({"collector-stop": collected.stop, "collector-start": collected.start})
    item = emulated_boot.Boot(work, "deployment-%s-%s" % (suite, plan.name), kernel, loader, memory=1024,
                      kernel_arguments=arguments.strip(), limit=plan.limit, reboots=plan.reboots, hold=plan.hold,
                      disk=prepared.image, qemu_extra=qemu, on_mark=on_mark)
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
    run = walks.Run(plan, suite, version)
    for walk in plan.walks:
        walks.WALKS[walk].check(boot, checks, run)
    for number in booted:
        times = walks.boot_times(boot.results, number)
        if times:
            print("# %s %s, boot %d, from the kernel's start: %s" % (suite, plan.name, number, ", ".join(
                "%s %.1f s" % (unit, value) for unit, value in times.items())))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--packages", required=True, help="directory of the Debian packages")
    parser.add_argument("--work", required=True, help="a directory for packages, logs and the run's files")
    parser.add_argument("--suite", action="append", choices=SUITES,
                        help="a Debian release to run on (bookworm: 12, trixie: 13), more than once for more; "
                             "all by default")
    parser.add_argument("--board", action="append", choices=[plan.name for plan in BOARDS],
                        help="a board to run, more than once for more; all by default")
    arguments = parser.parse_args()
    suites = arguments.suite or list(SUITES)
    plans = [plan for plan in BOARDS if not arguments.board or plan.name in arguments.board]

    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)
    found = glob.glob(os.path.join(arguments.packages, "velnor_*_arm64.deb"))
    if len(found) != 1:
        print("expected one arm64 package in %s, found %s" % (arguments.packages, found))
        return 1
    upgrade, version = payload.upgraded_package(found[0], work)
    packages = {"velnor.deb": found[0], "velnor-upgrade.deb": upgrade,
                "velnor-earlier.deb": earlier_package.ensure(work)}
    wanted = {suite: [plan for plan in plans if suite in plan.suites] for suite in suites}
    wanted = {suite: found_plans for suite, found_plans in wanted.items() if found_plans}
    # The images, where the test command has not built them ahead, at once (debian_image.main).
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(wanted) or 1) as pool:
        prepared = dict(zip(wanted, pool.map(
            lambda suite: prepare(suite, packages, os.path.join(work, suite),
                                  any(plan.kernel == "board" for plan in wanted[suite])), wanted)))
    boots = [(plan, suite, machine(plan, suite, os.path.join(work, suite), prepared[suite]))
             for suite, found_plans in wanted.items() for plan in found_plans]
    for _, _, item in boots:
        if item.collector:
            item.collector.start()
    # A board is counted as one host CPU (measured on two emulated CPUs: 0.8 to
    # 1.0 over its run; on one, 0.5 to 0.8, more only while it boots): as many
    # run at once as the host has CPUs, less three for the rest of the test
    # command, and two on the smallest; none for a board that the host holds
    # halted. Most of a board's time is waiting on it (a timeout, a halt
    # watched for a reset), so one more starts where the running ones leave a
    # whole host CPU idle (with half, three boards on two cores each took more
    # CPU, and the phase grew). The longest first, so that the short ones fill
    # in behind: by their bounds, and where those are equal in the table's
    # order, which lists the longer first (removal and the board kernel's, 360
    # to 400 s on 15 cores, before upgrade, 240 to 280), both releases' boards
    # of a row together: a long board started last would run on alone at the
    # end (measured on two cores: Debian 13's upgrade board, four minutes
    # alone).
    order = {plan.name: index for index, plan in enumerate(BOARDS)}
    scheduling.run([item for _, _, item in sorted(boots, key=lambda board: (-board[2].limit, order[board[0].name]))],
                   max(2, emulated_boot.host_cpus() - 3), lambda item: 0 if item.held() else 1, spare=True)
    for _, _, item in boots:
        if item.collector:
            item.collector.stop()
    checks = Checks()
    for plan, suite, item in boots:
        print("# boot %s: %.1f s, %.0f s of host CPU, console log in %s"
              % (item.name, item.ended, item.cpu_seconds, item.directory))
        checks.prefix = "[%s %s] " % (suite, plan.name)
        try:
            check_board(plan, suite, item, checks, version)
        except (ValueError, IndexError, TypeError, KeyError) as error:
            # A result missing or cut short where a figure was expected: this
            # board fails, and the next ones are still checked.
            checks.check("the board's results could be read", False, "%s: %r" % (type(error).__name__, error))
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
