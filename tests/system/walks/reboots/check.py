"""The reboots walk's check on the host: what its boards' boots must have sent back."""

import re
import time

from deployment_payload import DROPIN_INTERVAL, DROPIN_TIMEOUT, OUTAGE_SECONDS, SLOW_DISK_SECONDS
from walk_checks import (HOST, TIMEOUT, alive_entries, alive_keys, boot_times, check_reset, fed_state, start_times, without_resends)


def heartbeat_times(lines):
    """The time stamps of heartbeat-log lines, in seconds."""
    return [time.mktime(time.strptime(found, "%Y-%m-%d %H:%M:%S"))
            for found in re.findall(r"^alivei\(%s\): (\S+ \S+) $" % HOST, lines, re.M)]


def check(boot, checks, run):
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


# How much later than on a quick boot the supervisor's start may begin after
# the node on a boot whose local file systems come late: one ordered after
# them begins the slow disk's delay later. The start's own steps run on the
# board's one CPU beside the rest of the boot, and take from under a second
# to several under emulation with the load on the board and its host,
# whatever the file systems do, so they are not compared between boots: nothing in them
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
