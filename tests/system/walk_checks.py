"""What the deployment walks' checks share: the shipped unit's figures, the
journal's entries, the boots' times and the resets' bounds."""

import calendar
import os
import re
import time

import collector
from checks import text
from deployment_payload import DROPIN_TIMEOUT

TIMEOUT = 60  # the shipped unit's
HOST = "debian-board"

# How long a halted board is watched for a reset: two timeouts and more.
HALT_WATCH_SECONDS = 2 * DROPIN_TIMEOUT + 15

# ... and one halted after a purge, at the unit's own timeout.
REMOVAL_HALT_WATCH_SECONDS = 2 * TIMEOUT + 15

# The forced power-off's own timeout, and how long a board that stays down
# after it is watched.
FORCED_TIMEOUT = 10
FORCED_WATCH_SECONDS = 2 * FORCED_TIMEOUT + 15

# watchdog.open_timeout= of the boards that show a watchdog running from
# power-on: longer than the node to the arming may take under emulation.
OPEN_TIMEOUT_SECONDS = 45

# The bound on the arming after a late driver's node appears: under full
# emulation it takes seconds (printed), several times more on a small host
# shared with other boards, systemd's own steps as slow as the rest; a start
# that waits for a job's timeout comes 90 s or more after the node.
ARMING_BOUND_SECONDS = 30


# What systemd-analyze security may rate each unit at most, on every board:
# the package's own limits (packaging/exposure-limits).
def exposure_limits():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "exposure-limits")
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
    emulation, qemu's watchdog fires seconds late when the host is busy,
    the later the longer the timeout; a watchdog at another timeout, or none,
    is still told apart."""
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


def start_times(times_text):
    """(node, start, armed): seconds from the kernel's start to the watchdog's
    node, the supervisor's start (its job past every order) and its program
    (the arming), from node_and_arming's three lines; None if not measured."""
    times = times_text.split()
    if len(times) != 3 or not all(value.isdigit() and int(value) > 0 for value in times):
        return None
    return tuple(int(value) / 1e6 for value in times)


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


def boot_times(results, boot_number):
    """{unit: seconds after the kernel's start} for one boot, where the boot reached it."""
    times = {}
    for line in text(results, "boot%d.times" % boot_number).splitlines():
        unit, _, value = line.partition(" ")
        if value.strip().isdigit() and int(value) > 0:
            times[unit] = int(value) / 1e6
    return times
