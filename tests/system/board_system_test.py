#!/usr/bin/env python3
"""The programs against a real ARM kernel's watchdog drivers.

Boots Debian's own arm64 kernel in whole emulated machines (qemu-system-aarch64,
-M virt, TCG), each with one watchdog driver as /dev/watchdog0: softdog, a
timer inside the kernel, i6300esb, the driver of the Intel 6300ESB, which
qemu emulates as a PCI device that resets the machine by itself, and the
test's own rangedog (rangedog/), whose range ends where its module parameter
says, as many SoC drivers' ends below a minute. Runs the
static aarch64 programs there and checks what they do against the driver,
including how long after the last keep-alive the machine resets when the
supervisor dies, stops, or the kernel panics or locks up with interrupts off
(which only the hardware watchdog survives). Prints the reset delays, the
longest gap between alive lines under load and the programs' resident memory
on the target as figures.

Each scenario is a folder of scenarios/ (its row, its guest script and its
check), and each of its drivers on each kernel is one boot, a CTest test of
its own (system.KERNEL.SCENARIO.DRIVER, board_tests.py); `prepare` readies a
kernel once for its boots.
"""

import argparse
import collections
import json
import os
import sys

import board_kernel
import debian_archive
import emulated_boot
import folders
import initramfs
import kernel_tree
from checks import Checks
from drivers import CANNOT_SET_TIMEOUT, DRIVERS, KERNEL_DRIVERS, NO_KEEPALIVE, RUNNING_FROM_POWER_ON, refused_timeout

SCENARIOS = folders.load("scenarios")

# The kernels: Debian's arm64 kernels, each from its own release, and one
# configured as board vendors configure theirs (board_kernel.py). suite: the
# Debian release a kernel comes from; None for the board kernel, which is
# built. drivers: those the kernel has (Debian 11 builds no 6300ESB driver for
# arm64). watchdog_sysfs: the watchdog class shows the core's attributes
# (CONFIG_WATCHDOG_SYSFS; off in the arm64 defconfig). sysfs_range: among them
# min_timeout and max_timeout (from 6.1 on). pretimeout: the watchdog core
# gives every driver a pretimeout of its own timer (CONFIG_WATCHDOG_HRTIMER_PRETIMEOUT, from 5.17),
# and reports WDIOF_PRETIMEOUT in the status.
Kernel = collections.namedtuple("Kernel", "suite drivers watchdog_sysfs sysfs_range pretimeout")
# The drivers that every kernel runs: those that cannot set a timeout or take
# no keep-alive, and those that run from power-on.
EVERY_KERNEL = CANNOT_SET_TIMEOUT + NO_KEEPALIVE + RUNNING_FROM_POWER_ON

KERNELS = {
    "5.10": Kernel(suite="bullseye", drivers=("softdog", "rangedog-16") + EVERY_KERNEL, watchdog_sysfs=True,
                   sysfs_range=False, pretimeout=False),
    "6.1": Kernel(suite="bookworm", drivers=KERNEL_DRIVERS + ("rangedog-8", "rangedog-extended") + EVERY_KERNEL,
                  watchdog_sysfs=True, sysfs_range=True, pretimeout=True),
    "6.12": Kernel(suite="trixie", drivers=KERNEL_DRIVERS + ("rangedog-16",) + EVERY_KERNEL,
                   watchdog_sysfs=True, sysfs_range=True, pretimeout=True),
    "board-6.1": Kernel(suite=None, drivers=KERNEL_DRIVERS + ("rangedog-16",) + EVERY_KERNEL, watchdog_sysfs=False,
                        sysfs_range=False, pretimeout=False),
}


def boots():
    """Every boot: (kernel, scenario, driver), each driver of a scenario that the kernel has."""
    return [(kernel_name, scenario_name, driver_name) for kernel_name, release in KERNELS.items()
            for scenario_name, folder in SCENARIOS.items() for driver_name in folder.module.SCENARIO.drivers
            if driver_name in release.drivers]


def build_initramfs(path, prepared, driver_name, scenario_name, programs, fixture):
    driver, plan = DRIVERS[driver_name], SCENARIOS[scenario_name].module.SCENARIO
    parameters = " ".join(part for part in (driver.parameters, None if plan.module_timeout is None else
                                            "%s=%d" % (driver.timeout_parameter, plan.module_timeout)) if part)
    found = prepared["driver_modules"][driver_name]
    archive = initramfs.busybox_archive(prepared["busybox"], prepared["modules"] + found[:-1])
    archive.directory("velnor")
    archive.file("watchdog.ko", kernel_tree.module_bytes(found[-1]))
    archive.copy("lockup.ko", prepared["lockup"])
    for program in programs:
        archive.copy("velnor/" + os.path.basename(program), program, executable=True)
    archive.tree(fixture, "fixture")
    archive.file("guest/board.sh", initramfs.guest_script("board.sh"))
    archive.file("guest/settings.sh", ("WATCHDOG_PARAMETERS='%s'\nREFUSED_TIMEOUT=%d\nDEFAULT_TIMEOUT=%d\n"
                                       % (parameters, refused_timeout(driver), driver.default_timeout)).encode())
    with open(SCENARIOS[scenario_name].script, "rb") as script:
        archive.file("init", script.read(), executable=True)
    with open(path, "wb") as out:
        out.write(archive.finish())


Run = collections.namedtuple("Run", "name kernel_name kernel scenario_name scenario driver_name driver options timeout")


def prepared_path(work, kernel_name):
    return os.path.join(work, kernel_name, "prepared.json")


def prepare(kernel_name, work):
    """A kernel ready for its boots: its packages fetched (or the board kernel
    built), the test's modules built against it, and each driver's modules
    (dependencies first) with its options word, written down for the boots."""
    release = KERNELS[kernel_name]
    kernel_work = os.path.join(work, kernel_name)
    os.makedirs(kernel_work, exist_ok=True)
    if release.suite is None:
        tree = board_kernel.ensure(kernel_work)
        lockup, rangedog_module = board_kernel.test_module(tree, "lockup"), board_kernel.test_module(tree, "rangedog")
    else:
        tree = debian_archive.fetch_packages(kernel_work, release.suite)
        lockup, rangedog_module = (kernel_tree.build_kernel_module(tree, board_kernel.TEST_MODULES[name], kernel_work)
                                   for name in ("lockup", "rangedog"))
    kernel = kernel_tree.find_kernel(tree)
    driver_modules = {name: [rangedog_module] if DRIVERS[name].module == "rangedog" else
                      kernel_tree.modules_in_load_order(tree, [DRIVERS[name].module]) for name in release.drivers}
    prepared = {
        "kernel": kernel, "lockup": lockup, "busybox": kernel_tree.find_busybox(tree),
        "modules": kernel_tree.modules_in_load_order(tree, ["virtio_mmio", "virtio_console"]),
        "driver_modules": driver_modules,
        "options": {name: kernel_tree.watchdog_info_options(found[-1], DRIVERS[name].identity)
                    for name, found in driver_modules.items()},
    }
    with open(prepared_path(work, kernel_name), "w") as out:
        json.dump(prepared, out, indent=1)
    print("# kernel %s: %s, %s" % (kernel_name, os.path.basename(kernel),
                                   "Debian %s" % release.suite if release.suite else "the board kernel"))
    return 0


def boot(kernel_name, scenario_name, driver_name, work, programs, fixture):
    """One boot of a prepared kernel, and its scenario's check."""
    with open(prepared_path(work, kernel_name)) as item:
        prepared = json.load(item)
    kernel_work = os.path.join(work, kernel_name)
    name = "%s-%s-%s" % (kernel_name, scenario_name, driver_name)
    plan, driver = SCENARIOS[scenario_name].module.SCENARIO, DRIVERS[driver_name]
    path = os.path.join(kernel_work, "initramfs-%s.cpio" % name)
    build_initramfs(path, prepared, driver_name, scenario_name, programs, fixture)
    machine = emulated_boot.Boot(kernel_work, name, prepared["kernel"], path, smp=plan.smp,
                                 kernel_arguments=plan.kernel_arguments, qemu_extra=driver.qemu, hold=plan.hold)
    machine.run()
    run = Run(name, kernel_name, KERNELS[kernel_name], scenario_name, plan, driver_name, driver,
              prepared["options"][driver_name], plan.timeout)
    checks = Checks()
    print("# boot %s: %.1f s, %.1f s of host CPU, console log in %s"
          % (name, machine.ended, machine.cpu_seconds, machine.directory))
    checks.prefix = "[%s %s] " % (kernel_name, driver_name)
    SCENARIOS[scenario_name].module.check(machine, checks, run)
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, help="a directory for packages, images and logs")
    commands = parser.add_subparsers(dest="command", required=True)
    ready = commands.add_parser("prepare", help="ready a kernel for its boots")
    ready.add_argument("--kernel", required=True, choices=KERNELS)
    one = commands.add_parser("boot", help="one boot and its check")
    one.add_argument("--kernel", required=True, choices=KERNELS)
    one.add_argument("--scenario", required=True, choices=SCENARIOS)
    one.add_argument("--driver", required=True, choices=DRIVERS)
    one.add_argument("--programs", required=True, help="directory of the aarch64 build")
    one.add_argument("--fixture", required=True, help="the nominal board's sensor files")
    arguments = parser.parse_args()
    work = os.path.abspath(arguments.work)
    if arguments.command == "prepare":
        return prepare(arguments.kernel, work)
    build = os.path.abspath(arguments.programs)
    programs = [os.path.join(build, part) for part in ("supervisor/velnor_ini", "heartbeat/velnor", "kick/dornik",
                                                       "service/velnor-service", "tests/watchdog_probe")]
    return boot(arguments.kernel, arguments.scenario, arguments.driver, work, programs,
                os.path.abspath(arguments.fixture))


if __name__ == "__main__":
    sys.exit(main())
