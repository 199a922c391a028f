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
(which only the hardware watchdog survives). Independent boots run in parallel.
Prints the reset delays, the longest gap between alive lines under load and
the programs' resident memory on the target as figures.
"""

import argparse
import collections
import concurrent.futures
import itertools
import os
import re
import sys

import board_kernel
import debian_archive
import emulated_boot
import initramfs
import kernel_tree
import scheduling
from checks import Checks, text
from drivers import DRIVERS, KERNEL_DRIVERS, refused_timeout

NOMINAL_SENSORS = "Temperaturas:45.0,44.5,43.2,41.0,-0.0,46.0,VIN:1.234W CPU:0.567W GPU:0.000W \r\n"
HERE = os.path.dirname(os.path.abspath(__file__))
# What the watchdog probe must print on any driver, with the driver's own lines as fields.
PROBE_TRANSCRIPT = os.path.join(HERE, "..", "probe", "transcript.txt")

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

KERNELS = {
    "5.10": Kernel(suite="bullseye", drivers=("softdog", "rangedog-16", "rangedog-fixed"), watchdog_sysfs=True,
                   sysfs_range=False, pretimeout=False),
    "6.1": Kernel(suite="bookworm", drivers=KERNEL_DRIVERS + ("rangedog-8", "rangedog-extended", "rangedog-fixed"),
                  watchdog_sysfs=True, sysfs_range=True, pretimeout=True),
    "6.12": Kernel(suite="trixie", drivers=KERNEL_DRIVERS + ("rangedog-16", "rangedog-fixed"),
                   watchdog_sysfs=True, sysfs_range=True, pretimeout=True),
    "board-6.1": Kernel(suite=None, drivers=KERNEL_DRIVERS + ("rangedog-16", "rangedog-fixed"), watchdog_sysfs=False,
                        sysfs_range=False, pretimeout=False),
}

FLAG_TEXTS = {
    0x01: " Reset due to CPU overheat \r\n",
    0x02: " Fan failed \r\n",
    0x04: " External relay 1 \r\n",
    0x08: " External relay 2 \r\n",
    0x10: " Power bad/power fault \r\n",
    0x20: " Card previously reset the CPU \r\n",
    0x40: " Power over voltage \r\n",
    0x80: " Set timeout (in seconds) \r\n",
}


def capability_report(options):
    """The report line the supervisor must print for a driver's options word."""
    text = FLAG_TEXTS.get(options & 0xFF)
    if text is None:
        signed = options - (1 << 32) if options & 0x80000000 else options
        text = "Code: %d \r\n" % signed
    return "Last error ?" + text


# ---- the machine's side -------------------------------------------------------

# Each scenario is an init of its own, guest/scenarios/NAME.sh, which sources
# guest/board.sh first. timeout: the supervisor's (or, for the kick tool, the
# driver's default set by its module parameter); hold: the host powers the
# machine off this long after the mark if it has not reset; smp: the machine's
# CPUs, each of which has a host CPU of its own while it runs (main).
Scenario = collections.namedtuple("Scenario", "timeout drivers smp kernel_arguments module_timeout hold")


def scenario(timeout, drivers=KERNEL_DRIVERS, smp=1, kernel_arguments="panic=-1", module_timeout=None, hold=None):
    return Scenario(timeout, drivers, smp, kernel_arguments, module_timeout, hold)


SCENARIOS = {
    "supervisor": scenario(timeout=7, drivers=tuple(name for name in DRIVERS if name != "rangedog-fixed")),
    "fixed": scenario(timeout=6, drivers=("rangedog-fixed",)),
    "kick": scenario(timeout=5, module_timeout=5),
    "stopped": scenario(timeout=6),
    "panic": scenario(timeout=6, kernel_arguments="panic=0", hold=("crash", 24)),
    "lockup": scenario(timeout=6, hold=("frozen", 24)),
    "load": scenario(timeout=4, drivers=("i6300esb",), smp=2),
    "probe": scenario(timeout=3),
    "memory": scenario(timeout=6, drivers=("i6300esb",)),
}


def build_initramfs(path, busybox, modules, driver_module, parameters, driver, lockup, programs, fixture,
                    scenario_name):
    archive = initramfs.busybox_archive(busybox, modules)
    archive.directory("velnor")
    archive.file("watchdog.ko", kernel_tree.module_bytes(driver_module))
    archive.copy("lockup.ko", lockup)
    for program in programs:
        archive.copy("velnor/" + os.path.basename(program), program, executable=True)
    archive.tree(fixture, "fixture")
    archive.file("guest/board.sh", initramfs.guest_script("board.sh"))
    archive.file("guest/settings.sh", ("WATCHDOG_PARAMETERS='%s'\nREFUSED_TIMEOUT=%d\nDEFAULT_TIMEOUT=%d\n"
                                       % (parameters, refused_timeout(driver), driver.default_timeout)).encode())
    archive.file("init", initramfs.guest_script("scenarios/%s.sh" % scenario_name), executable=True)
    with open(path, "wb") as out:
        out.write(archive.finish())


# ---- the checks --------------------------------------------------------------


def alive_times(boot):
    return [when for when, line in boot.output_lines if line.startswith(b"alive(")]


def longest_gap(times):
    return max((later - earlier for earlier, later in zip(times, times[1:])), default=None)


def check_supervisor(boot, checks, run):
    r, name = boot.results, run.driver_name
    low, high = run.driver.timeout_range
    checks.check("supervisor boot: results came back", "log" in r, "console log: " + boot.directory)
    if run.kernel.watchdog_sysfs:
        checks.equal("the device is the driver's", text(r, "identity").strip(), run.driver.identity)
    else:
        checks.equal("no watchdog sysfs: no identity there", text(r, "identity"), "")
    checks.equal("the driver's timeout range in sysfs" if run.kernel.sysfs_range else "no timeout range in sysfs",
                 (text(r, "min_timeout").strip(), text(r, "max_timeout").strip()),
                 (str(low), str(high)) if run.kernel.sysfs_range else ("", ""))
    default = run.driver.default_timeout
    class_directory = "/sys/class/watchdog/watchdog0"
    if not run.kernel.watchdog_sysfs:
        # The kernel shows nothing: the step asks the driver, which takes both.
        for timeout in (7, default):
            checks.equal("without watchdog sysfs the unit's arming step asks the driver for %d s, which takes it"
                         % timeout, (text(r, "check.%d.status" % timeout).strip(), text(r, "check.%d.err" % timeout)),
                         ("0", ""))
    else:
        checks.equal("the unit's arming step takes the driver's present timeout, %d s" % default,
                     (text(r, "check.%d.status" % default).strip(), text(r, "check.%d.err" % default)), ("0", ""))
        if run.kernel.sysfs_range:
            checks.equal("the unit's arming step takes 7 s, inside the range", (text(r, "check.7.status").strip(),
                                                                              text(r, "check.7.err")), ("0", ""))
        else:
            refusal = ("velnor_ini: %s publishes no timeout range; only the driver's present timeout, %d s, is known "
                       "to work, not 7 s (set VELNOR_TIMEOUT=%d, or the driver's timeout with its module parameter); "
                       "not starting, and the kernel shows the watchdog inactive: no process has armed it\n"
                       % (class_directory, default, default))
            checks.equal("without a range in sysfs the unit's arming step refuses 7 s",
                         (text(r, "check.7.status").strip(), text(r, "check.7.err")), ("1", refusal))
    fitted, said = package_defaults(run)
    checks.equal("the unit's check fits the package's defaults to the driver: %d s and %d s" % fitted,
                 (text(r, "check.default.status").strip(), text(r, "check.default.err")), ("0", said))
    for result, shown in (("zero", "0 (from abc)"), ("above", "%d, one above the range" % refused_timeout(run.driver))):
        checks.equal("timeout %s refused: status" % shown, text(r, result + ".status").strip(), "255")
        checks.equal("timeout %s refused: message" % shown, text(r, result + ".err"),
                     "Set watchdog timeout value failed!\r\n")
        checks.equal("timeout %s refused: nothing on standard output" % shown, text(r, result + ".out"), "")
    if run.kernel.watchdog_sysfs:
        checks.equal("the driver's timeout is the one asked for", text(r, "timeout").strip(), str(run.timeout))

    output = boot.output.decode(errors="replace")
    arming = "Initial Watchdog timeout value: %d\r\n" % run.timeout + capability_report(run.options)
    checks.equal("arming report: the driver's timeout and its options word 0x%04x" % run.options,
                 output[:len(arming)], arming)
    lines = [line + "\r\n" for line in output[len(arming):].split("\r\n")[:-1]]
    pattern = re.compile(r"alive\(qemu-board\): (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  " + re.escape(NOMINAL_SENSORS) + "$")
    stamps = [pattern.match(line) for line in lines]
    checks.check("alive lines carry the fixture's values", len(lines) >= 4 and all(stamps), repr(lines[:6]))
    log = text(r, "log").split("\n")[:-1]
    expected_log = ["alivei(qemu-board): %s " % match.group(1) for match in stamps[:len(log)] if match]
    checks.check("the heartbeat log has one line per alive line, same stamps",
                 len(log) >= 4 and log == expected_log, "log %r, alive stamps %r" % (log, expected_log))
    checks.equal("the kick tool cannot open a held device: status", text(r, "kick.status").strip(), "255")
    checks.equal("the kick tool cannot open a held device: message", text(r, "kick.err"),
                 "Open watchdog device failed!\r\n")
    checks.equal("the supervisor wrote nothing to standard error", text(r, "supervisor.err"), "")
    checks.reset_after("killed supervisor: reset one timeout after its last keep-alive",
                       boot.seconds_since_last_line(b"alive("), run.timeout)


def package_defaults(run, options_shown=False):
    """The timeout and interval the unit's arming step chooses for the
    package's defaults on this driver and kernel, and the line it says of them."""
    low, high = run.driver.timeout_range
    class_directory = "/sys/class/watchdog/watchdog0"
    asked = "(asked before the arming: %s shows no timeout range)" % class_directory
    fixed = "settimeout=0" in (run.driver.parameters or "")
    held = run.driver.default_timeout
    if fixed and options_shown:
        timeout, why = held, "the driver of /dev/watchdog0 cannot set a timeout, and holds %d s" % held
    elif not run.kernel.watchdog_sysfs:
        # The driver is asked, and its answer decides.
        if fixed:
            timeout, why = held, "the driver of /dev/watchdog0 cannot set a timeout and holds %d s %s" % (held, asked)
        elif high and high < 60:
            timeout, why = held, "the driver of /dev/watchdog0 refuses 60 s and holds %d s %s" % (held, asked)
        else:
            timeout, why = 60, ""
    elif run.kernel.sysfs_range:
        timeout = high if high and high < 60 else 60
        why = "the driver of /dev/watchdog0 takes at most %d s" % high
    else:
        timeout = held
        why = "%s publishes no timeout range, and the driver holds %d s" % (class_directory, timeout)
    interval = min(10, max(1, timeout // 2))
    if timeout == 60:
        return (timeout, interval), ""
    return (timeout, interval), ("velnor_ini: %s: the watchdog is armed at %d s with a kick interval of %d s, not the "
                                 "package's 60 s and 10 s (VELNOR_TIMEOUT and VELNOR_INTERVAL in a drop-in choose "
                                 "others)\n" % (why, timeout, interval))


def check_fixed(boot, checks, run):
    """A driver that cannot set a timeout: armed at the one it holds, fed within it."""
    r = boot.results
    checks.check("fixed boot: results came back", "log" in r, "console log: " + boot.directory)
    (timeout, interval), said = package_defaults(run, options_shown=bool(text(r, "options").strip()))
    checks.equal("the unit's arming step arms a driver that cannot set a timeout at what it holds: %d s and %d s"
                 % (timeout, interval), (text(r, "arm.status").strip(), text(r, "arm.err")), ("0", said))
    checks.equal("asked for 60 s, the supervisor feeds at the %d s the driver holds, every %d s, and says so"
                 % (timeout, interval), text(r, "supervisor.err"),
                 "Watchdog timeout cannot be set: kept at the driver's %d s, kicked every %d s\r\n" % (timeout, interval))
    output = boot.output.decode(errors="replace")
    # The support record's options word as the driver reports it at run time, without WDIOF_SETTIMEOUT.
    arming = "Initial Watchdog timeout value: %d\r\n" % timeout + capability_report(run.options & ~0x80)
    checks.equal("... its report shows the timeout the driver holds", output[:len(arming)], arming)
    gap = longest_gap(alive_times(boot))
    checks.check("... a keep-alive every %d s, within the driver's %d s (longest gap %s s)"
                 % (interval, timeout, "%.2f" % gap if gap is not None else "?"),
                 gap is not None and len(alive_times(boot)) >= 4 and gap < timeout - 1, repr(alive_times(boot)[:6]))
    checks.reset_after("killed supervisor: reset one timeout after its last keep-alive",
                       boot.seconds_since_last_line(b"alive("), timeout)


def check_kick(boot, checks, run):
    r = boot.results
    checks.check("kick boot: results came back", "state.after" in r, "console log: " + boot.directory)
    checks.equal("the kick tool succeeds: status", text(r, "kick.status").strip(), "0")
    checks.equal("the kick tool succeeds: silently", text(r, "kick.err") + text(r, "kick.out"), "")
    if run.kernel.watchdog_sysfs:
        checks.equal("the watchdog is idle before the kick", text(r, "state.before").strip(), "inactive")
        checks.equal("the kick leaves the watchdog running", text(r, "state.after").strip(), "active")
        checks.equal("at the driver's default timeout", text(r, "timeout").strip(), str(run.timeout))
    else:
        # Only the reset below shows the watchdog running, at the driver's default timeout.
        checks.equal("no watchdog sysfs: neither state nor timeout there",
                     text(r, "state.before") + text(r, "state.after") + text(r, "timeout"), "")
    checks.reset_after("kick tool alone: reset one timeout after the kick", boot.seconds_since("fed-no-more"),
                       run.timeout, early=0.5)


def check_stopped(boot, checks, run):
    r = boot.results
    checks.check("stopped boot: the machine ran on after SIGCONT", "lines.after" in r and "continued" in boot.marks,
                 "console log: " + boot.directory)
    before, after = text(r, "lines.before").strip(), text(r, "lines.after").strip()
    checks.check("the continued supervisor keeps cycling", before.isdigit() and after.isdigit()
                 and int(after) >= int(before) + 3, "log lines %s, then %s" % (before, after))
    stopped = [t for t in alive_times(boot) if t < boot.marks.get("fed-no-more", float("inf"))]
    gap = longest_gap(stopped)
    checks.check("stopped for 4 s and continued before the timeout: no reset (gap %s s)"
                 % ("none" if gap is None else "%.2f" % gap), gap is not None and 3.9 <= gap < run.timeout,
                 "longest gap between alive lines %s" % gap)
    checks.equal("the supervisor wrote nothing to standard error", text(r, "supervisor.err"), "")
    checks.reset_after("stopped supervisor: reset one timeout after its last keep-alive",
                       boot.seconds_since_last_line(b"alive("), run.timeout)


def check_panic(boot, checks, run):
    checks.check("panic boot: the kernel panicked",
                 any("Kernel panic - not syncing" in line for _, line in boot.console), "console log: " + boot.directory)
    checks.reset_after("kernel panic: reset one timeout after the last keep-alive",
                       boot.seconds_since_last_line(b"alive("), run.timeout)


def check_lockup(boot, checks, run):
    frozen = boot.marks.get("frozen")
    checks.check("lockup boot: the module froze the machine", frozen is not None and "lockup-returned" not in boot.marks
                 and not [t for t in alive_times(boot) if t > frozen + 1.5], "console log: " + boot.directory)
    if run.driver.resets_hard_lockup:
        checks.reset_after("hard lockup: reset one timeout after the last keep-alive",
                           boot.seconds_since_last_line(b"alive("), run.timeout)
    else:
        checks.check("hard lockup: no reset %d s later, the driver's timer cannot run" % run.scenario.hold[1],
                     not boot.reset_by_itself, "the machine reset after %.2f s" % (boot.ended - (frozen or 0)))


def check_load(boot, checks, run):
    r = boot.results
    checks.check("load boot: the machine stayed up through the load", "done" in boot.marks and "log" in r
                 and boot.marks["load-end"] - boot.marks["load-start"] >= 19, "console log: " + boot.directory)
    during = [t for t in alive_times(boot) if boot.marks.get("load-start", 0) < t < boot.marks.get("load-end", 0)]
    checks.check("a keep-alive every interval under load", len(during) >= 9, "%d alive lines in 20 s" % len(during))
    log = text(r, "log").split("\n")[:-1]
    checks.equal("every keep-alive is in the heartbeat log", len(log), len(alive_times(boot)))
    checks.equal("the supervisor wrote nothing to standard error", text(r, "supervisor.err"), "")
    available = re.search(r"MemAvailable:\s+(\d+) kB", text(r, "meminfo"))
    gap = longest_gap(alive_times(boot))
    print("# load, %d CPUs hogged, %s KiB of memory left available, interval 2 s: longest gap between alive lines "
          "%s s" % (run.scenario.smp, available.group(1) if available else "?", "%.3f" % gap if gap else "?"))


def check_memory(boot, checks, run):
    figures = []
    for name, shown in (("velnor_ini", "velnor_ini"), ("velnor", "velnor"), ("watchdog", "busybox watchdog")):
        rollup = text(boot.results, name + ".smaps")
        rss, pss = (re.search(r"^%s:\s+(\d+) kB" % field, rollup, re.M) for field in ("Rss", "Pss"))
        checks.check("memory: %s's resident set read" % shown, rss is not None and pss is not None, rollup[:200])
        if rss and pss:
            figures.append("%s %s KiB (Pss %s)" % (shown, rss.group(1), pss.group(1)))
    checks.equal("busybox's watchdog ran without an error", text(boot.results, "busybox.err"), "")
    print("# resident set on the target: " + ", ".join(figures))


WDIOF_PRETIMEOUT = 0x0200


def kernel_transcript(lines, kernel):
    """The shared transcript (that of Debian's 6.1 and later) as a kernel
    without watchdog sysfs, without the timeout range in sysfs or without the
    core's pretimeout answers it."""
    answered = []
    for line in lines:
        request, _, answer = line.partition(": ")
        if not kernel.sysfs_range and request in ("* sysfs min_timeout", "* sysfs max_timeout"):
            answer = "ENOENT"
        if not kernel.pretimeout:
            if request in ("GETSTATUS", "sysfs status"):
                answer = "0x%x" % (int(answer, 16) & ~WDIOF_PRETIMEOUT)
            elif request.startswith("SETPRETIMEOUT "):
                answer = "EOPNOTSUPP"
            elif request == "GETPRETIMEOUT":
                answer = "0"
            elif request.startswith("sysfs pretimeout"):
                answer = "ENOENT"
        if not kernel.watchdog_sysfs and request.lstrip("* ").startswith("sysfs "):
            answer = "ENOENT"
        answered.append(request + ": " + answer if answer else line)
    return answered


def check_probe(boot, checks, run):
    low, high = run.driver.timeout_range
    with open(PROBE_TRANSCRIPT) as item:
        expected = kernel_transcript(item.read().format(identity=run.driver.identity, options="0x%x" % run.options,
                                                        default_timeout=run.driver.default_timeout, min_timeout=low,
                                                        max_timeout=high).splitlines(), run.kernel)
    seen = boot.output.decode(errors="replace").splitlines()
    differing = [(number, got, want) for number, (got, want)
                 in enumerate(itertools.zip_longest(seen, expected, fillvalue="<end>"), 1) if got != want]
    checks.check("the watchdog probe's transcript is the shared one (%d lines)" % len(expected), not differing,
                 "first difference at line %d: got %r, expected %r" % differing[0] if differing else "")
    checks.reset_after("watchdog probe: reset one timeout after its last write",
                       boot.seconds_since_last_line(b"fed-no-more"), run.timeout)


CHECKS = {"probe": check_probe, "supervisor": check_supervisor, "fixed": check_fixed, "kick": check_kick,
          "stopped": check_stopped, "panic": check_panic,
          "lockup": check_lockup, "load": check_load, "memory": check_memory}

Run = collections.namedtuple("Run", "name kernel_name kernel scenario_name scenario driver_name driver options timeout")


def prepare_kernel(kernel_name, release, wanted, work, programs, fixture):
    """A kernel's boots, ready to run: its packages fetched (or the board kernel
    built), the lockup module built against it, an initramfs for each boot."""
    kernel_work = os.path.join(work, kernel_name)
    if release.suite is None:
        tree = board_kernel.ensure(kernel_work)
        lockup, rangedog_module = board_kernel.test_module(tree, "lockup"), board_kernel.test_module(tree, "rangedog")
    else:
        tree = debian_archive.fetch_packages(kernel_work, release.suite)
        lockup, rangedog_module = (kernel_tree.build_kernel_module(tree, board_kernel.TEST_MODULES[name], kernel_work)
                                   for name in ("lockup", "rangedog"))
    kernel = kernel_tree.find_kernel(tree)
    modules = kernel_tree.modules_in_load_order(tree, ["virtio_mmio", "virtio_console"])
    busybox = kernel_tree.find_busybox(tree)
    summary = "# kernel %s: %s, %s" % (kernel_name, os.path.basename(kernel),
                                       "Debian %s" % release.suite if release.suite else "the board kernel")
    # Each driver's modules, dependencies first, and its options word, read once
    # for the kernel; the test's own driver is a module of its own.
    driver_modules = {name: [rangedog_module] if DRIVERS[name].parameters else
                      kernel_tree.modules_in_load_order(tree, [DRIVERS[name].module])
                      for name in {driver_name for _, _, driver_name in wanted}}
    options = {name: kernel_tree.watchdog_info_options(found[-1], DRIVERS[name].identity)
               for name, found in driver_modules.items()}
    runs = []
    for name, scenario_name, driver_name in wanted:
        plan, driver, found = SCENARIOS[scenario_name], DRIVERS[driver_name], driver_modules[driver_name]
        parameters = " ".join(part for part in (driver.parameters, None if plan.module_timeout is None else
                                                "%s=%d" % (driver.timeout_parameter, plan.module_timeout)) if part)
        initramfs = os.path.join(kernel_work, "initramfs-%s.cpio" % name)
        build_initramfs(initramfs, busybox, modules + found[:-1], found[-1], parameters, driver, lockup, programs,
                        fixture, scenario_name)
        runs.append((Run(name, kernel_name, release, scenario_name, plan, driver_name, driver, options[driver_name],
                         plan.timeout),
                     emulated_boot.Boot(kernel_work, name, kernel, initramfs, smp=plan.smp,
                                kernel_arguments=plan.kernel_arguments, qemu_extra=driver.qemu, hold=plan.hold)))
    return summary, runs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True, help="directory of the aarch64 build")
    parser.add_argument("--fixture", required=True, help="the nominal board's sensor files")
    parser.add_argument("--work", required=True, help="a directory for packages, images and logs")
    parser.add_argument("--only", help="run only the boots whose name (kernel-scenario-driver) matches this "
                                       "expression")
    arguments = parser.parse_args()

    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)
    build = os.path.abspath(arguments.programs)
    programs = [os.path.join(build, part) for part in ("supervisor/velnor_ini", "heartbeat/velnor", "kick/dornik",
                                                       "service/velnor-service", "tests/watchdog_probe")]
    wanted = {}  # kernel: [(boot name, scenario, driver)]
    for kernel_name, release in KERNELS.items():
        names = [("%s-%s-%s" % (kernel_name, scenario_name, driver_name), scenario_name, driver_name)
                 for scenario_name, plan in SCENARIOS.items()
                 for driver_name in plan.drivers if driver_name in release.drivers]
        names = [item for item in names if not arguments.only or re.search(arguments.only, item[0])]
        if names:
            wanted[kernel_name] = names
    # Each kernel's packages, modules and initramfs, the kernels at once: mostly downloads and small builds.
    fixture = os.path.abspath(arguments.fixture)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(wanted) or 1) as pool:
        prepared = list(pool.map(lambda kernel_name: prepare_kernel(
            kernel_name, KERNELS[kernel_name], wanted[kernel_name], work, programs, fixture), wanted))
    runs = []
    for summary, kernel_runs in prepared:
        print(summary)
        runs += kernel_runs
    # Each boot holds a host CPU for each of its emulated ones, which it keeps
    # busy while it boots and, under load, throughout, so that a loaded machine
    # is never slowed by another beside it. The larger machines first, then
    # those held for a reset (the longest), so that the short ones fill in behind.
    cpus = emulated_boot.host_cpus()
    scheduling.run(sorted((boot for _, boot in runs), key=lambda boot: (-boot.smp, boot.hold is None)), cpus,
                   lambda boot: min(boot.smp, cpus))

    checks = Checks()
    for run, boot in runs:
        print("# boot %s: %.1f s, console log in %s" % (run.name, boot.ended, boot.directory))
        checks.prefix = "[%s %s] " % (run.kernel_name, run.driver_name)
        CHECKS[run.scenario_name](boot, checks, run)
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
