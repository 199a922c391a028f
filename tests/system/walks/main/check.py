"""The main walk's check on the host: what its boards' boots must have sent back."""

import re

from deployment_payload import DEVICE_WAIT_SECONDS, RUNTIME_WATCHDOG_SECONDS, WATCHDOG
from unit_order import ALLOWED_AFTER, ALLOWED_PULLED, STOPPED_BY
from unit_lines import inactive_after, line, outside, refused
from walk_checks import EXPOSURE_LIMITS, HOST, TIMEOUT, alive_entries, check_exposure, fed_state, journal_entries


# The longest time between two of the monitor's lines in the journal: its
# period (10 s) and up to 8 s of delay, short of the 20 s that a line lost
# leaves.
MONITOR_GAP_BOUND_SECONDS = 18


def check(boot, checks, run):
    checks.check("the system booted and the test ran", "journal-velnor.json" in boot.results, "console log: " + boot.directory)
    checks.equal("the watchdog is the 6300ESB", boot.text("identity").strip(), WATCHDOG.identity)
    checks.equal("dpkg -i installs the package", boot.text("install.status").strip(), "0")
    checks.equal("the package enables and starts nothing", boot.text("after-install").split(),
                 ["disabled", "inactive", "inactive"])
    checks.equal("the watchdog node that was there before the install is a device unit at once",
                 boot.text("device-after-install").strip(), "active")
    checks.equal("systemctl preset and preset-all (as an image's first boot runs it) leave the units disabled",
                 boot.text("preset").split(), ["disabled", "disabled", "disabled", "inactive"])
    exposure = check_exposure(boot.results, checks, EXPOSURE_LIMITS)
    print("# exposure on Debian %s: %s" % (run.suite, ", ".join(
        "%s %s" % (unit, value) for unit, value in exposure.items())))
    checks.equal("systemd-analyze verify: the units clean", (boot.text("verify.status").strip(), boot.text("verify")),
                 ("0", ""))
    checks.equal("systemd said nothing of the units' lines when it loaded them", boot.text("unit-warnings"), "")

    checks.check("a timeout the driver refuses fails the unit, and systemctl start with it (status %s)"
                 % boot.text("refused.status").strip(),
                 boot.text("refused.state").split() == ["failed", "inactive"]
                 and boot.text("refused.status").strip() not in ("", "0"),
                 boot.text("refused.state") + boot.text("refused.start"))
    checks.check("... with one clear line in its journal, and the device never opened",
                 refused(outside(5000, 5000, *WATCHDOG.timeout_range), inactive_after()) in boot.text("refused.journal")
                 and "Open watchdog device" not in boot.text("refused.journal"), boot.text("refused.journal"))
    check_dependencies(boot.text("dependencies"), checks)
    legacy = boot.text("legacy-held.state").split()
    checks.check("a watchdog daemon holds the watchdog through its legacy node, /dev/watchdog: the supervisor's start "
                 "is skipped, not failed", len(legacy) == 4 and legacy[:2] == ["inactive", "inactive"]
                 and legacy[3] == "active", boot.text("legacy-held.state"))
    said = line("held_by_process", legacy[2] if len(legacy) == 4 else "?", "sh", " through /dev/watchdog")
    checks.check("... saying so in one line that names it, and the device never opened",
                 boot.text("legacy-held.journal").count(said) == 1
                 and "Open watchdog device" not in boot.text("legacy-held.journal"),
                 boot.text("legacy-held.journal")[-600:])
    checks.equal("... the daemon stops it with the magic character: idle again", boot.text("legacy-held.after").strip(),
                 "inactive")
    checks.equal("systemd's runtime watchdog holds the device, at its own timeout", boot.text("held.watchdog").split(),
                 ["active", str(RUNTIME_WATCHDOG_SECONDS)])
    held = boot.text("held.state").split()
    checks.check("... the supervisor's start is skipped, not failed, and the monitor runs",
                 held == ["inactive", "inactive", "active"], boot.text("held.state") + boot.text("held.status"))
    said = line("held_by_pid_1", "systemd", "", "RuntimeWatchdogSec= in /etc/systemd/system.conf.d/runtime-watchdog.conf")
    checks.check("... saying so in one line, with the setting to change, and the device never opened",
                 boot.text("held.journal").count(said) == 1 and "Open watchdog device" not in boot.text("held.journal"),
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
    checks.check("... which the supervisor unit forgets before it opens the device, stopping nothing",
                 line("forgot_magic_close") in boot.text("journal-velnor_ini"), boot.text("journal-velnor_ini")[:600])

    checks.equal("systemctl start velnor.service: running, the watchdog left idle", boot.text("monitor-running").split(),
                 ["active", "inactive"])
    checks.equal("systemctl enable --now velnor_ini.service", boot.text("enable.status").strip(), "0")
    checks.equal("... a normal start: no warning in the journal from its units or from systemd about them",
                 boot.text("enable.warnings"), "")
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
