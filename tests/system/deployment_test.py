#!/usr/bin/env python3
"""The arm64 package as users deploy it: installed with dpkg on Debian 12 and
13 systems booted with systemd as PID 1, in the emulated machine, with the
6300ESB hardware watchdog as /dev/watchdog0, and on Debian 12 booted with a
kernel configured as board vendors configure theirs (board_kernel.py).

Each board runs walks, the guest's scripts under guest/walks/, one after
another, across as many boots as they take (deployment.sh), and each walk has
its checks (deployment_checks.py):
- main: the install, the units' sandboxes, settings and the order systemd
  gives them, refused settings, a manual start without a watchdog, systemd's
  runtime watchdog holding the device, the journal as it happens and a
  collector fed by systemd-journal-upload, enable --now, log rotation, stress,
  upgrades, a purge while the service runs;
- reboots: after `systemctl reboot` the enabled supervisor running with
  nobody starting it, armed at once though the local file systems come long
  after the node, a restart and a drop-in, the reset one timeout after
  `systemctl stop`, the supervisor back after that reset; killed: the reset
  after `systemctl kill -s KILL`;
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
  shutdown, the last a halt with a watchdog that the kernel does not stop;
- board-kernel, on the board kernel with the unified and with the cgroup-v1
  hierarchy: what the unit does without watchdog sysfs, user namespaces and,
  with RT group scheduling, real-time priority against the board's CPU
  control; the reboot; on the unified one the narrow-range driver without
  watchdog sysfs; the reset after a kill.
The images are built once and cached (debian_image.py); each board boots one
through a disk overlay of its own, kept across the machine's reboots, and the boards
run at once as far as the host has CPUs for them.
"""

import argparse
import collections
import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import board_kernel
import board_system_test as system_test
import collector
import debian_image
import deployment_checks as walks
import earlier_package
import emulated_board as board

TEST_UNIT = """[Unit]
Description=The deployment test
After=multi-user.target

# It goes on through an isolation to rescue.target.
IgnoreOnIsolate=yes

[Service]
Type=exec
ExecStart=/velnor-test/run
StandardOutput=journal+console
StandardError=journal+console
"""

# A service whose stop takes longer than the watchdog's timeout.
SLOW_STOP_UNIT = """[Unit]
Description=A service slow to stop

[Service]
ExecStart=/bin/sleep infinity
ExecStop=/bin/sleep $SLOW_STOP
TimeoutStopSec=200
"""

# A disk slow to come, as a large card after an fsck: a local file system
# waits for it (x-systemd.requires=), and with it local-fs.target.
SLOW_DISK_UNIT = """[Unit]
Description=A disk slow to come
DefaultDependencies=no

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/bin/sleep $SLOW_DISK
"""

# The tests' own kernel modules that the walks load: rangedog (narrow-range)
# and lockup (poweroff).
TEST_MODULES = ("lockup", "rangedog")


# The Debian releases a board runs, each on its own image and kernel.
SUITES = debian_image.SUITES

# A board: the walks it runs, the releases it runs on, its kernel (Debian's own
# or the board kernel), its emulated CPUs, the host's bound on its whole run,
# the resets it comes back from (the next one ends it), a (mark, seconds) after
# which the host powers it off, its kernel command line's additions, whether
# it sends its journal to a collector of its own on the host, and a mark from
# which its resets are done in place (Boot.reset_in_place).
Board = collections.namedtuple("Board", "name walks suites kernel smp limit reboots hold arguments collector in_place",
                               defaults=("", False, None))

# The watchdog core's own switch: the kernel stops no driver's watchdog at a
# reboot or a halt, as most SoCs' drivers never do.
COUNTS_ON = "watchdog.stop_on_reboot=0"

BOARDS = (
    Board("main", ("main",), SUITES, "debian", 1, 1200, 0, None, collector=True),
    # Its last reset in place, so that the 6300ESB tells the next boot that it reset the board.
    Board("reboots", ("enabled", "reboots", "killed"), SUITES, "debian", 2, 1200, 2, None, collector=True,
          in_place="killed"),
    Board("shutdown", ("shutdown",), SUITES, "debian", 2, 900, 2, ("halt", walks.HALT_WATCH_SECONDS), COUNTS_ON),
    Board("late-driver", ("late-driver", "no-user-namespaces", "read-only-log", "narrow-range", "refused-restart"),
          SUITES, "debian", 2, 1200, 4, None, "modprobe.blacklist=" + walks.WATCHDOG.module),
    Board("removal", ("enabled", "removal"), SUITES, "debian", 1, 900, 1,
          ("halt", walks.REMOVAL_HALT_WATCH_SECONDS), COUNTS_ON),
    Board("upgrade", ("upgrade", "poweroff"), SUITES, "debian", 1, 900, 1, ("poweroff", walks.HALT_WATCH_SECONDS),
          COUNTS_ON),
    Board("board-kernel", ("board-kernel", "narrow-range", "killed"), ("bookworm",), "board", 1, 900, 3, None, ""),
    Board("board-kernel-v1", ("board-kernel", "killed"), ("bookworm",), "board", 1, 600, 1, None,
          "systemd.unified_cgroup_hierarchy=0"),
)


def prepare_payload(directory, packages, test_modules, modules=None):
    """What the boot loader copies over the disk's snapshot at each boot: the
    packages, the walks and their settings, the test's units and its kernel
    modules (`test_modules`, by name), and for the board kernel its modules."""
    test = os.path.join(directory, "velnor-test")
    os.makedirs(os.path.join(test, "walks"))
    os.makedirs(os.path.join(test, "modules"))
    for name, package in packages.items():
        shutil.copy(package, os.path.join(test, name))
    for name, module in test_modules.items():
        shutil.copy(module, os.path.join(test, "modules", name + ".ko"))
    for name, target in (("deployment.sh", "run"), ("helpers.sh", "helpers.sh")):
        with open(os.path.join(test, target), "wb") as item:
            item.write(board.guest_script(name))
    for path in sorted(glob.glob(os.path.join(board.GUEST, "walks", "*.sh"))):
        shutil.copy(path, os.path.join(test, "walks"))
    os.chmod(os.path.join(test, "run"), 0o755)
    with open(os.path.join(test, "settings.sh"), "w") as item:
        item.write("DEVICE_WAIT=%d DROPIN_TIMEOUT=%d DROPIN_INTERVAL=%d WATCHDOG_MODULE=%s NARROW_MAXIMUM=%d "
                   "RUNTIME_WATCHDOG=%d OUTAGE=%d LAST_RESET_MESSAGE_ID=%s\n"
                   % (walks.DEVICE_WAIT_SECONDS, walks.DROPIN_TIMEOUT, walks.DROPIN_INTERVAL, walks.WATCHDOG.module,
                      walks.NARROW_MAXIMUM, walks.RUNTIME_WATCHDOG_SECONDS, walks.OUTAGE_SECONDS,
                      walks.LAST_RESET_MESSAGE_ID))
    with open(os.path.join(test, "slow-stop.service"), "w") as item:
        item.write(SLOW_STOP_UNIT.replace("$SLOW_STOP", str(walks.SLOW_STOP_SECONDS)))
    with open(os.path.join(test, "slow-disk.service"), "w") as item:
        item.write(SLOW_DISK_UNIT.replace("$SLOW_DISK", str(walks.SLOW_DISK_SECONDS)))
    units = os.path.join(directory, "etc", "systemd", "system")
    os.makedirs(os.path.join(units, "multi-user.target.wants"))
    with open(os.path.join(units, "velnor-test.service"), "w") as item:
        item.write(TEST_UNIT)
    os.symlink("../velnor-test.service", os.path.join(units, "multi-user.target.wants", "velnor-test.service"))
    # The consoles carry the marks, the results and the heartbeat lines; no login prompt on them.
    masked = ["serial-getty@%s.service" % console for console in ("ttyAMA0", "hvc0", "hvc1")]
    # Nor the five gettys beyond tty1's on virtual consoles, which no board has
    # a screen for, that Debian starts through getty-static.service where there
    # is no logind: seconds of every boot under full emulation.
    masked.append("getty-static.service")
    for unit in masked:
        os.symlink("/dev/null", os.path.join(units, unit))
    if modules:
        # Under /usr: the image's /lib is a link to it.
        shutil.copytree(modules, os.path.join(directory, "usr", "lib", "modules", os.path.basename(modules)))


def upgraded_package(package, work):
    """The same package at a higher version, as a rebuilt release would be."""
    tree = os.path.join(work, "upgrade-tree")
    shutil.rmtree(tree, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-R", package, tree], check=True)
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control) as item:
        text = item.read()
    version = re.search(r"^Version: (\S+)$", text, re.M).group(1)
    with open(control, "w") as item:
        item.write(text.replace("Version: " + version, "Version: %s+upgrade1" % version))
    out = os.path.join(work, "velnor-upgrade.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, out], check=True, stdout=subprocess.DEVNULL)
    return out, version



Prepared = collections.namedtuple("Prepared", "image kernels")


def loader_with(tree, packages, test_modules, work, name, modules=None):
    payload = tempfile.mkdtemp(dir=work)
    prepare_payload(payload, packages, test_modules, modules)
    loader = os.path.join(work, name)
    debian_image.build_loader(loader, tree, payload)
    shutil.rmtree(payload)
    return loader


def prepare(suite, packages, work, board_kernel_wanted):
    """The release's image, and for each kernel a board boots there its image
    and its boot loader with the run's payload."""
    tree, kernel, image = debian_image.ensure_suite(work, suite)
    print("# Debian %s, kernel %s" % (suite, os.path.basename(kernel)))
    test_modules = {name: board.build_kernel_module(tree, board_kernel.TEST_MODULES[name], work)
                    for name in TEST_MODULES}
    kernels = {"debian": (kernel, loader_with(tree, packages, test_modules, work, "loader.cpio"))}
    if board_kernel_wanted:
        built = board_kernel.ensure(os.path.join(work, "board-kernel"))
        kernels["board"] = (board.find_kernel(built),
                            loader_with(built, packages, {name: board_kernel.test_module(built, name)
                                                          for name in TEST_MODULES},
                                        work, "loader-board-kernel.cpio", board.modules_directory(built)))
    return Prepared(image, kernels)


def machine(plan, suite, work, prepared):
    kernel, loader = prepared.kernels[plan.kernel]
    arguments = "velnor.stage=boot velnor.walks=%s %s" % (",".join(plan.walks), plan.arguments)
    qemu = list(walks.WATCHDOG.qemu)
    on_mark = {}
    collected = None
    if plan.collector:
        collected = collector.Collector(os.path.join(work, "collector-%s" % plan.name))
        arguments += " " + collected.kernel_argument()
        qemu += collected.qemu_arguments()
        on_mark.update({"collector-stop": collected.stop, "collector-start": collected.start})
    item = board.Boot(work, "deployment-%s-%s" % (suite, plan.name), kernel, loader, smp=plan.smp, memory=1024,
                      kernel_arguments=arguments.strip(), limit=plan.limit, reboots=plan.reboots, hold=plan.hold,
                      disk=prepared.image, qemu_extra=qemu, on_mark=on_mark)
    if plan.in_place:
        item.on_mark[plan.in_place] = item.reset_in_place
    # The board's collector, started before it and read by its checks.
    item.collector = collected
    return item


# A board admitted beyond the count when the running ones leave a whole host
# CPU idle, measured over the window, and only once the board started last
# has had the same time to show its boot's CPU.
SPARE_CPU_WINDOW_SECONDS = 60


def run_boards(boots, at_once):
    """Runs the boards, `at_once` at a time, the longest first so that the
    short ones fill in behind: by their bounds, and where those are equal in
    the table's order, which lists the longer first (removal, about 400 s
    here, before upgrade, about 230). Most of a board's time is waiting on
    the emulated board (a timeout, a halt watched for a reset), so one more
    starts where the running ones have left a host CPU idle over the last
    minute; a board that the host holds halted counts for nothing."""
    waiting = sorted(boots, key=lambda item: -item.limit)
    started = []
    running = []
    history = collections.deque()  # (host time, CPU seconds of the boards started so far)
    last_start = None
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(boots) or 1) as pool:
        while waiting or running:
            for item, future in running:
                if future.done():
                    future.result()  # a board's failure to run ends the test
            running = [(item, future) for item, future in running if not future.done()]
            now = time.monotonic()
            history.append((now, sum(item.cpu_seconds for item in started)))
            while history[0][0] < now - SPARE_CPU_WINDOW_SECONDS:
                history.popleft()
            busy = sum(1 for item, _ in running if not item.held())
            settled = last_start is None or now - last_start >= SPARE_CPU_WINDOW_SECONDS
            spare = (settled and now - history[0][0] >= SPARE_CPU_WINDOW_SECONDS - 1
                     and board.host_cpus() - (history[-1][1] - history[0][1]) / (now - history[0][0]) >= 1.0)
            if waiting and (busy < at_once or (spare and busy < at_once + 1)):
                item = waiting.pop(0)
                started.append(item)
                running.append((item, pool.submit(item.run)))
                last_start = now
                continue
            time.sleep(0.5)


def check_board(plan, suite, boot, checks, version):
    r = boot.results
    booted = [1] + [number for number in range(2, 10) if "system-state%d" % number in r]
    for number in booted:
        state = system_test.text(r, "system-state%d" % number)
        checks.check("boot %d: systemd reached its target" % number, state.strip() in ("running", "degraded"), state)
    if plan.name == "main":
        walks.check_main(boot, checks, version)
    elif plan.name == "reboots":
        walks.check_reboots(boot, checks)
        walks.check_killed(boot, checks)
    elif plan.name == "shutdown":
        walks.check_shutdown(boot, checks)
    elif plan.name == "late-driver":
        walks.check_late_driver(boot, checks)
        walks.check_no_user_namespaces(boot, checks)
        walks.check_read_only_log(boot, checks)
        walks.check_narrow_range(boot, checks, watchdog_sysfs=True)
        walks.check_refused_restart(boot, checks)
    elif plan.name == "upgrade":
        walks.check_upgrade(boot, checks)
        walks.check_poweroff(boot, checks)
    elif plan.name == "removal":
        walks.check_removal(boot, checks)
    else:
        hierarchy = "cgroup-v1" if "unified_cgroup_hierarchy=0" in plan.arguments else "unified"
        exposure = walks.check_board_kernel(boot, checks, hierarchy)
        print("# exposure on the board kernel, %s hierarchy: %s" % (hierarchy, ", ".join(
            "%s %s" % (unit, value) for unit, value in exposure.items())))
        if "narrow-range" in plan.walks:
            walks.check_narrow_range(boot, checks, watchdog_sysfs=False)
        walks.check_killed(boot, checks)
    for number in booted:
        times = walks.boot_times(r, number)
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
    upgrade, version = upgraded_package(found[0], work)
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
    # A board takes about one host CPU over its run (measured: 0.8 to 1.0),
    # more only while it boots: as many run at once as the host has CPUs,
    # less three for the rest of the test command, and two on the smallest.
    for _, _, item in boots:
        if item.collector:
            item.collector.start()
    run_boards([item for _, _, item in boots], max(2, board.host_cpus() - 3))
    for _, _, item in boots:
        if item.collector:
            item.collector.stop()
    checks = system_test.Checks()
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
