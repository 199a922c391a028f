#!/usr/bin/env python3
"""The programs against a real ARM kernel's watchdog drivers.

Boots Debian's own arm64 kernel in whole emulated machines (qemu-system-aarch64,
-M virt, TCG), each with one watchdog driver as /dev/watchdog0: softdog, a
timer inside the kernel, and i6300esb, the driver of the Intel 6300ESB, which
qemu emulates as a PCI device that resets the machine by itself. Runs the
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

import emulated_board as board

NOMINAL_SENSORS = "Temperaturas:45.0,44.5,43.2,41.0,-0.0,46.0,VIN:1.234W CPU:0.567W GPU:0.000W \r\n"
HERE = os.path.dirname(os.path.abspath(__file__))
LOCKUP_MODULE = os.path.join(HERE, "lockup")
# What the watchdog probe must print on any driver, with the driver's own lines as fields.
PROBE_TRANSCRIPT = os.path.join(HERE, "..", "probe", "transcript.txt")

# A reset is due one timeout after the last keep-alive. It may come no earlier
# (less the host's delay in seeing the last line leave the machine), and later
# only by the driver's resolution and the time qemu takes to see it and exit.
EARLY_SECONDS = 0.25
LATE_SECONDS = 2.0

Driver = collections.namedtuple("Driver", "module identity timeout_parameter default_timeout timeout_range qemu "
                                           "resets_hard_lockup")

DRIVERS = {
    "softdog": Driver(module="softdog", identity="Software Watchdog", timeout_parameter="soft_margin",
                      default_timeout=60, timeout_range=(1, 65535), qemu=(), resets_hard_lockup=False),
    "i6300esb": Driver(module="i6300esb", identity="i6300ESB timer", timeout_parameter="heartbeat",
                       default_timeout=30, timeout_range=(1, 2046), qemu=("-device", "i6300esb", "-action", "watchdog=reset"),
                       resets_hard_lockup=True),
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

INIT_COMMON = board.INIT_PREAMBLE + r"""insmod /watchdog.ko $WATCHDOG_PARAMETERS || echo "@@mark watchdog-driver-failed" > /dev/console
# A console's node can exist a moment before its port is bound, and opening it
# then fails with ENODEV, so each is tried until it opens. The watchdog's node is
# only waited for: opening it would arm it.
for node in /dev/hvc0 /dev/hvc1; do
    tries=0
    while ! stty -F "$node" > /dev/null 2>&1 && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
done
tries=0
while [ ! -e /dev/watchdog0 ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
# Held open for the whole boot: the console's settings last only while it is open.
exec 3<>/dev/hvc0 4<>/dev/hvc1
stty -F /dev/hvc0 raw -echo
stty -F /dev/hvc1 raw -echo
# The driver's own view, kept apart from the fixture mounts below.
mkdir -p /realsys /results
mount -t sysfs sys /realsys
WATCHDOG=/realsys/class/watchdog/watchdog0
# The sensor fixture, over the directories of the real sysfs paths.
if [ -d /sys/devices/virtual/thermal ]; then
    mount -t tmpfs fixture /sys/devices/virtual/thermal
    cp -a /fixture/devices/virtual/thermal/. /sys/devices/virtual/thermal/
else
    mount -t tmpfs fixture /sys/devices/virtual
    cp -a /fixture/devices/virtual/. /sys/devices/virtual/
fi
if [ -d /sys/bus/i2c/drivers ]; then
    mount -t tmpfs fixture /sys/bus/i2c/drivers
    cp -a /fixture/bus/i2c/drivers/. /sys/bus/i2c/drivers/
else
    mount -t tmpfs fixture /sys/bus
    cp -a /fixture/bus/. /sys/bus/
fi
export HOSTNAME=qemu-board
cd /results

serial=/dev/console heartbeat_log=/results/watchdog.log log_wait_tries=300
""" + board.BOOT_SHELL_HELPERS + r"""supervise() {
    MYHOME=/results /velnor/velnor_ini "$@" > /dev/hvc0 2> /results/supervisor.err &
    supervisor=$!
}
"""

# Each scenario's shell body runs after INIT_COMMON as the machine's init.
# timeout: the supervisor's (or, for the kick tool, the driver's default set by
# its module parameter); hold: the host powers the machine off this long after
# the mark if it has not reset; exclusive: booted alone, after the others.
Scenario = collections.namedtuple("Scenario", "body timeout drivers smp kernel_arguments module_timeout hold exclusive")


def scenario(body, timeout, drivers=tuple(DRIVERS), smp=1, kernel_arguments="panic=-1", module_timeout=None,
             hold=None, exclusive=False):
    return Scenario(body, timeout, drivers, smp, kernel_arguments, module_timeout, hold, exclusive)


SCENARIOS = {
    # Arming against the driver, the cycle, the kick tool while the supervisor
    # holds the device, timeouts the driver refuses, and the reset once the supervisor dies.
    "supervisor": scenario(r"""
for name in identity min_timeout max_timeout; do cat $WATCHDOG/$name > /results/$name; done
/velnor/velnor_ini abc 1 > /results/zero.out 2> /results/zero.err
echo $? > /results/zero.status
/velnor/velnor_ini $(($(cat $WATCHDOG/max_timeout) + 1)) 1 > /results/above.out 2> /results/above.err
echo $? > /results/above.status
supervise 7 1
wait_for_log_lines 2
cat $WATCHDOG/timeout > /results/timeout
/velnor/dornik > /results/kick.out 2> /results/kick.err
echo $? > /results/kick.status
wait_for_log_lines 4
cp /results/watchdog.log /results/log
send_results /results identity min_timeout max_timeout zero.out zero.err zero.status above.out above.err above.status \
    timeout kick.out kick.err kick.status log supervisor.err
kill -KILL $supervisor
mark fed-no-more
sleep 600
""", timeout=7),
    # The kick tool alone on an idle watchdog: opening starts it, nothing stops it.
    "kick": scenario(r"""
cat $WATCHDOG/state > /results/state.before
/velnor/dornik > /results/kick.out 2> /results/kick.err
status=$?
mark fed-no-more
echo $status > /results/kick.status
cat $WATCHDOG/state > /results/state.after
cat $WATCHDOG/timeout > /results/timeout
send_results /results state.before kick.out kick.err kick.status state.after timeout
sleep 600
""", timeout=5, module_timeout=5),
    # A hung supervisor that still exists: stopped for less than the timeout
    # and continued, then stopped for good.
    "stopped": scenario(r"""
supervise 6 1
wait_for_log_lines 2
mark stopped
kill -STOP $supervisor
sleep 4
kill -CONT $supervisor
mark continued
before=$(log_lines)
wait_for_log_lines $((before + 3))
echo $before > /results/lines.before
log_lines > /results/lines.after
send_results /results lines.before lines.after supervisor.err
kill -STOP $supervisor
mark fed-no-more
sleep 600
""", timeout=6),
    # A kernel panic; panic=0 keeps the kernel from rebooting by itself.
    "panic": scenario(r"""
supervise 6 1
wait_for_log_lines 2
mark crash
echo c > /proc/sysrq-trigger
sleep 600
""", timeout=6, kernel_arguments="panic=0", hold=("crash", 24)),
    # A hard lockup: the only CPU spins with interrupts off, so no timer of the
    # kernel runs again. The hold bounds the wait for a reset that may never come.
    "lockup": scenario(r"""
supervise 6 1
wait_for_log_lines 2
mark frozen
insmod /lockup.ko
mark lockup-returned
sleep 600
""", timeout=6, hold=("frozen", 24)),
    # CPU hogs on every CPU, most of the free memory taken and touched over and
    # over, and file-system churn, for five timeouts beside the supervisor.
    "load": scenario(r"""
supervise 4 2
wait_for_log_lines 1
mark load-start
hogs=""
cpu=0
while [ $cpu -lt $(grep -c ^processor /proc/cpuinfo) ]; do
    (while :; do :; done) &
    hogs="$hogs $!"
    cpu=$((cpu + 1))
done
taken=$(awk '/^MemAvailable:/ { print int($2 * 0.8) }' /proc/meminfo)
dd if=/dev/zero of=/dev/null bs=${taken}k count=1000000 2>/dev/null &
hogs="$hogs $!"
(while :; do
    file=0
    while [ $file -lt 50 ]; do echo $file > /tmp/churn.$file; file=$((file + 1)); done
    rm -f /tmp/churn.*
    sync
done) &
hogs="$hogs $!"
sleep 5
cat /proc/meminfo > /results/meminfo
sleep 15
kill $hogs
mark load-end
before=$(log_lines)
wait_for_log_lines $((before + 1))
# Stopped in its sleep, with this cycle's line in the log.
sleep 0.5
kill -STOP $supervisor
cp /results/watchdog.log /results/log
send_results /results log supervisor.err meminfo
mark done
reboot -f
""", timeout=4, drivers=("i6300esb",), smp=2, exclusive=True),
    # The watchdog probe's transcript of the whole interface, then its reset.
    "probe": scenario(r"""
/velnor/watchdog_probe /dev/watchdog0 $WATCHDOG > /dev/hvc0 2>&1
sleep 600
""", timeout=3),
    # Resident memory of the supervisor and the monitor after their first
    # cycles, beside busybox's watchdog daemon on the same device.
    "memory": scenario(r"""
supervise 6 1
/velnor/velnor > /dev/hvc0 2> /dev/null &
monitor=$!
# The monitor's first alive line comes after 10 s.
sleep 11
cat /proc/$supervisor/smaps_rollup > /results/velnor_ini.smaps
cat /proc/$monitor/smaps_rollup > /results/velnor.smaps
kill -KILL $supervisor $monitor
watchdog -F -t 1 -T 6 /dev/watchdog0 2> /results/busybox.err &
daemon=$!
sleep 2
cat /proc/$daemon/smaps_rollup > /results/watchdog.smaps
kill -TERM $daemon
wait $daemon
send_results /results velnor_ini.smaps velnor.smaps watchdog.smaps busybox.err
mark done
reboot -f
""", timeout=6, drivers=("i6300esb",)),
}


def build_initramfs(path, busybox, modules, driver_module, parameters, lockup, programs, fixture, body):
    archive = board.busybox_archive(busybox, modules)
    archive.directory("velnor")
    archive.copy("watchdog.ko", driver_module)
    archive.copy("lockup.ko", lockup)
    for program in programs:
        archive.copy("velnor/" + os.path.basename(program), program, executable=True)
    archive.tree(fixture, "fixture")
    init = INIT_COMMON.replace("$WATCHDOG_PARAMETERS", parameters) + body
    archive.file("init", init.encode(), executable=True)
    with open(path, "wb") as out:
        out.write(archive.finish())


# ---- the checks --------------------------------------------------------------


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.prefix = ""  # the driver the checks ran on

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print("ok - " + self.prefix + name)
        else:
            self.failed += 1
            print("FAIL - " + self.prefix + name + (": " + detail if detail else ""))

    def equal(self, name, actual, expected):
        self.check(name, actual == expected, "got %r, expected %r" % (actual, expected))

    def reset_after(self, name, delay, timeout, early=EARLY_SECONDS):
        # The 6300ESB's clock runs up to 2% slow, which counts at long timeouts.
        late = LATE_SECONDS + 0.03 * timeout
        shown = "no reset seen" if delay is None else "%.2f s" % delay
        self.check("%s, %d s timeout (%s)" % (name, timeout, shown),
                   delay is not None and timeout - early <= delay <= timeout + late,
                   "expected %.2f to %.2f s" % (timeout - early, timeout + late))


def text(results, name):
    return results.get(name, b"<missing>").decode(errors="replace")


def alive_times(boot):
    return [when for when, line in boot.output_lines if line.startswith(b"alive(")]


def longest_gap(times):
    return max((later - earlier for earlier, later in zip(times, times[1:])), default=None)


def check_supervisor(boot, checks, run):
    r, name = boot.results, run.driver_name
    low, high = run.driver.timeout_range
    checks.check("supervisor boot: results came back", "log" in r, "console log: " + boot.directory)
    checks.equal("the device is the driver's", text(r, "identity").strip(), run.driver.identity)
    checks.equal("the driver's timeout range", (text(r, "min_timeout").strip(), text(r, "max_timeout").strip()),
                 (str(low), str(high)))
    for result, shown in (("zero", "0 (from abc)"), ("above", "%d, one above the range" % (high + 1))):
        checks.equal("timeout %s refused: status" % shown, text(r, result + ".status").strip(), "255")
        checks.equal("timeout %s refused: message" % shown, text(r, result + ".err"),
                     "Set watchdog timeout value failed!\r\n")
        checks.equal("timeout %s refused: nothing on standard output" % shown, text(r, result + ".out"), "")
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


def check_kick(boot, checks, run):
    r = boot.results
    checks.check("kick boot: results came back", "state.after" in r, "console log: " + boot.directory)
    checks.equal("the watchdog is idle before the kick", text(r, "state.before").strip(), "inactive")
    checks.equal("the kick tool succeeds: status", text(r, "kick.status").strip(), "0")
    checks.equal("the kick tool succeeds: silently", text(r, "kick.err") + text(r, "kick.out"), "")
    checks.equal("the kick leaves the watchdog running", text(r, "state.after").strip(), "active")
    checks.equal("at the driver's default timeout", text(r, "timeout").strip(), str(run.timeout))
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


def check_probe(boot, checks, run):
    low, high = run.driver.timeout_range
    with open(PROBE_TRANSCRIPT) as item:
        expected = item.read().format(identity=run.driver.identity, options="0x%x" % run.options,
                                      default_timeout=run.driver.default_timeout, min_timeout=low,
                                      max_timeout=high).splitlines()
    seen = boot.output.decode(errors="replace").splitlines()
    differing = [(number, got, want) for number, (got, want)
                 in enumerate(itertools.zip_longest(seen, expected, fillvalue="<end>"), 1) if got != want]
    checks.check("the watchdog probe's transcript is the shared one (%d lines)" % len(expected), not differing,
                 "first difference at line %d: got %r, expected %r" % differing[0] if differing else "")
    checks.reset_after("watchdog probe: reset one timeout after its last write",
                       boot.seconds_since_last_line(b"fed-no-more"), run.timeout)


CHECKS = {"probe": check_probe, "supervisor": check_supervisor, "kick": check_kick, "stopped": check_stopped, "panic": check_panic,
          "lockup": check_lockup, "load": check_load, "memory": check_memory}

Run = collections.namedtuple("Run", "name scenario_name scenario driver_name driver options timeout")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True, help="directory of the aarch64 build")
    parser.add_argument("--fixture", required=True, help="the nominal board's sensor files")
    parser.add_argument("--work", required=True, help="a directory for packages, images and logs")
    parser.add_argument("--only", help="run only the boots whose name (scenario-driver) matches this expression")
    arguments = parser.parse_args()

    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)
    tree = board.fetch_packages(work)
    kernel = board.find_kernel(tree)
    modules = board.modules_in_load_order(tree, ["virtio_mmio", "virtio_console"])
    busybox = os.path.join(tree, "bin", "busybox")
    lockup = board.build_kernel_module(tree, LOCKUP_MODULE, work)
    build = os.path.abspath(arguments.programs)
    programs = [os.path.join(build, part) for part in ("supervisor/velnor_ini", "heartbeat/velnor", "kick/dornik",
                                                       "tests/watchdog_probe")]

    runs = []
    for scenario_name, plan in SCENARIOS.items():
        for driver_name in plan.drivers:
            driver = DRIVERS[driver_name]
            name = "%s-%s" % (scenario_name, driver_name)
            if arguments.only and not re.search(arguments.only, name):
                continue
            driver_modules = board.modules_in_load_order(tree, [driver.module])
            parameters = "" if plan.module_timeout is None else "%s=%d" % (driver.timeout_parameter,
                                                                          plan.module_timeout)
            initramfs = os.path.join(work, "initramfs-%s.cpio" % name)
            build_initramfs(initramfs, busybox, modules + driver_modules[:-1], driver_modules[-1], parameters,
                            lockup, programs, os.path.abspath(arguments.fixture), plan.body)
            options = board.watchdog_info_options(driver_modules[-1], driver.identity)
            runs.append((Run(name, scenario_name, plan, driver_name, driver, options, plan.timeout),
                         board.Boot(work, name, kernel, initramfs, smp=plan.smp,
                                    kernel_arguments=plan.kernel_arguments, qemu_extra=driver.qemu,
                                    hold=plan.hold)))

    # One emulated CPU takes about one host CPU; a boot booted alone has the machine to itself.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        list(pool.map(lambda item: item[1].run(), [item for item in runs if not item[0].scenario.exclusive]))
    for run, boot in runs:
        if run.scenario.exclusive:
            boot.run()

    checks = Checks()
    for run, boot in runs:
        print("# boot %s: %.1f s, console log in %s" % (run.name, boot.ended, boot.directory))
        checks.prefix = "[%s] " % run.driver_name
        CHECKS[run.scenario_name](boot, checks, run)
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
