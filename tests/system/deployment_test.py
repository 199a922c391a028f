#!/usr/bin/env python3
"""The arm64 package as users deploy it: installed with dpkg on Debian 12 and
13 systems booted with systemd as PID 1, in the emulated machine, with the
6300ESB hardware watchdog as /dev/watchdog0.

Checks, under the real systemd: the service started with `systemctl enable
--now`, the watchdog armed with the unit's timeout, the heartbeat log growing,
the alive lines in the journal; the monitor's lines in its journal; the
shipped logrotate rule against the running service; a timeout the driver
refuses stopped by the unit before the device is opened; a start without a
watchdog node failing after a bounded wait; systemd's own runtime watchdog
holding the device; a CPU, memory and disk stress for three timeouts; an
upgrade in place; a purge while the service runs; the journal as it happens,
and a collector fed by systemd-journal-upload. Then the machine reboots, as a
board does: after `systemctl reboot`, with the 6300ESB's module loaded late by
udev, the enabled supervisor is running and feeding with nobody starting it;
a restart and a drop-in's new timeout and interval; the reset one timeout
after `systemctl stop`; the supervisor back after that reset; and the reset
one timeout after `systemctl kill -s KILL`. A second board: the heartbeat
lines that survive a kernel hang, rescue mode, a reboot behind a service slow
to stop, and halt; a third: poweroff. The image is built once and cached
(debian_image.py); each board boots it with a snapshot of its disk, kept
across the machine's reboots, and the boards run at once where the host has
the CPUs.
"""

import argparse
import calendar
import concurrent.futures
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import board_system_test as system_test
import debian_image
import emulated_board as board

TIMEOUT = 60  # the shipped unit's
WATCHDOG = system_test.DRIVERS["i6300esb"]
HOST = "debian-board"
# The test's own bound on the wait for a watchdog node that does not come.
DEVICE_WAIT_SECONDS = 15
# What the drop-in after the reboot sets.
DROPIN_TIMEOUT = 30
DROPIN_INTERVAL = 5
# The stop of the service slow to stop, beyond the drop-in's timeout.
SLOW_STOP_SECONDS = 45
# How long a halted board is watched for a reset: two timeouts and more.
HALT_WATCH_SECONDS = 2 * DROPIN_TIMEOUT + 15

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



def prepare_payload(directory, package, upgrade):
    test = os.path.join(directory, "velnor-test")
    os.makedirs(test)
    shutil.copy(package, os.path.join(test, "velnor.deb"))
    shutil.copy(upgrade, os.path.join(test, "velnor-upgrade.deb"))
    for name, target in (("deployment.sh", "run"), ("helpers.sh", "helpers.sh")):
        with open(os.path.join(test, target), "wb") as item:
            item.write(board.guest_script(name))
    os.chmod(os.path.join(test, "run"), 0o755)
    with open(os.path.join(test, "settings.sh"), "w") as item:
        item.write("DEVICE_WAIT=%d DROPIN_TIMEOUT=%d DROPIN_INTERVAL=%d\n"
                   % (DEVICE_WAIT_SECONDS, DROPIN_TIMEOUT, DROPIN_INTERVAL))
    with open(os.path.join(test, "slow-stop.service"), "w") as item:
        item.write(SLOW_STOP_UNIT.replace("$SLOW_STOP", str(SLOW_STOP_SECONDS)))
    units = os.path.join(directory, "etc", "systemd", "system")
    os.makedirs(os.path.join(units, "multi-user.target.wants"))
    with open(os.path.join(units, "velnor-test.service"), "w") as item:
        item.write(TEST_UNIT)
    os.symlink("../velnor-test.service", os.path.join(units, "multi-user.target.wants", "velnor-test.service"))
    # The consoles carry the marks, the results and the heartbeat lines; no login prompt on them.
    for console in ("ttyAMA0", "hvc0", "hvc1"):
        os.symlink("/dev/null", os.path.join(units, "serial-getty@%s.service" % console))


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


def fed_state(timeout):
    """What the guest's supervisor_state prints for a supervisor that runs,
    enabled, with the watchdog armed at `timeout`."""
    return ["active", "enabled", "active", str(timeout)]


def check(boot, checks, version):
    r = boot.results
    text = lambda name: system_test.text(r, name)
    checks.check("the system booted and the test ran", "journal-velnor.json" in r, "console log: " + boot.directory)
    for number in (1, 2, 3):
        state = text("system-state%d" % number)
        checks.check("boot %d: systemd reached its target" % number, state.strip() in ("running", "degraded"),
                     state)
    checks.equal("the watchdog is the 6300ESB", text("identity").strip(), WATCHDOG.identity)
    checks.equal("dpkg -i installs the package", text("install.status").strip(), "0")
    checks.equal("the package enables and starts nothing", text("after-install").split(),
                 ["disabled", "inactive", "inactive"])
    checks.equal("the watchdog node that was there before the install is a device unit at once",
                 text("device-after-install").strip(), "active")
    for unit, limit in (("velnor_ini.service", 2.0), ("velnor.service", 1.5)):
        found = re.search(r"Overall exposure level for %s: ([0-9.]+)" % re.escape(unit), text("security-" + unit))
        exposure = float(found.group(1)) if found else None
        checks.check("%s is sandboxed: exposure %s, at most %.1f" % (unit, exposure, limit),
                     exposure is not None and exposure <= limit, text("security-" + unit)[-300:])

    checks.equal("systemd-analyze verify: both units clean", (text("verify.status").strip(), text("verify")),
                 ("0", ""))
    checks.equal("systemd said nothing of the units' lines when it loaded them", text("unit-warnings"), "")

    checks.check("a timeout the driver refuses fails the unit", text("refused.state").split() == ["failed", "inactive"],
                 text("refused.state") + text("refused.start"))
    checks.check("... with one clear line in its journal, and the device never opened",
                 "velnor_ini: watchdog timeout '5000' (5000 s) is outside what the driver of /dev/watchdog0 takes "
                 "(%d to %d s); not starting, the watchdog is not armed" % WATCHDOG.timeout_range
                 in text("refused.journal")
                 and "Open watchdog device" not in text("refused.journal"), text("refused.journal"))
    checks.equal("systemd's runtime watchdog holds the device", text("held.watchdog").strip(), "active")
    checks.equal("... and the supervisor unit fails", text("held.state").strip(), "failed")
    checks.check("... with \"Open watchdog device failed!\" in its journal",
                 "Open watchdog device failed!" in text("held.journal"), text("held.journal"))
    released = text("released.watchdog").split()
    checks.check("systemd stops the watchdog when its runtime watchdog is turned off, and leaves a magic "
                 "character with it", len(released) == 2 and released[0] == "inactive"
                 and int(released[1], 16) & 0x100 != 0, repr(released))
    checks.check("... which the supervisor unit forgets before it opens the device",
                 "velnor_ini: forgot a magic close character left with the idle /dev/watchdog0"
                 in text("journal-velnor_ini"), text("journal-velnor_ini")[:600])

    checks.equal("systemctl start velnor.service: running, the watchdog left idle", text("monitor-running").split(),
                 ["active", "inactive"])
    checks.equal("systemctl enable --now velnor_ini.service", text("enable.status").strip(), "0")
    checks.equal("the supervisor runs, enabled, with the watchdog armed at the unit's timeout",
                 text("running").split(), fed_state(TIMEOUT))
    checks.check("it feeds at the lowest real-time priority, never the OOM killer's choice",
                 "SCHED_FIFO" in text("scheduling") and "priority: 1" in text("scheduling")
                 and text("scheduling").split()[-1] == "-1000", text("scheduling"))
    before, after = (int(value) for value in text("log-growth").split())
    checks.check("the heartbeat log grows, a line per interval (%d to %d in 21 s)" % (before, after),
                 after - before in (2, 3))

    checks.equal("logrotate runs the shipped rule", text("logrotate.status").strip(), "0")
    stamp = r"alivei\(%s\): \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \n" % HOST
    rotated = text("rotated")
    checks.check("the rotated log holds only whole lines", bool(rotated) and re.fullmatch("(%s)+" % stamp, rotated),
                 repr(rotated[-200:]))
    live = text("live-after-rotation")
    checks.check("the next line is at the start of the live log", re.match(stamp, live) is not None, repr(live[:120]))

    before, after = (int(value) for value in text("stress-log-growth").split())
    stressed = boot.marks.get("stress-end", 0) - boot.marks.get("stress-start", 0)
    checks.check("a stress of %.0f s beside the service: no reset, a line every interval (%d)" % (stressed, after - before),
                 stressed >= 170 and after - before >= 16, text("stress.log")[-400:])

    checks.equal("reinstalling over itself", text("reinstall.status").strip(), "0")
    checks.equal("upgrading to a higher version", (text("upgrade.status").strip(), text("upgraded.version").strip()),
                 ("0", version + "+upgrade1"))
    upgrade = text("after-upgrade").split()
    checks.check("the supervisor runs on through both, the same process, feeding",
                 len(upgrade) == 4 and upgrade[0] == "active" and upgrade[1] == text("supervisor.pid").strip()
                 and int(upgrade[3]) - int(upgrade[2]) >= 2, repr(upgrade))

    checks.equal("dpkg --purge", text("purge.status").strip(), "0")
    checks.equal("no file of the package is left", text("left-behind"), "")
    remaining = text("purge-cleanup").splitlines()
    checks.check("the purge removes the enablement links and the heartbeat log directory",
                 not {"velnor_ini.service", "velnor.service", "/var/log/velnor"} & set(remaining)
                 and "No such file" in text("purge-cleanup"), text("purge-cleanup"))
    checks.equal("the board keeps running a timeout after the purge, the supervisor feeding",
                 text("after-purge").strip(), "active")

    check_journals(boot, checks)
    check_reboots(boot, checks)


def journal_entries(json_lines):
    """(the journal's time of the entry in seconds, MESSAGE, the entry) for each entry of `journalctl -o json`."""
    entries = []
    for line in json_lines.splitlines():
        try:
            entry = json.loads(line)
        except ValueError:
            continue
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
    r = boot.results
    text = lambda name: system_test.text(r, name)
    offset = text("utc-offset").strip()
    zone = (1 if offset.startswith("+") else -1) * (int(offset[1:3]) * 3600 + int(offset[3:5]) * 60) \
        if re.fullmatch(r"[+-]\d{4}", offset) else 0
    for unit, label, minimum in (("velnor_ini", "Temperaturas:", 20), ("velnor", "Temp:", 20)):
        lines = alive_entries(text("journal-%s.json" % unit), label)
        # The stamp is the second the line was begun, truncated.
        delays = [when - (stamp - zone) for when, stamp in lines]
        shown = "%.2f to %.2f s" % (min(delays), max(delays)) if delays else "none"
        checks.check("%s's %d alive lines each reach the journal within 2 s of their time stamp (%s)"
                     % (unit, len(lines), shown),
                     len(lines) >= minimum and all(0 <= delay <= 2.0 for delay in delays),
                     text("journal-%s.json" % unit)[:300])
    reports = [when for when, message, _ in journal_entries(text("journal-velnor_ini.json"))
               if message.startswith("Initial Watchdog timeout value: %d" % TIMEOUT)]
    enabled = text("enable.time").strip()
    waited = reports[0] - float(enabled) if reports and re.fullmatch(r"[0-9.]+", enabled) else None
    checks.check("the arming report is in the journal %s after systemctl enable --now"
                 % ("%.1f s" % waited if waited is not None else "never"), waited is not None and 0 <= waited <= 10,
                 text("journal-velnor_ini.json")[:300])
    times = text("monitor.times").split()
    monitor = alive_entries(text("journal-velnor.json"), "Temp:")
    if len(times) == 2:
        ran = float(times[1]) - float(times[0])
        checks.check("systemctl stop velnor.service after %.0f s: the journal holds every line it wrote (%d, one "
                     "per 10 s)" % (ran, len(monitor)), abs(len(monitor) - int(ran // 10)) <= 1)
    else:
        checks.check("the monitor's run was timed", False, text("monitor.times"))
    before, after = (text("stop.lines").split() + ["0", "0"])[:2]
    stopped = alive_entries(text("stop.journal"), "Temperaturas:")
    checks.check("systemctl stop velnor_ini.service: the journal holds every line it wrote (%d for %s "
                 "heartbeat-log lines)" % (len(stopped), int(after) - int(before)),
                 int(after) - int(before) >= 3 and len(stopped) in (int(after) - int(before) - 1,
                                                                    int(after) - int(before)),
                 text("stop.journal")[:300])
    for unit, label in (("velnor_ini.service", "Temperaturas:"), ("velnor.service", "Temp:")):
        collected = [entry for _, message, entry in journal_entries(text("collected.json"))
                     if entry.get("_SYSTEMD_UNIT") == unit and entry.get("_HOSTNAME") == HOST
                     and message.startswith("alive(%s): " % HOST) and label in message]
        checks.check("the collector got %d of %s's alive lines by systemd-journal-upload, with its unit and host"
                     % (len(collected), unit), len(collected) >= 10,
                     text("collected.json")[:300] + text("collector.log"))


def heartbeat_times(lines):
    """The time stamps of heartbeat-log lines, in seconds."""
    return [time.mktime(time.strptime(found, "%Y-%m-%d %H:%M:%S"))
            for found in re.findall(r"^alivei\(%s\): (\S+ \S+) $" % HOST, lines, re.M)]


def check_reboots(boot, checks):
    r = boot.results
    text = lambda name: system_test.text(r, name)
    status, waited = (text("nodevice.status").split() + ["", ""])[:2]
    checks.check("with no watchdog node, systemctl start fails after the device's wait (%s s of %d)"
                 % (waited, DEVICE_WAIT_SECONDS),
                 status not in ("", "0") and waited.isdigit() and DEVICE_WAIT_SECONDS <= int(waited)
                 <= DEVICE_WAIT_SECONDS + 30, text("nodevice.status") + text("nodevice.start"))
    journal = text("nodevice.journal")
    checks.check("... with the device's time-out in the journal, the supervisor and its checks never run",
                 "Timed out waiting for device dev-watchdog0.device" in journal and "velnor_ini:" not in journal
                 and "Open watchdog device" not in journal, journal[-600:])
    checks.check("... and nothing armed", text("nodevice.state").split()[0] == "inactive"
                 and "No such file" in text("nodevice.state"), text("nodevice.state"))
    checks.equal("the driver loaded again: its device unit is active, the watchdog idle",
                 text("nodevice.back").split(), ["active", "inactive"])

    for name, stage, timeout in (("systemctl reboot", "reboot", TIMEOUT),
                                 ("the watchdog's reset", "reset", DROPIN_TIMEOUT)):
        checks.equal("after %s the supervisor runs, enabled, nobody starting it, the watchdog armed at %d s"
                     % (name, timeout), text(stage + ".running").split(),
                     fed_state(timeout))
        checks.equal("... no unit failed", text(stage + ".failed"), "")
        checks.check("... and the supervisor's start in this boot's journal shows no failure",
                     "Open watchdog device failed" not in text(stage + ".journal")
                     and "Failed" not in text(stage + ".journal"), text(stage + ".journal")[-600:])
        times = text(stage + ".times").split()
        first = heartbeat_times(text(stage + ".first-line"))
        kernel = text(stage + ".kernel-start").strip()
        measured = len(times) == 2 and all(value.isdigit() for value in times) and first and kernel.isdigit()
        shown = ("device at %.1f s, supervisor started (armed) at %.1f s, first keep-alive at about %.0f s"
                 % (int(times[0]) / 1e6, int(times[1]) / 1e6, first[0] - int(kernel)) if measured else "not measured")
        checks.check("... from the kernel's start: %s" % shown,
                     measured and 0 < int(times[0]) <= int(times[1]), text(stage + ".times"))

    kept, after = text("log-before-reboot"), text("reboot.log")
    checks.check("the heartbeat log kept the first boot's %d lines and grows" % kept.count("\n"),
                 bool(kept) and after.startswith(kept) and len(after) > len(kept), repr(after[-200:]))
    restarted = text("restart.state").split()
    checks.check("systemctl restart: the supervisor runs again, a new process, no reset",
                 text("restart.status").strip() == "0" and restarted[:4] == fed_state(TIMEOUT)
                 and len(restarted) == 6 and restarted[4] != restarted[5], repr(restarted))
    dropin = text("dropin.state").split()
    checks.check("a drop-in of %d s and %d s, then a restart: the timeout in sysfs, a line per interval"
                 % (DROPIN_TIMEOUT, DROPIN_INTERVAL),
                 text("dropin.status").strip() == "0" and dropin[:4] == fed_state(DROPIN_TIMEOUT)
                 and len(dropin) == 6 and int(dropin[5]) - int(dropin[4]) in (4, 5), repr(dropin))
    stamps = heartbeat_times(text("dropin.lines"))
    gaps = [later - earlier for earlier, later in zip(stamps, stamps[1:])]
    checks.check("... the log's lines %s s apart" % gaps,
                 len(gaps) == 3 and all(abs(gap - DROPIN_INTERVAL) <= 1 for gap in gaps), text("dropin.lines"))
    checks.reset_after("systemctl stop velnor_ini.service: reset one timeout after the last keep-alive",
                       boot.seconds_since("stopped-after-reboot"), DROPIN_TIMEOUT, early=0.5)
    disk = text("dropin.disk").split()
    measured = len(disk) == 4 and int(disk[3]) > int(disk[2])
    checks.check("the disk's writes per heartbeat line were measured", measured, text("dropin.disk"))
    if measured:
        lines = int(disk[3]) - int(disk[2])
        print("# per heartbeat line the supervisor sent storage %.0f bytes; the whole board wrote %.0f (%d lines)"
              % (int(disk[1]) / lines, int(disk[0]) * 512 / lines, lines))

    checks.reset_after("systemctl kill -s KILL velnor_ini.service: reset one timeout after the last keep-alive",
                       boot.seconds_since("killed"), DROPIN_TIMEOUT, early=0.5)


def console_times(boot, pattern, after):
    """When the console lines matching `pattern` came, since the mark `after`."""
    start = boot.marks.get(after)
    return [when for when, line in boot.console if start is not None and when > start and re.search(pattern, line)]


def check_shutdowns(boot, poweroff, checks):
    r = boot.results
    text = lambda name: system_test.text(r, name)
    for number in (1, 2, 3):
        state = text("system-state%d" % number)
        checks.check("the board for the shutdowns, boot %d: systemd reached its target" % number,
                     state.strip() in ("running", "degraded"), state)
    checks.equal("... enabled with a drop-in of %d s and %d s, fed" % (DROPIN_TIMEOUT, DROPIN_INTERVAL),
                 text("shutdown.running").split(), fed_state(DROPIN_TIMEOUT))
    checks.reset_after("a kernel hung right after a keep-alive: the 6300ESB resets the board one timeout later",
                       boot.seconds_since("hung"), DROPIN_TIMEOUT, early=0.5)
    hung_at = boot.marks.get("hung")
    reset_at = [when for when in boot.reboot_times if hung_at is not None and when > hung_at][:1]
    # The console's line discipline ends each line with CR LF.
    seen = [line.decode(errors="replace").replace("\r\n", "\n") for when, line in boot.output_lines
            if hung_at is not None and reset_at and when <= reset_at[0] and line.startswith(b"alivei(")]
    kept = text("hang.log")
    lost = 0
    while lost < len(seen) and seen[len(seen) - 1 - lost] not in kept:
        lost += 1
    checks.check("... and the heartbeat log kept all but %d of the %d lines written before the hang"
                 % (lost, len(seen)), bool(seen) and lost <= 1, "last seen %r, log ends %r"
                 % (seen[-1:] if seen else None, kept[-120:]))
    checks.equal("after that reset the supervisor runs again, fed, at the drop-in's timeout",
                 text("hang.running").split(), fed_state(DROPIN_TIMEOUT))
    rescue = text("rescue.state").split()
    back = boot.marks.get("isolated-back")
    in_rescue = [(when, event) for when, event, _ in boot.events_after("isolate")
                 if back is None or when <= back - boot.marks["isolate"]]
    checks.check("systemctl isolate rescue.target for two timeouts: the supervisor runs on, feeding, no reset",
                 back is not None and rescue[:4] == fed_state(DROPIN_TIMEOUT)
                 and len(rescue) == 6 and int(rescue[5]) - int(rescue[4]) >= 2 * DROPIN_TIMEOUT // DROPIN_INTERVAL
                 and not in_rescue, repr(rescue) + repr(in_rescue))
    events = boot.events_after("slow-reboot")
    reset = [when for when, event, _ in events if event == "RESET"][:1]
    barked = [when for when, event, _ in events if event == "WATCHDOG" and (not reset or when <= reset[0])]
    checks.check("a reboot behind a service %d s slow to stop: no watchdog reset, the reboot %s s after the command"
                 % (SLOW_STOP_SECONDS, "%.1f" % reset[0] if reset else "never"),
                 bool(reset) and not barked and reset[0] >= SLOW_STOP_SECONDS, repr(events[:4]))
    # The kernel says so at each release of the running watchdog: the
    # supervisor's, then systemd's, which held it for the reboot.
    releases = console_times(boot, r"watchdog0: watchdog did not stop!", "slow-reboot")
    fed = releases[0] - boot.marks["slow-reboot"] if releases else None
    checks.check("... the supervisor fed it until %s s after the command, systemd held it %s s later"
                 % ("%.1f" % fed if fed is not None else "?",
                    "%.1f" % (releases[1] - releases[0]) if len(releases) >= 2 else "?"),
                 fed is not None and fed >= SLOW_STOP_SECONDS and len(releases) >= 2, repr(releases))
    checks.equal("after it the supervisor runs again", text("slow-reboot.running").split(),
                 fed_state(DROPIN_TIMEOUT))
    after_halt = boot.events_after("halt")
    checks.check("systemctl halt: the board stays halted for %d s, nothing resets it" % HALT_WATCH_SECONDS,
                 "halt" in boot.marks and not boot.reset_by_itself
                 and not [event for _, event, _ in after_halt if event in ("RESET", "WATCHDOG")]
                 and boot.ended - boot.marks["halt"] >= HALT_WATCH_SECONDS, repr(after_halt))
    ends = poweroff.events_after("poweroff")
    checks.equal("on a board of its own, enabled and fed", system_test.text(poweroff.results, "poweroff.running").split(),
                 fed_state(TIMEOUT))
    checks.check("... systemctl poweroff ends the machine, %s" % ("%.1f s after the command" % ends[0][0] if ends
                                                                  else "never"),
                 poweroff.reset_by_itself and [(event, data.get("reason")) for _, event, data in ends]
                 == [("SHUTDOWN", "guest-shutdown")], repr(ends))


# The Debian releases a board runs, each on its own image and kernel.
SUITES = ("bookworm", "trixie")


def prepare(suite, package, upgrade, work):
    """The release's kernel, image and boot loader with the run's payload."""
    tree = board.fetch_packages(work, suite)
    kernel = board.find_kernel(tree)
    print("# Debian %s, kernel %s" % (suite, os.path.basename(kernel)))
    image = debian_image.ensure_image(tree, kernel, work, suite)
    payload = tempfile.mkdtemp(dir=work)
    prepare_payload(payload, package, upgrade)
    loader = os.path.join(work, "loader.cpio")
    debian_image.build_loader(loader, tree, payload)
    shutil.rmtree(payload)
    return kernel, image, loader


def machines(suite, work, kernel, image, loader):
    """The release's three boards. The main one's first boot ends with
    `systemctl reboot`, its second with the watchdog's reset after a stop, its
    third with the reset after a kill. The shutdowns' board: a reset after a
    kernel hang, a reboot behind a service slow to stop, then halted. The
    third board is powered off."""
    def machine(name, test, **settings):
        return board.Boot(work, name, kernel, loader, smp=2, memory=1024,
                          kernel_arguments="velnor.stage=boot" + (" velnor.test=" + test if test else ""),
                          qemu_extra=["-drive", "file=%s,format=raw,if=none,id=disk,snapshot=on" % image,
                                      "-device", "virtio-blk-device,drive=disk"] + list(WATCHDOG.qemu), **settings)

    return [machine("deployment-" + suite, None, limit=1500, reboots=2),
            machine("deployment-%s-shutdown" % suite, "shutdown", limit=900, reboots=2,
                    hold=("halt", HALT_WATCH_SECONDS)),
            machine("deployment-%s-poweroff" % suite, "poweroff", limit=300, reboots=0)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--packages", required=True, help="directory of the Debian packages")
    parser.add_argument("--work", required=True, help="a directory for packages, logs and the run's files")
    parser.add_argument("--suite", action="append", choices=SUITES,
                        help="a Debian release to run on (bookworm: 12, trixie: 13), more than once for more; "
                             "all by default")
    arguments = parser.parse_args()
    suites = arguments.suite or list(SUITES)

    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)
    packages = glob.glob(os.path.join(arguments.packages, "velnor_*_arm64.deb"))
    if len(packages) != 1:
        print("expected one arm64 package in %s, found %s" % (arguments.packages, packages))
        return 1
    upgrade, version = upgraded_package(packages[0], work)
    # An image's install is mostly dpkg, one process at a time on one emulated
    # CPU, and is timed by nothing: the images are built at once on any host.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(suites)) as pool:
        prepared = list(pool.map(lambda suite: prepare(suite, packages[0], upgrade, os.path.join(work, suite)),
                                 suites))
    boards = {suite: machines(suite, os.path.join(work, suite), *parts) for suite, parts in zip(suites, prepared)}
    # Each board takes two emulated CPUs, and their timings hold only with a
    # host CPU or more for each, besides the rest of the test command: on a
    # small machine they run one after another.
    workers = max(1, board.host_cpus() // 4)
    # The longest first, so that the short ones fill in behind them.
    order = sorted((item for three in boards.values() for item in three), key=lambda item: -item.limit)
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        list(pool.map(lambda item: item.run(), order))
    checks = system_test.Checks()
    for suite in suites:
        boot, shutdown, poweroff = boards[suite]
        for item in boards[suite]:
            print("# boot %s: %.1f s, console log in %s" % (item.name, item.ended, item.directory))
        checks.prefix = "[%s] " % suite
        check(boot, checks, version)
        check_shutdowns(shutdown, poweroff, checks)
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
