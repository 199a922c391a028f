"""The deployment test's walks: for each, its guest script (guest/walks/) and
its check, over the result files and marks that a board's boots sent back
and qemu's events (WALKS, at the end)."""

import calendar
import collections
import os
import re
import time

import collector
from unit_order import ALLOWED_AFTER, ALLOWED_PULLED, STOPPED_BY
from checks import text
from deployment_payload import (DEVICE_WAIT_SECONDS, DROPIN_INTERVAL, DROPIN_TIMEOUT, LAST_RESET_MESSAGE_ID,
                                NARROW_MAXIMUM, OUTAGE_SECONDS, RUNTIME_WATCHDOG_SECONDS, SLOW_DISK_SECONDS,
                                SLOW_STOP_SECONDS, WATCHDOG)

TIMEOUT = 60  # the shipped unit's
HOST = "debian-board"
# ext4's default: how often the journal commits, and with it a file's new size.
COMMIT_INTERVAL = 5
# How long a halted board is watched for a reset: two timeouts and more.
HALT_WATCH_SECONDS = 2 * DROPIN_TIMEOUT + 15
# ... and one halted after a purge, at the unit's own timeout.
REMOVAL_HALT_WATCH_SECONDS = 2 * TIMEOUT + 15

# How much later than the same board's without the package an enabled board
# may reach multi-user.target, counted from systemd's start, before it counts
# as held back (the figures are printed; a boot that waits for the device's
# job is 90 s later).
BOOT_SLOWER_BOUND_SECONDS = 30
# The bound on the arming after a late driver's node appears: under full
# emulation it takes 1.6 to 6 s (printed), 8.8 and 11.3 s on two host CPUs
# shared with other boards, systemd's own steps as slow as the rest; a start
# that waits for a job's timeout comes 90 s or more after the node.
ARMING_BOUND_SECONDS = 30
# The longest time between two of the monitor's lines in the journal: its
# period (10 s) and up to 8 s of delay, short of the 20 s that a line lost
# leaves.
MONITOR_GAP_BOUND_SECONDS = 18


# What systemd-analyze security may rate each unit at most, on every board:
# the package's own limits (tools/exposure-limits).
def exposure_limits():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "exposure-limits")
    with open(path) as item:
        return [(unit, float(limit)) for unit, limit in
                (line.split() for line in item if line.strip() and not line.startswith("#"))]


EXPOSURE_LIMITS = exposure_limits()


def check_exposure(results, checks, limits):
    """The units' exposure as systemd rates them on the board; returns the figures."""
    figures = {}
    for unit, limit in limits:
        report = text(results, "security-" + unit)
        found = re.search(r"Overall exposure level for %s: ([0-9.]+)" % re.escape(unit), report)
        exposure = float(found.group(1)) if found else None
        figures[unit] = exposure
        checks.check("%s is sandboxed: exposure %s, at most %.1f" % (unit, exposure, limit),
                     exposure is not None and exposure <= limit, report[-300:])
    return figures


def fed_state(timeout):
    """What the guest's supervisor_state prints for a supervisor that runs,
    enabled, with the watchdog armed at `timeout`."""
    return ["active", "enabled", "active", str(timeout)]


def check_main(boot, checks, run):
    checks.check("the system booted and the test ran", "journal-velnor.json" in boot.results, "console log: " + boot.directory)
    checks.equal("the watchdog is the 6300ESB", boot.text("identity").strip(), WATCHDOG.identity)
    checks.equal("dpkg -i installs the package", boot.text("install.status").strip(), "0")
    checks.equal("the package enables and starts nothing", boot.text("after-install").split(),
                 ["disabled", "inactive", "inactive"])
    checks.equal("the watchdog node that was there before the install is a device unit at once",
                 boot.text("device-after-install").strip(), "active")
    checks.equal("systemctl preset and preset-all (as an image's first boot runs it) leave the units disabled",
                 boot.text("preset").split(), ["disabled", "disabled", "disabled", "inactive"])
    check_exposure(boot.results, checks, EXPOSURE_LIMITS)
    checks.equal("systemd-analyze verify: the three units clean", (boot.text("verify.status").strip(), boot.text("verify")),
                 ("0", ""))
    checks.equal("systemd said nothing of the units' lines when it loaded them", boot.text("unit-warnings"), "")

    checks.check("a timeout the driver refuses fails the unit", boot.text("refused.state").split() == ["failed", "inactive"],
                 boot.text("refused.state") + boot.text("refused.start"))
    checks.check("... with one clear line in its journal, and the device never opened",
                 "velnor_ini: watchdog timeout '5000' (5000 s) is outside what the driver of /dev/watchdog0 takes "
                 "(%d to %d s); not starting, and the kernel shows the watchdog inactive: no process has armed it"
                 % WATCHDOG.timeout_range
                 in boot.text("refused.journal")
                 and "Open watchdog device" not in boot.text("refused.journal"), boot.text("refused.journal"))
    check_dependencies(boot.text("dependencies"), checks)
    legacy = boot.text("legacy-held.state").split()
    checks.check("a watchdog daemon holds the watchdog through its legacy node, /dev/watchdog: the supervisor's start "
                 "is skipped, not failed", len(legacy) == 4 and legacy[:2] == ["inactive", "inactive"]
                 and legacy[3] == "active", boot.text("legacy-held.state"))
    line = ("velnor_ini: /dev/watchdog0 is held by PID %s (sh) through /dev/watchdog, which feeds it: the supervisor "
            "is not started; to hand the watchdog to it, stop that process, then start velnor_ini.service"
            % (legacy[2] if len(legacy) == 4 else "?"))
    checks.check("... saying so in one line that names it, and the device never opened",
                 boot.text("legacy-held.journal").count(line) == 1
                 and "Open watchdog device" not in boot.text("legacy-held.journal"),
                 boot.text("legacy-held.journal")[-600:])
    checks.equal("... the daemon stops it with the magic character: idle again", boot.text("legacy-held.after").strip(),
                 "inactive")
    checks.equal("systemd's runtime watchdog holds the device, at its own timeout", boot.text("held.watchdog").split(),
                 ["active", str(RUNTIME_WATCHDOG_SECONDS)])
    held = boot.text("held.state").split()
    checks.check("... the supervisor's start is skipped, not failed, and the monitor runs",
                 held == ["inactive", "inactive", "active"], boot.text("held.state") + boot.text("held.status"))
    line = ("velnor_ini: /dev/watchdog0 is held by systemd (PID 1), whose own runtime watchdog feeds it "
            "(RuntimeWatchdogSec= in /etc/systemd/system.conf.d/runtime-watchdog.conf): the supervisor is not "
            "started; to hand the watchdog to it, set RuntimeWatchdogSec=0 there, run systemctl daemon-reexec, "
            "then start velnor_ini.service")
    checks.check("... saying so in one line, with the setting to change, and the device never opened",
                 boot.text("held.journal").count(line) == 1 and "Open watchdog device" not in boot.text("held.journal"),
                 boot.text("held.journal")[-600:])
    fed = [(when, event) for when, event, _ in boot.events_after("held")
           if when <= boot.marks.get("held-end", 0) - boot.marks.get("held", 0)]
    checks.check("... and PID 1 feeds the board: no reset in %.0f s, beyond its %d s timeout"
                 % (boot.marks.get("held-end", 0) - boot.marks.get("held", 0), RUNTIME_WATCHDOG_SECONDS),
                 "held-end" in boot.marks and not fed
                 and boot.marks["held-end"] - boot.marks["held"] > RUNTIME_WATCHDOG_SECONDS, repr(fed))
    released = boot.text("released.watchdog").split()
    checks.check("systemd stops the watchdog when its runtime watchdog is turned off, and leaves a magic "
                 "character with it", len(released) == 2 and released[0] == "inactive"
                 and int(released[1], 16) & 0x100 != 0, repr(released))
    checks.check("... which the supervisor unit forgets before it opens the device",
                 "velnor_ini: forgot a magic close character left with the idle /dev/watchdog0"
                 in boot.text("journal-velnor_ini"), boot.text("journal-velnor_ini")[:600])

    checks.equal("systemctl start velnor.service: running, the watchdog left idle", boot.text("monitor-running").split(),
                 ["active", "inactive"])
    checks.equal("systemctl enable --now velnor_ini.service", boot.text("enable.status").strip(), "0")
    checks.equal("the supervisor runs, enabled, with the watchdog armed at the unit's timeout",
                 boot.text("running").split(), fed_state(TIMEOUT))
    links = boot.text("enable.links")
    checks.check("enabled, the watchdog's device unit wants the supervisor, and multi-user.target its boot report",
                 re.search(r"dev-watchdog0\.device\.wants:\n(.*\n)*?velnor_ini\.service\n", links)
                 and re.search(r"multi-user\.target\.wants:\n(.*\n)*?velnor_ini-watchdog-check\.service\n", links)
                 and not re.search(r"(?m)^velnor_ini\.service$", links.split("multi-user.target.wants:")[-1]),
                 links)
    checks.check("it feeds at the lowest real-time priority, never the OOM killer's choice",
                 "SCHED_FIFO" in boot.text("scheduling") and "priority: 1" in boot.text("scheduling")
                 and boot.text("scheduling").split()[-1] == "-1000", boot.text("scheduling"))
    before, after = (int(value) for value in boot.text("log-growth").split())
    checks.check("the heartbeat log grows, a line per interval (%d to %d in 21 s)" % (before, after),
                 after - before in (2, 3))

    checks.equal("logrotate runs the shipped rule", boot.text("logrotate.status").strip(), "0")
    stamp = r"alivei\(%s\): \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \n" % HOST
    rotated = boot.text("rotated")
    checks.check("the rotated log holds only whole lines", bool(rotated) and re.fullmatch("(%s)+" % stamp, rotated),
                 repr(rotated[-200:]))
    live = boot.text("live-after-rotation")
    checks.check("the next line is at the start of the live log", re.match(stamp, live) is not None, repr(live[:120]))

    before, after = (int(value) for value in boot.text("stress-log-growth").split())
    stressed = boot.marks.get("stress-end", 0) - boot.marks.get("stress-start", 0)
    checks.check("a stress of %.0f s beside the service: no reset, a line every interval (%d)" % (stressed, after - before),
                 stressed >= 170 and after - before >= 16, boot.text("stress.log")[-400:])

    checks.equal("reinstalling over itself", boot.text("reinstall.status").strip(), "0")
    checks.equal("upgrading to a higher version", (boot.text("upgrade.status").strip(), boot.text("upgraded.version").strip()),
                 ("0", run.version + "+upgrade1"))
    upgrade = boot.text("after-upgrade").split()
    checks.check("the supervisor runs on through both, the same process, feeding",
                 len(upgrade) == 4 and upgrade[0] == "active" and upgrade[1] == boot.text("supervisor.pid").strip()
                 and int(upgrade[3]) - int(upgrade[2]) >= 2, repr(upgrade))

    checks.equal("dpkg --purge", boot.text("purge.status").strip(), "0")
    checks.equal("no file of the package is left", boot.text("left-behind"), "")
    remaining = boot.text("purge-cleanup").splitlines()
    checks.check("the purge removes the enablement links and the heartbeat log directory",
                 not {"velnor_ini.service", "velnor_ini-watchdog-check.service", "velnor.service", "/var/log/velnor"}
                 & set(remaining) and "No such file" in boot.text("purge-cleanup"), boot.text("purge-cleanup"))
    checks.equal("the board keeps running a timeout after the purge, the supervisor feeding",
                 boot.text("after-purge").strip(), "active")

    check_journals(boot, checks)
    check_no_device(boot, checks)


def unit_properties(text):
    """{unit: {property: [values]}} from the walk's `systemctl show` of each unit, led by the unit's name."""
    units = {}
    current = None
    for line in text.splitlines():
        if line.endswith(".service") and "=" not in line:
            current = units.setdefault(line, {})
        elif current is not None and "=" in line:
            name, _, value = line.partition("=")
            current[name] = value.split()
    return units


def check_dependencies(text, checks):
    units = unit_properties(text)
    for unit, allowed in ALLOWED_AFTER.items():
        properties = units.get(unit, {})
        after = set(properties.get("After", []))
        pulled = set(properties.get("Requires", []) + properties.get("Wants", []) + properties.get("Requisite", [])
                     + properties.get("BindsTo", []))
        mounts = properties.get("RequiresMountsFor", [])
        checks.check("%s as systemd loads it: after %s only, nothing of the local file systems"
                     % (unit, " ".join(sorted(after)) or "nothing"),
                     bool(properties) and after <= allowed and pulled <= ALLOWED_PULLED[unit]
                     and not mounts, repr(properties))
    supervisor = units.get("velnor_ini.service", {})
    conflicts = set(supervisor.get("Conflicts", []))
    checks.check("velnor_ini.service: nothing after the exec that the start waits for (no ExecStartPost=), stopped by "
                 "a reboot, a poweroff, a halt and a kexec, and kept across a soft reboot (not shutdown.target's)",
                 bool(supervisor) and not supervisor.get("ExecStartPost")
                 and STOPPED_BY <= conflicts
                 and "shutdown.target" not in conflicts, repr(supervisor))


def check_counts_on(shown, checks):
    checks.equal("the kernel stops no watchdog at a reboot or a halt (watchdog.stop_on_reboot=0)", shown.strip(), "0")


def check_stays_down(boot, checks, mark, seconds, what):
    """From `mark` (a halt, a poweroff that cannot cut the power) the board sat
    there `seconds` under the host's watch with nothing resetting it."""
    after = boot.events_after(mark)
    checks.check("%s: the board stays down for %d s, nothing resets it" % (what, seconds),
                 mark in boot.marks and not boot.reset_by_itself
                 and not [event for _, event, _ in after if event in ("RESET", "WATCHDOG")]
                 and boot.ended - boot.marks[mark] >= seconds, repr(after))


def check_reset(checks, name, delay, timeout):
    """`delay`, from a mark to the reset, is one timeout. The reset may come 2 s
    and a tenth of the timeout late: with ten boards at once under full
    emulation, qemu's watchdog fires seconds late when the host is busy
    (measured: 4.1 s at 30 s, on a run of this machine that took a third more
    CPU for the same work); a watchdog at another timeout, or none, is still
    told apart."""
    checks.reset_after(name, delay, timeout, early=0.5, late=2.0 + 0.1 * timeout)


def journal_entries(json_lines):
    """(the journal's time of the entry in seconds, MESSAGE, the entry) for each
    entry of `journalctl -o json`: its text, or the entries a collector holds."""
    parsed = collector.json_lines(json_lines) if isinstance(json_lines, str) else json_lines
    entries = []
    for entry in parsed:
        message = entry.get("MESSAGE", "")
        # Fields with control characters (the lines' CR) come as arrays of bytes.
        if isinstance(message, list):
            message = bytes(message).decode(errors="replace")
        entries.append((int(entry["__REALTIME_TIMESTAMP"]) / 1e6, message, entry))
    return entries


def alive_entries(json_lines, label):
    """(the journal's time, the line's own time stamp) of each alive line, in seconds, the stamp read as UTC."""
    start = re.compile(r"alive\(%s\): (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  %s" % (HOST, label))
    found = []
    for when, message, _ in journal_entries(json_lines):
        match = start.match(message)
        if match:
            found.append((when, calendar.timegm(time.strptime(match.group(1), "%Y-%m-%d %H:%M:%S"))))
    return found


def check_journals(boot, checks):
    offset = boot.text("utc-offset").strip()
    zone = (1 if offset.startswith("+") else -1) * (int(offset[1:3]) * 3600 + int(offset[3:5]) * 60) \
        if re.fullmatch(r"[+-]\d{4}", offset) else 0
    for unit, label, minimum in (("velnor_ini", "Temperaturas:", 20), ("velnor", "Temp:", 20)):
        lines = alive_entries(boot.text("journal-%s.json" % unit), label)
        # The stamp is the second the line was begun, truncated.
        delays = [when - (stamp - zone) for when, stamp in lines]
        shown = "%.2f to %.2f s" % (min(delays), max(delays)) if delays else "none"
        checks.check("%s's %d alive lines each reach the journal within 2 s of their time stamp (%s)"
                     % (unit, len(lines), shown),
                     len(lines) >= minimum and all(0 <= delay <= 2.0 for delay in delays),
                     boot.text("journal-%s.json" % unit)[:300])
    reports = [when for when, message, _ in journal_entries(boot.text("journal-velnor_ini.json"))
               if message.startswith("Initial Watchdog timeout value: %d" % TIMEOUT)]
    enabled = boot.text("enable.time").strip()
    waited = reports[0] - float(enabled) if reports and re.fullmatch(r"[0-9.]+", enabled) else None
    # Held in a block of standard output's buffer it would come minutes later;
    # under full emulation, with the boards around it, it takes seconds.
    checks.check("the arming report is in the journal %s after systemctl enable --now"
                 % ("%.1f s" % waited if waited is not None else "never"), waited is not None and 0 <= waited <= 30,
                 boot.text("journal-velnor_ini.json")[:300])
    times = boot.text("monitor.times").split()
    monitor = alive_entries(boot.text("journal-velnor.json"), "Temp:")
    if len(times) == 2 and monitor:
        # The monitor sleeps 10 s after each line, so its period is 10 s and
        # what its line takes, which under full emulation and the stress beside
        # it is up to seconds more. A line lost leaves a gap of two periods:
        # between the lines' own stamps, and from the start to the first and
        # the last to the stop.
        started, stopped = float(times[0]), float(times[1])
        stamps = [stamp - zone for _, stamp in monitor]
        gaps = [stamps[0] - started] + [b - a for a, b in zip(stamps, stamps[1:])] + [stopped - stamps[-1]]
        checks.check("systemctl stop velnor.service after %.0f s: the journal holds every line it wrote (%d, the "
                     "longest gap %.0f s)" % (stopped - started, len(monitor), max(gaps)),
                     max(gaps) < MONITOR_GAP_BOUND_SECONDS, repr(gaps))
    else:
        checks.check("the monitor's run was timed, and its lines are in the journal", False, boot.text("monitor.times"))
    held = boot.collector.entries()
    for unit, label in (("velnor_ini.service", "Temperaturas:"), ("velnor.service", "Temp:")):
        collected = [entry for _, message, entry in journal_entries(held)
                     if entry.get("_SYSTEMD_UNIT") == unit and entry.get("_HOSTNAME") == HOST
                     and message.startswith("alive(%s): " % HOST) and label in message]
        checks.check("the collector on the host got %d of %s's alive lines by systemd-journal-upload, with its unit "
                     "and host" % (len(collected), unit), len(collected) >= 10,
                     boot.text("collector.log") + repr(held[-3:]))


def heartbeat_times(lines):
    """The time stamps of heartbeat-log lines, in seconds."""
    return [time.mktime(time.strptime(found, "%Y-%m-%d %H:%M:%S"))
            for found in re.findall(r"^alivei\(%s\): (\S+ \S+) $" % HOST, lines, re.M)]


def check_no_device(boot, checks):
    status, waited = (boot.text("nodevice.status").split() + ["", ""])[:2]
    checks.check("with no watchdog node, systemctl start fails after the device's wait (%s s of %d)"
                 % (waited, DEVICE_WAIT_SECONDS),
                 status not in ("", "0") and waited.isdigit() and DEVICE_WAIT_SECONDS <= int(waited)
                 <= DEVICE_WAIT_SECONDS + 30, boot.text("nodevice.status") + boot.text("nodevice.start"))
    journal = boot.text("nodevice.journal")
    checks.check("... with the device's time-out in the journal, the supervisor and its checks never run",
                 "Timed out waiting for device dev-watchdog0.device" in journal and "velnor_ini:" not in journal
                 and "Open watchdog device" not in journal, journal[-600:])
    checks.check("... and nothing armed", boot.text("nodevice.state").split()[0] == "inactive"
                 and "No such file" in boot.text("nodevice.state"), boot.text("nodevice.state"))
    checks.equal("the driver loaded again: its device unit is active, the watchdog idle",
                 boot.text("nodevice.back").split(), ["active", "inactive"])


def check_enabled(boot, checks, run):
    checks.equal("installed and enabled, the supervisor runs, the watchdog armed at the unit's timeout",
                 boot.text("enabled.running").split(), fed_state(TIMEOUT))


def check_reboots(boot, checks, run):
    # The run that the walk stops: every line it wrote is in the journal.
    counted = boot.text("stop.lines").split()
    before, after = ((int(counted[0]), int(counted[1])) if len(counted) == 2 and all(map(str.isdigit, counted))
                     else (0, 0))
    stopped = alive_entries(boot.text("stop.journal"), "Temperaturas:")
    checks.check("systemctl stop velnor_ini.service: the journal holds every line it wrote (%d for %d "
                 "heartbeat-log lines)" % (len(stopped), after - before),
                 after - before >= 3 and len(stopped) in (after - before - 1, after - before),
                 boot.text("stop.journal")[:300])
    for name, stage, timeout in (("systemctl reboot", "reboot", TIMEOUT),
                                 ("the watchdog's reset", "reset", DROPIN_TIMEOUT)):
        checks.equal("after %s the supervisor runs, enabled, nobody starting it, the watchdog armed at %d s"
                     % (name, timeout), boot.text(stage + ".running").split(),
                     fed_state(timeout))
        checks.equal("... no unit failed", boot.text(stage + ".failed"), "")
        checks.check("... and the supervisor's start in this boot's journal shows no failure",
                     "Open watchdog device failed" not in boot.text(stage + ".journal")
                     and "Failed" not in boot.text(stage + ".journal"), boot.text(stage + ".journal")[-600:])
        times = start_times(boot.text(stage + ".times"))
        first = heartbeat_times(boot.text(stage + ".first-line"))
        kernel = boot.text(stage + ".kernel-start").strip()
        measured = times and first and kernel.isdigit()
        shown = ("device at %.1f s, supervisor started (armed) at %.1f s, first keep-alive at about %.0f s"
                 % (times[0], times[2], first[0] - int(kernel)) if measured else "not measured")
        checks.check("... from the kernel's start: %s" % shown,
                     measured and times[0] <= times[1] <= times[2], boot.text(stage + ".times"))

    kept, after = boot.text("log-before-reboot"), boot.text("reboot.log")
    checks.check("the heartbeat log kept the first boot's %d lines and grows" % kept.count("\n"),
                 bool(kept) and after.startswith(kept) and len(after) > len(kept), repr(after[-200:]))
    restarted = boot.text("restart.state").split()
    checks.check("systemctl restart: the supervisor runs again, a new process, no reset",
                 boot.text("restart.status").strip() == "0" and restarted[:4] == fed_state(TIMEOUT)
                 and len(restarted) == 6 and restarted[4] != restarted[5], repr(restarted))
    dropin = boot.text("dropin.state").split()
    checks.check("a drop-in of %d s and %d s, then a restart: the timeout in sysfs, a line per interval"
                 % (DROPIN_TIMEOUT, DROPIN_INTERVAL),
                 boot.text("dropin.status").strip() == "0" and dropin[:4] == fed_state(DROPIN_TIMEOUT)
                 and len(dropin) == 6 and int(dropin[5]) - int(dropin[4]) in (4, 5), repr(dropin))
    stamps = heartbeat_times(boot.text("dropin.lines"))
    gaps = [later - earlier for earlier, later in zip(stamps, stamps[1:])]
    checks.check("... the log's lines %s s apart" % gaps,
                 len(gaps) == 3 and all(abs(gap - DROPIN_INTERVAL) <= 1 for gap in gaps), boot.text("dropin.lines"))
    check_reset(checks, "systemctl stop velnor_ini.service: reset one timeout after the last keep-alive",
                boot.seconds_since("stopped-after-reboot"), DROPIN_TIMEOUT)
    check_slow_file_systems(boot, checks)
    check_telemetry(boot, checks)
    if run.suite != "bookworm":
        check_soft_reboot(boot, checks)
    disk = boot.text("dropin.disk").split()
    measured = len(disk) == 4 and int(disk[3]) > int(disk[2])
    checks.check("the disk's writes per heartbeat line were measured", measured, boot.text("dropin.disk"))
    if measured:
        lines = int(disk[3]) - int(disk[2])
        print("# per heartbeat line the supervisor sent storage %.0f bytes; the whole board wrote %.0f (%d lines)"
              % (int(disk[1]) / lines, int(disk[0]) * 512 / lines, lines))


def check_soft_reboot(boot, checks):
    """systemctl soft-reboot (systemd 254 on): a new userspace on the same
    kernel, which the supervisor feeds across, spared by the last kill."""
    running = boot.text("soft-reboot.running").split()
    checks.check("after systemctl soft-reboot the supervisor runs, enabled, the same process, the watchdog armed",
                 len(running) == 6 and running[:4] == fed_state(DROPIN_TIMEOUT) and running[4] == running[5],
                 boot.text("soft-reboot.running"))
    checks.equal("... no unit failed", boot.text("soft-reboot.failed"), "")
    stamps = heartbeat_times(boot.text("soft-reboot.lines"))
    gaps = [later - earlier for earlier, later in zip(stamps, stamps[1:])]
    longest = max(gaps) if gaps else None
    resets = [(when, event) for when, event, _ in boot.events_after("soft-rebooting")
              if event in ("RESET", "WATCHDOG") and when <= boot.marks.get("walk-reboots-4", 0)
              - boot.marks.get("soft-rebooting", 0)]
    checks.check("... fed across it: the longest gap between its heartbeat lines %s s, against a timeout of %d s, and "
                 "no reset" % ("%.0f" % longest if longest is not None else "?", DROPIN_TIMEOUT),
                 len(stamps) >= 4 and longest <= DROPIN_INTERVAL + 2 and not resets
                 and "walk-reboots-4" in boot.marks, boot.text("soft-reboot.lines") + repr(resets))
    # Its standard output is a stream of the journal's, which the journal keeps across it.
    shown = set(re.findall(r"(?m)^alive\(%s\): (\S+ \S+)  Temperaturas:" % HOST, boot.text("soft-reboot.journal")))
    logged = set(re.findall(r"(?m)^alivei\(%s\): (\S+ \S+) $" % HOST, boot.text("soft-reboot.lines")))
    checks.check("... and its alive lines reach the journal across it (%d of the %d heartbeat lines around it)"
                 % (len(logged & shown), len(logged)), len(logged) >= 4 and logged <= shown,
                 repr(sorted(logged - shown)))


def start_times(times_text):
    """(node, start, armed): seconds from the kernel's start to the watchdog's
    node, the supervisor's start (its job past every order) and its program
    (the arming), from node_and_arming's three lines; None if not measured."""
    times = times_text.split()
    if len(times) != 3 or not all(value.isdigit() and int(value) > 0 for value in times):
        return None
    return tuple(int(value) / 1e6 for value in times)


def arming_delay(times_text):
    """Seconds from the watchdog's node to the supervisor's arming."""
    times = start_times(times_text)
    return times[2] - times[0] if times else None


# How much later than on a quick boot the supervisor's start may begin after
# the node on a boot whose local file systems come late: one ordered after
# them begins the slow disk's delay later. The start's own steps run on the
# board's one CPU beside the rest of the boot, and took from 0.7 s to about
# 5 s under emulation with the load on the board and its host, whatever the
# file systems did, so they are not compared between boots: nothing in them
# waits, and the local file systems' coming at least a third of the slow
# disk's delay after the arming bounds them.
SLOW_BOOT_ARMING_SLACK_SECONDS = 2.0


def check_slow_file_systems(boot, checks):
    """Boot 2, after the reboot, had a local file system held back by the slow
    disk; boot 3, after the watchdog's reset, none."""
    slow, quick = start_times(boot.text("reboot.times")), start_times(boot.text("reset.times"))
    local = boot_times(boot.results, 2).get("local-fs.target")
    measured = None not in (slow, quick, local)
    late, waited, quick_wait, armed = ((local - slow[0], slow[1] - slow[0], quick[1] - quick[0], slow[2] - slow[0])
                                       if measured else (None,) * 4)
    # Held back, the supervisor would come with the local file systems.
    checks.check("the local file systems came %s after the node: the supervisor's start began %s after it (%s on a "
                 "quick boot) and armed %s after it"
                 % tuple("%.1f s" % value if value is not None else "?" for value in (late, waited, quick_wait, armed)),
                 measured and 0 <= waited <= quick_wait + SLOW_BOOT_ARMING_SLACK_SECONDS
                 and late >= armed + SLOW_DISK_SECONDS / 3,
                 boot.text("reboot.times") + boot.text("reset.times"))


def check_killed(boot, checks, run):
    check_reset(checks, "systemctl kill -s KILL velnor_ini.service: reset one timeout after the last keep-alive",
                boot.seconds_since("killed"), DROPIN_TIMEOUT)
    if boot.collector:
        check_after_the_kill(boot, checks)


ALIVE_START = re.compile(r"alive\(%s\): (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  Temperaturas:" % HOST)


def alive_keys(entries):
    """(boot, the journal's monotonic time, text) of each of the supervisor's
    alive lines: what a board's journal and the collector both keep of an
    entry, and in the journal's order."""
    return [(entry.get("_BOOT_ID"), int(entry["__MONOTONIC_TIMESTAMP"]), message)
            for _, message, entry in journal_entries(entries) if ALIVE_START.match(message)]


def entry_key(entry):
    """What a board's journal and the collector both keep of an entry."""
    return entry.get("_BOOT_ID"), entry.get("__MONOTONIC_TIMESTAMP"), entry.get("__REALTIME_TIMESTAMP"), \
        repr(entry.get("MESSAGE"))


def without_resends(collected):
    """The collector's entries, less each that systemd-journal-upload sent
    again where it resumed after a failed upload: the collector holds such an
    entry twice in a row (a collector that counts drops it the same way).
    Returns them and how many were dropped."""
    kept = [entry for earlier, entry in zip([None] + list(collected), collected)
            if earlier is None or entry_key(entry) != entry_key(earlier)]
    return kept, len(collected) - len(kept)


def check_held_once_in_order(checks, name, kept, collected):
    """Every alive line of `kept` (the board's own journal, JSON) is among the
    collector's entries once, in the same order (but for the resends above);
    any other repeat, or a line missing, fails."""
    board_lines = alive_keys(kept)
    wanted = set(board_lines)
    entries, resent = without_resends(collected)
    at_collector = [key for key in alive_keys(entries) if key in wanted]
    missing = len(wanted - set(at_collector))
    checks.check("%s: the collector holds all %d of them, in order, each once (%d missing, %d more than once; "
                 "journal-upload sent %d entries again at a resume)"
                 % (name, len(board_lines), missing, len(at_collector) - len(set(at_collector)), resent),
                 len(board_lines) >= 3 and at_collector == board_lines, repr(board_lines[:2]) + repr(at_collector[:2]))


def check_telemetry(boot, checks):
    """The fleet's collector stopped twice: across the stop's watchdog reset
    and the boot after it, and for longer than the upload's retries while
    the supervisor feeds."""
    collected = boot.collector.entries()
    check_held_once_in_order(checks, "the collector away across a watchdog reset: the alive lines that reached the "
                             "board's disk", boot.text("outage-reset.board.json"), collected)
    stops = [when for when, line in boot.console if "@@mark collector-stop" in line]
    starts = [when for when, line in boot.console if "@@mark collector-start" in line]
    outage = starts[-1] - stops[-1] if len(stops) == 2 and len(starts) == 2 else 0
    checks.check("the collector away for %.0f s while the supervisor feeds" % outage, outage >= OUTAGE_SECONDS,
                 repr((stops, starts)))
    check_held_once_in_order(checks, "... its alive lines", boot.text("outage.board.json"), collected)


def check_after_the_kill(boot, checks):
    """The kill's reset in place, and the boot after it."""
    collected, _ = without_resends(boot.collector.entries())
    invocation = boot.text("killed.invocation").strip()
    killed = alive_keys([entry for entry in collected if entry.get("_SYSTEMD_INVOCATION_ID") == invocation])
    last = re.match(r"alivei\(%s\): (\S+ \S+) \n" % HOST, boot.text("killed.last-line"))
    stamps = [ALIVE_START.match(message).group(1) for _, _, message in killed]
    seconds = [calendar.timegm(time.strptime(stamp, "%Y-%m-%d %H:%M:%S")) for stamp in stamps]
    gaps = [later - earlier for earlier, later in zip(seconds, seconds[1:])]
    checks.check("the collector holds every alive line of the killed supervisor up to its last keep-alive (%d, the "
                 "last at %s)" % (len(killed), stamps[-1] if stamps else "none"),
                 bool(last) and bool(stamps) and stamps[-1] == last.group(1)
                 and all(gap <= DROPIN_INTERVAL + 2 for gap in gaps) and len(killed) >= 2,
                 boot.text("killed.last-line") + repr(stamps[-3:]))
    kept = alive_keys(boot.text("killed.board.json"))
    checks.check("... and the board's own journal no more (%d of them)" % len(kept),
                 kept == killed[:len(kept)], repr(kept[-2:]) + repr(killed[-2:]))
    said = [entry for _, _, entry in journal_entries(boot.text("last-reset.json"))]
    boot_id = boot.text("last-reset.boot").strip()
    line = ("velnor_ini: the last reset of this board was its watchdog's: the driver of /dev/watchdog0 says so "
            "(bootstatus 32, WDIOF_CARDRESET)")
    checks.check("after the watchdog's reset, done in place, one line says that the watchdog reset the board; none "
                 "after the reboot, nor after the reset of a new machine",
                 len(said) == 1 and said[0].get("_BOOT_ID") == boot_id and said[0].get("MESSAGE") == line
                 and said[0].get("VELNOR_LAST_RESET") == "watchdog"
                 and "velnor_ini.service" in (said[0].get("_SYSTEMD_UNIT"), said[0].get("OBJECT_SYSTEMD_UNIT")),
                 boot.text("last-reset.json")[:600])
    checks.equal("... which journalctl -u velnor_ini shows", boot.text("last-reset.by-unit").strip(), "1")
    at_collector = [entry for entry in collected if entry.get("MESSAGE_ID") == LAST_RESET_MESSAGE_ID]
    checks.check("... and the collector has it, with the fields to select it by",
                 len(at_collector) == 1 and at_collector[0].get("VELNOR_LAST_RESET") == "watchdog"
                 and at_collector[0].get("_BOOT_ID") == boot_id, repr(at_collector))


def console_times(boot, pattern, after):
    """When the console lines matching `pattern` came, since the mark `after`."""
    start = boot.marks.get(after)
    return [when for when, line in boot.console if start is not None and when > start and re.search(pattern, line)]


def reboot_after(boot, mark):
    """A reboot from `mark` with the supervisor feeding: qemu's events since
    then, the reset's time ([] if none came), the watchdog's expiries before
    it, and when the kernel said that a running watchdog was released, which
    it says at each release: the supervisor's, then systemd-shutdown's, which
    holds it for the reboot."""
    events = boot.events_after(mark)
    reset = [when for when, event, _ in events if event == "RESET"][:1]
    barked = [when for when, event, _ in events if event == "WATCHDOG" and (not reset or when <= reset[0])]
    return events, reset, barked, console_times(boot, r"watchdog0: watchdog did not stop!", mark)


def check_shutdown(boot, checks, run):
    checks.equal("... enabled with a drop-in of %d s and %d s, fed" % (DROPIN_TIMEOUT, DROPIN_INTERVAL),
                 boot.text("shutdown.running").split(), fed_state(DROPIN_TIMEOUT))
    check_counts_on(boot.text("shutdown.stop-on-reboot"), checks)
    check_reset(checks, "a kernel hung right after a keep-alive: the 6300ESB resets the board one timeout later",
                boot.seconds_since("hung"), DROPIN_TIMEOUT)
    hung_at = boot.marks.get("hung")
    reset_at = [when for when in boot.reboot_times if hung_at is not None and when > hung_at][:1]
    # The console's line discipline ends each line with CR LF.
    seen = [line.decode(errors="replace").replace("\r\n", "\n") for when, line in boot.output_lines
            if hung_at is not None and reset_at and when <= reset_at[0] and line.startswith(b"alivei(")]
    kept = boot.text("hang.log")
    lost = 0
    while lost < len(seen) and seen[len(seen) - 1 - lost] not in kept:
        lost += 1
    # The lines of the last commit interval may be lost: the one written just
    # before the hang, and the one an interval before it, whose commit is due
    # as the kernel hangs and comes later on a loaded host. Without the sync
    # after each line, the kernel's writeback would lose half a minute of them.
    losable = COMMIT_INTERVAL // DROPIN_INTERVAL + 1
    checks.check("... and the heartbeat log kept all but %d of the %d lines written before the hang (%d may be lost)"
                 % (lost, len(seen), losable), bool(seen) and lost <= losable, "last seen %r, log ends %r"
                 % (seen[-1:] if seen else None, kept[-120:]))
    checks.equal("after that reset the supervisor runs again, fed, at the drop-in's timeout",
                 boot.text("hang.running").split(), fed_state(DROPIN_TIMEOUT))
    rescue = boot.text("rescue.state").split()
    back = boot.marks.get("isolated-back")
    in_rescue = [(when, event) for when, event, _ in boot.events_after("isolate")
                 if back is None or when <= back - boot.marks["isolate"]]
    checks.check("systemctl isolate rescue.target for two timeouts: the supervisor runs on, feeding, no reset",
                 back is not None and rescue[:4] == fed_state(DROPIN_TIMEOUT)
                 and len(rescue) == 6 and int(rescue[5]) - int(rescue[4]) >= 2 * DROPIN_TIMEOUT // DROPIN_INTERVAL
                 and not in_rescue, repr(rescue) + repr(in_rescue))
    events, reset, barked, releases = reboot_after(boot, "slow-reboot")
    checks.check("a reboot behind a service %d s slow to stop: no watchdog reset, the reboot %s s after the command"
                 % (SLOW_STOP_SECONDS, "%.1f" % reset[0] if reset else "never"),
                 bool(reset) and not barked and reset[0] >= SLOW_STOP_SECONDS, repr(events[:4]))
    fed = releases[0] - boot.marks["slow-reboot"] if releases else None
    checks.check("... the supervisor fed it until %s s after the command, systemd held it %s s later"
                 % ("%.1f" % fed if fed is not None else "?",
                    "%.1f" % (releases[1] - releases[0]) if len(releases) >= 2 else "?"),
                 fed is not None and fed >= SLOW_STOP_SECONDS and len(releases) >= 2, repr(releases))
    checks.equal("after it the supervisor runs again", boot.text("slow-reboot.running").split(),
                 fed_state(DROPIN_TIMEOUT))
    check_stays_down(boot, checks, "halt", HALT_WATCH_SECONDS, "systemctl halt, the watchdog released")


def check_poweroff(boot, checks, run):
    checks.equal("the board for the poweroff, enabled and fed at the drop-in's timeout", boot.text("poweroff.running").split(),
                 fed_state(DROPIN_TIMEOUT))
    check_counts_on(boot.text("poweroff.stop-on-reboot"), checks)
    ended = [(event, data.get("reason")) for _, event, data in boot.events_after("poweroff")]
    checks.check("... systemctl poweroff --force, stopping no unit, on a board that cannot cut its own power: no "
                 "power-off came (%r)" % ended, ("SHUTDOWN", "guest-shutdown") not in ended, repr(ended))
    check_stays_down(boot, checks, "poweroff", HALT_WATCH_SECONDS,
                     "... the watchdog released by systemd-shutdown's last step")


def boot_times(results, boot_number):
    """{unit: seconds after the kernel's start} for one boot, where the boot reached it."""
    times = {}
    for line in text(results, "boot%d.times" % boot_number).splitlines():
        unit, _, value = line.partition(" ")
        if value.strip().isdigit() and int(value) > 0:
            times[unit] = int(value) / 1e6
    return times


def check_late_driver(boot, checks, run):
    checks.check("the board without its watchdog's driver: no node at boot", "No such file" in boot.text("late.node"),
                 boot.text("late.node"))
    checks.equal("... systemctl enable velnor_ini.service: enabled, not started", boot.text("late.enabled").split(),
                 ["enabled", "inactive"])
    # Both boots come after a reboot; counted from systemd's start, since the
    # kernel's own start after a reboot varies by far more under emulation.
    disabled, enabled = boot_times(boot.results, 2), boot_times(boot.results, 3)
    before, after = (times.get("multi-user.target", 0) - times.get("userspace", 0) if "multi-user.target" in times
                     else None for times in (disabled, enabled))
    checks.check("... rebooted enabled: the boot reached multi-user.target %s s after systemd's start, against %s s "
                 "with the package not installed" % ("%.1f" % after if after else "?", "%.1f" % before if before else
                                                      "?"),
                 before is not None and after is not None and after <= before + BOOT_SLOWER_BOUND_SECONDS,
                 repr((disabled, enabled)))
    journal = boot.text("late.boot-journal")
    checks.check("... nothing waited for the device: no job for it, no dependency of the supervisor failed",
                 boot.text("late.jobs").strip() == "" and "Timed out waiting for device" not in journal
                 and "Dependency failed for velnor_ini" not in journal, boot.text("late.jobs") + journal[-400:])
    booted = boot.text("late.booted").split("\n")
    report = boot.text("late.report")
    line = ("velnor_ini: the boot's devices came without /dev/watchdog0 (no watchdog driver): the watchdog is not "
            "armed; velnor_ini.service starts when the node appears")
    checks.check("... the supervisor is not started, and the boot's report fails with one line",
                 booted[:2] == ["inactive", "failed"] and report.count(line) == 1, boot.text("late.booted") + report)
    arming = boot.text("late.arming").split()
    measured = len(arming) == 4
    if measured:
        loaded, node, armed, kept = (float(value) for value in arming)
        shown = ("driver loaded %.0f s after the kernel's start, armed %.2f s after the node appeared, first "
                 "keep-alive %.1f s after it" % (loaded, armed - node, kept - node))
    # The figure is printed; what fails is a supervisor that the node did not
    # start at once (the old unit's, say, never started).
    checks.check("the driver loaded two minutes after the boot: %s" % (shown if measured else "not measured"),
                 measured and loaded >= 120 and 0 <= armed - node <= ARMING_BOUND_SECONDS, boot.text("late.arming"))
    steps = boot.text("late.steps").split()
    if measured and len(steps) == 6:
        # The kernel's monotonic clock set beside the wall clock.
        offset = float(steps[4]) - float(steps[5])
        device, begun, executed, started = (int(value) / 1e6 + offset - node for value in steps[:4])
        print("# the late driver's node at 0 s: its device unit active at %.2f s, the supervisor's start begun at "
              "%.2f s, velnor_ini executed at %.2f s (the watchdog armed at %.2f s), its start done at %.2f s"
              % (device, begun, executed, armed - node, started))
    checks.equal("... the supervisor runs, enabled, the watchdog armed at the unit's timeout",
                 boot.text("late.running").split(), fed_state(TIMEOUT))
    checks.check("... its start said nothing of the range or the timeout: both checked",
                 "velnor_ini:" not in boot.text("late.journal") and "Initial Watchdog timeout value: %d" % TIMEOUT
                 in boot.text("late.journal"), boot.text("late.journal")[-600:])


def check_no_user_namespaces(boot, checks, run):
    unshared = boot.text("userns.unshare").strip().splitlines()
    checks.check("user namespaces refused (user.max_user_namespaces=0): unshare -U fails",
                 bool(unshared) and unshared[-1] != "0", boot.text("userns.unshare"))
    state = boot.text("userns.state").split()
    checks.check("... systemctl restart: the supervisor runs, a new process, the watchdog armed; the monitor runs",
                 boot.text("userns.status").strip() == "0" and state[:4] == fed_state(TIMEOUT) and len(state) == 7
                 and state[4] != state[5] and state[6] == "active", repr(state))
    checks.check("... and systemd set up no user namespace for either",
                 "user namespac" not in boot.text("userns.journal") and "217" not in boot.text("userns.journal"),
                 boot.text("userns.journal")[-600:])


def check_read_only_log(boot, checks, run):
    for case, shown in (("read-only", "a read-only /var/log"), ("broken", "a file in place of the log's directory")):
        writable = boot.text("log-%s.writable" % case).strip().splitlines()
        state = boot.text("log-%s.state" % case).split()
        lines = alive_entries(boot.text("log-%s.journal.json" % case), "Temperaturas:")
        journal = boot.text("log-%s.journal" % case)
        checks.check("%s: nothing can be written there" % shown, bool(writable) and writable[-1] != "0",
                     boot.text("log-%s.writable" % case))
        checks.check("... systemctl restart arms the watchdog, and the supervisor feeds on without its log (%d alive "
                     "lines in the journal)" % len(lines),
                     boot.text("log-%s.status" % case).strip() == "0" and state[:4] == fed_state(TIMEOUT)
                     and len(state) == 6 and state[4] == state[5] and len(lines) >= 2, repr(state) + journal[-300:])
        checks.check("... having said so: the log-open message in its journal",
                 "Error! opening watchog.log file" in journal and "LOGS_DIRECTORY" not in journal, journal[-600:])
    back = boot.text("log-back.lines").split()
    checks.check("the log's directory restored: the next start's supervisor writes its log again",
                 len(back) == 2 and int(back[1]) > int(back[0]), repr(back))


def check_refused_restart(boot, checks, run):
    line = ("velnor_ini: kick interval '5s' is not a whole number of seconds; not starting, and the watchdog is "
            "running: unless another process feeds it, it resets the board within %d s of its last keep-alive"
            % TIMEOUT)
    checks.check("a restart after a run, with a setting refused (VELNOR_INTERVAL=5s): the start fails",
                 boot.text("refused-restart.state").split() == ["failed", "active"], boot.text("refused-restart.state"))
    checks.check("... saying that the watchdog is still running, and when it resets the board",
                 boot.text("refused-restart.journal").count(line) == 1, boot.text("refused-restart.journal")[-600:])
    check_reset(checks, "... and it does: reset one timeout after the last keep-alive",
                boot.seconds_since("refused-restart"), TIMEOUT)


def check_narrow_range(boot, checks, run):
    # The board kernel has no watchdog sysfs: the arming step asks the driver itself.
    watchdog_sysfs = run.board.kernel != "board"
    maximum, interval = NARROW_MAXIMUM, NARROW_MAXIMUM // 2
    asked = "(asked before the arming: /sys/class/watchdog/watchdog0 shows no timeout range)"
    why = ("the driver of /dev/watchdog0 takes at most %d s" % maximum if watchdog_sysfs else
           "the driver of /dev/watchdog0 refuses %d s and holds %d s %s" % (TIMEOUT, maximum, asked))
    fitted = ("velnor_ini: %s: the watchdog is armed at %d s with a kick interval of %d s, not the package's 60 s and "
              "10 s (VELNOR_TIMEOUT and VELNOR_INTERVAL in a drop-in choose others)" % (why, maximum, interval))
    running = boot.text("narrow.running").split("\n")
    armed = ["active", str(maximum)] if watchdog_sysfs else running[2:4]
    checks.check("a driver whose range ends at %d s: the package's defaults arm it at %d s and %d s, the supervisor "
                 "holding it" % (maximum, maximum, interval),
                 running[0].split()[1:] == [str(maximum), str(interval)] and running[1:2] == ["holds"]
                 and running[2:4] == armed, boot.text("narrow.running"))
    delay = arming_delay(boot.text("narrow.times"))
    checks.check("... the node to the arming: %s" % ("%.2f s" % delay if delay is not None else "not measured"),
                 delay is not None and 0 <= delay <= ARMING_BOUND_SECONDS, boot.text("narrow.times"))
    checks.equal("... saying once what was chosen, and why", boot.text("narrow.journal").count(fitted), 1)
    # A restart after that run, with an administrator's 60 s: the watchdog runs
    # on. Where the kernel shows it, the step refuses and says when the board
    # resets; without sysfs it asks nothing of a watchdog that may be running
    # (asking would stop it), the driver refuses the supervisor's 60 s, and
    # the release of its descriptor is the watchdog's last ping.
    restart = boot.text("narrow-restart.journal")
    if watchdog_sysfs:
        said = ("velnor_ini: watchdog timeout '60' (60 s) is outside what the driver of /dev/watchdog0 takes (1 to %d "
                "s); not starting, and the watchdog is running: unless another process feeds it, it resets the board "
                "within %d s of its last keep-alive" % (maximum, maximum))
        told = restart.count(said) == 1 and "Open watchdog device" not in restart
    else:
        said = ("velnor_ini: /sys/class/watchdog/watchdog0 shows no timeout range, and a run of this boot armed the "
                "watchdog, which may be running still: the driver's answer to 60 s decides (a refusal resets the board "
                "one timeout of the driver's later)")
        told = restart.count(said) == 1 and "Set watchdog timeout value failed!" in restart
    checks.check("an administrator's 60 s there, at a restart after the run: the start fails, saying that the watchdog "
                 "runs on", boot.text("narrow-restart.state").split()[:1] == ["failed"] and told, restart[-800:])
    if watchdog_sysfs:
        check_reset(checks, "... and it does: reset one timeout after the last keep-alive",
                    boot.seconds_since("narrow-restarted"), maximum)
    else:
        failed = boot.marks.get("narrow-restart-failed", 0) - boot.marks.get("narrow-restarted", 0)
        reset = boot.seconds_since("narrow-restarted")
        checks.check("... and it does: reset one timeout after the refused supervisor let go (%s s after the last "
                     "keep-alive, the supervisor failed %.1f s after it)" % ("%.1f" % reset if reset else "never",
                                                                             failed),
                     reset is not None and maximum - 0.5 <= reset <= failed + maximum + 2.0 + 0.1 * maximum,
                     repr(boot.events_after("narrow-restarted")[:3]))
    refusal = ("velnor_ini: watchdog timeout '60' (60 s) is outside what the driver of /dev/watchdog0 takes (1 to %d "
               "s); not starting, and the kernel shows the watchdog inactive: no process has armed it" % maximum
               if watchdog_sysfs else
               "velnor_ini: the driver of /dev/watchdog0 refuses a timeout of 60 s %s; not starting, and the check "
               "released the device with the magic character: the watchdog is stopped, unless its driver cannot stop "
               "it (nowayout), when it resets the board one timeout later" % asked)
    for number in (2, 3):
        state = boot.text("narrow-refused-%d.state" % number).split("\n")
        watched = boot.marks.get("narrow-watched-%d" % number, 0) - boot.marks.get("narrow-refused-%d" % number, 0)
        resets = [(when, event) for when, event, _ in boot.events_after("narrow-refused-%d" % number)
                  if when <= watched and event in ("RESET", "WATCHDOG")]
        checks.check("... at the next boots, boot %d: refused, nothing armed, no reset in %.0f s"
                     % (number - 1, watched),
                     state[:2] == ["failed", "does-not-hold"] and (not watchdog_sysfs or state[2:3] == ["inactive"])
                     and watched >= 2 * maximum and not resets, boot.text("narrow-refused-%d.state" % number) + repr(resets))
        checks.equal("... with the one line that says why", boot.text("narrow-refused-%d.journal" % number).count(refusal), 1)
    # A driver that cannot set a timeout (no WDIOF_SETTIMEOUT), holding 30 s:
    # the supervisor is started at it, the driver refuses to set it, and the
    # supervisor feeds at the one it holds instead of ending (which reset the
    # board 30 s after every start).
    fixed = boot.text("narrow-fixed.running").split("\n")
    journal = boot.text("narrow-fixed.journal")
    lines = fixed[3].split() if len(fixed) > 3 else []
    watched = boot.marks.get("narrow-fixed-watched", 0) - boot.marks.get("narrow-fixed", 0)
    resets = [(when, event) for when, event, _ in boot.events_after("narrow-fixed")
              if when <= watched and event in ("RESET", "WATCHDOG")]
    checks.check("a driver that cannot set a timeout, holding 30 s: the package's defaults start the supervisor at "
                 "30 s and 10 s, which feeds it at the one it holds, no reset in %.0f s" % watched,
                 fixed[0].split()[1:] == ["30", "10"] and fixed[1:3] == ["holds", "active"] and len(lines) == 2
                 and int(lines[1]) - int(lines[0]) >= 3 and watched >= 35 and not resets,
                 boot.text("narrow-fixed.running") + repr(resets))
    checks.check("... saying so in one line", journal.count("Watchdog timeout cannot be set: kept at the driver's 30 s, "
                                                            "kicked every 10 s") == 1
                 and "Set watchdog timeout value failed" not in journal, journal[-800:])


def check_upgrade(boot, checks, run):
    checks.equal("the package of the earlier layout (0.1.0, units under /lib) installs",
                 (boot.text("earlier.status").strip(), boot.text("earlier.version").strip()), ("0", "0.1.0"))
    earlier = boot.text("earlier.running").split()
    checks.check("... enabled the earlier way (wanted by multi-user.target), running, the watchdog armed",
                 earlier[:4] == fed_state(TIMEOUT) and "velnor_ini.service" in earlier[5:], repr(earlier))
    checks.equal("upgraded in place to this layout (units and rule under /usr/lib)",
                 boot.text("layout-upgrade.status").strip(), "0")
    checks.equal("... every unit and the udev rule are there, the package's own",
                 boot.text("layout-upgrade.files").split(),
                 ["/usr/lib/systemd/system/velnor_ini.service", "/usr/lib/systemd/system/velnor_ini-watchdog-check.service",
                  "/usr/lib/systemd/system/velnor.service", "/usr/lib/udev/rules.d/60-velnor.rules"])
    links = boot.text("layout-upgrade.links")
    checks.check("... the enablement is kept, carried over to the watchdog's device unit",
                 re.search(r"dev-watchdog0\.device\.wants:\n(.*\n)*?velnor_ini\.service\n", links)
                 and not re.search(r"(?m)^velnor_ini\.service$", links.split("multi-user.target.wants:")[-1]), links)
    running = boot.text("layout-upgrade.running").split()
    checks.check("... the same supervisor feeds on, untouched",
                 running[:4] == fed_state(TIMEOUT) and len(running) == 7 and running[4] == earlier[4]
                 and int(running[6]) - int(running[5]) >= 2, repr(running) + repr(earlier))
    upgrade_events = [(when, name) for when, name, _ in boot.events_after("upgrading")
                      if when <= boot.marks.get("upgraded", 0) - boot.marks.get("upgrading", 0)]
    checks.equal("... and nothing reset the board meanwhile", upgrade_events, [])
    checks.equal("after a reboot the supervisor runs, enabled, nobody starting it, the watchdog armed",
                 boot.text("layout-upgrade-reboot.running").split(), fed_state(TIMEOUT))
    checks.equal("... no unit failed", boot.text("layout-upgrade-reboot.failed"), "")


def check_removal(boot, checks, run):
    check_counts_on(boot.text("removal.stop-on-reboot"), checks)
    state = boot.text("removal.state").split("\n")
    checks.check("dpkg -r while the supervisor runs: it feeds on, its unit kept until the next boot",
                 boot.text("removal.status").strip() == "0" and state[:2] == ["active", "/run/systemd/system/velnor_ini.service"]
                 and "No such file" in boot.text("removal.state"), boot.text("removal.state"))
    lines = boot.text("removal.lines").split()
    checks.check("... the heartbeat log grows on", len(lines) == 2 and int(lines[1]) - int(lines[0]) >= 1, repr(lines))
    checks.check("... and the removal says what will happen",
                 "velnor: velnor_ini.service keeps feeding the watchdog until the board shuts down" in boot.text("removal.log"),
                 boot.text("removal.log"))
    events, reset, barked, releases = reboot_after(boot, "removed-rebooting")
    checks.check("... at the next reboot it is stopped, systemd-shutdown takes the watchdog over (%d releases "
                 "seen), and no watchdog reset comes" % len(releases),
                 bool(reset) and not barked and len(releases) >= 2, repr(events[:4]) + repr(releases))
    checks.check("after that boot nothing of the removed package starts, and nothing failed",
                 boot.text("removed.booted").split()[:1] == ["inactive"] and boot.text("removed.failed") == "",
                 boot.text("removed.booted") + boot.text("removed.failed"))
    # A removal keeps the enablement, as Debian keeps a removed package's
    # configuration: the reinstall's device trigger starts what it wants.
    checks.equal("reinstalled after the removal and a reboot: enabled as before, the supervisor started again by the "
                 "install, the watchdog armed", boot.text("removed.after-reinstall").split(),
                 ["enabled", "active", "active"])
    purged = boot.text("purge-running.state").split("\n")
    checks.check("dpkg --purge while it runs: it feeds on, its unit kept until the next boot",
                 boot.text("purge-running.status").strip() == "0"
                 and purged[:2] == ["active", "/run/systemd/system/velnor_ini.service"], boot.text("purge-running.state"))
    check_stays_down(boot, checks, "halt", REMOVAL_HALT_WATCH_SECONDS,
                     "... then systemctl halt, the watchdog released by the step kept with the unit")


def check_board_kernel(boot, checks, run):
    hierarchy = "cgroup-v1" if "unified_cgroup_hierarchy=0" in run.board.arguments else "unified"
    checks.check("the kernel has no watchdog sysfs: the class directory holds no attribute",
                 "timeout" not in boot.text("kernel.class").split() and "state" not in boot.text("kernel.class").split()
                 and "dev" in boot.text("kernel.class").split(), boot.text("kernel.class"))
    checks.check("... no user namespaces", "user" not in boot.text("kernel.userns").split()[:-1]
                 and boot.text("kernel.userns").split()[-1] != "0", boot.text("kernel.userns"))
    configuration = boot.text("kernel.config")
    checks.check("... and its configuration hidden: nothing in /proc/config.gz, no /boot/config-*",
                 not re.search(r"(?m)^[1-9][0-9]*$", configuration) and "No such file" in configuration,
                 configuration)
    unified = "cgroup2 on /sys/fs/cgroup " in boot.text("kernel.cgroups")
    checks.check("... and the %s cgroup hierarchy" % hierarchy, unified == (hierarchy == "unified"),
                 boot.text("kernel.cgroups"))
    # With RT group scheduling, a real-time task costs the board its CPU
    # control on the unified hierarchy, and nothing on cgroup-v1.
    running = boot.text("kernel.running").split("\n")
    priority = "SCHED_OTHER" if unified else "SCHED_FIFO"
    checks.check("systemctl enable --now: the supervisor runs and holds the device, at %s priority"
                 % ("normal" if unified else "real-time"),
                 boot.text("kernel.enable.status").strip() == "0" and running[:2] == ["active", "holds"]
                 and priority in boot.text("kernel.running") and (unified or "priority: 1" in boot.text("kernel.running")),
                 boot.text("kernel.running"))
    checks.check("... the kick tool cannot open the device it holds",
                 "Open watchdog device failed!" in boot.text("kernel.kick"), boot.text("kernel.kick"))
    journal = boot.text("kernel.journal")
    # The timeout is checked all the same: wdctl asks the driver, which takes it.
    checks.check("... the unit's check asked the driver, which takes the package's %d s: nothing to say" % TIMEOUT,
                 "velnor_ini: /sys/class/watchdog/watchdog0 shows no timeout range" not in journal
                 and "refuses" not in journal and "Initial Watchdog timeout value: %d" % TIMEOUT in journal,
                 journal[-800:])
    declined = ("velnor_ini: real-time priority not asked for: with this kernel's RT group scheduling a real-time "
                "supervisor would keep the kernel from giving any service CPU control (CPUWeight=, CPUQuota=); the "
                "supervisor feeds at normal priority. To feed at real-time priority at the cost of the board's CPU "
                "control, set VELNOR_REALTIME=yes in a drop-in (systemctl edit velnor_ini.service)")
    checks.equal("... saying %s that real-time priority was not asked for" % ("once" if unified else "nothing"),
                 journal.count(declined), 1 if unified else 0)
    weight = boot.text("kernel.weight").split("\n")
    checks.check("... and a service's CPU weight beside it holds (%s)" % " ".join(weight).strip(),
                 ("cpu" in weight[0].split() and weight[1:2] == ["50"]) if unified else weight[:1] == ["512"],
                 boot.text("kernel.weight"))
    checks.check("VELNOR_REALTIME=yes: real-time priority all the same",
                 "SCHED_FIFO" in boot.text("kernel.realtime") and "priority: 1" in boot.text("kernel.realtime"),
                 boot.text("kernel.realtime"))
    control = boot.text("cpu-control.running").split("\n")
    lines = control[4].split() if len(control) > 4 else []
    checks.check("with CPU control in its cgroup (CPUWeight=): the supervisor runs, holds the device and feeds, at "
                 "normal priority",
                 boot.text("cpu-control.status").strip() == "0" and control[:2] == ["active", "holds"]
                 and "SCHED_OTHER" in boot.text("cpu-control.running") and len(lines) == 2
                 and int(lines[1]) - int(lines[0]) >= 2, boot.text("cpu-control.running"))
    refused = "velnor_ini: real-time priority refused (Operation not permitted); the supervisor feeds at normal priority"
    checks.check("... saying once that real-time priority was %s" % ("not asked for" if unified else "refused"),
                 boot.text("cpu-control.journal").count(declined if unified else refused) == 1,
                 boot.text("cpu-control.journal")[-600:])
    checks.equal("after a reboot the supervisor runs, enabled, nobody starting it, holding the device",
                 boot.text("kernel-reboot.running").split(), ["active", "enabled", "holds"])
    checks.equal("... no unit failed", boot.text("kernel-reboot.failed"), "")
    exposure = check_exposure(boot.results, checks, [(unit, limit) for unit, limit in EXPOSURE_LIMITS
                                                     if unit != "velnor_ini-watchdog-check.service"])
    print("# exposure on the board kernel, %s hierarchy: %s" % (hierarchy, ", ".join(
        "%s %s" % (unit, value) for unit, value in exposure.items())))


# What a check is handed besides the board's boots: the board's row
# (deployment_test.BOARDS), its Debian release, and the package's version.
Run = collections.namedtuple("Run", "board suite version")

# Each walk: its guest script (guest/walks/) and its check on the host, which
# every board that ran the walk gets.
Walk = collections.namedtuple("Walk", "script check")

WALKS = {
    "main": Walk("main.sh", check_main),
    "enabled": Walk("enabled.sh", check_enabled),
    "reboots": Walk("reboots.sh", check_reboots),
    "killed": Walk("killed.sh", check_killed),
    "shutdown": Walk("shutdown.sh", check_shutdown),
    "late-driver": Walk("late-driver.sh", check_late_driver),
    "no-user-namespaces": Walk("no-user-namespaces.sh", check_no_user_namespaces),
    "read-only-log": Walk("read-only-log.sh", check_read_only_log),
    "narrow-range": Walk("narrow-range.sh", check_narrow_range),
    "refused-restart": Walk("refused-restart.sh", check_refused_restart),
    "upgrade": Walk("upgrade.sh", check_upgrade),
    "poweroff": Walk("poweroff.sh", check_poweroff),
    "removal": Walk("removal.sh", check_removal),
    "board-kernel": Walk("board-kernel.sh", check_board_kernel),
}
