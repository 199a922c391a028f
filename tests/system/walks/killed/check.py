"""The killed walk's check on the host: what its boards' boots must have sent back."""

import calendar
import os
import re
import subprocess
import time

from deployment_payload import DROPIN_INTERVAL, DROPIN_TIMEOUT, LAST_RESET_MESSAGE_ID
from unit_lines import line
from walk_checks import ALIVE_START, HOST, alive_keys, check_reset, journal_entries, without_resends


def check(boot, checks, run):
    check_reset(checks, "systemctl kill -s KILL velnor_ini.service: reset one timeout after the last keep-alive",
                boot.seconds_since("killed"), DROPIN_TIMEOUT)
    if boot.collector:
        check_after_the_kill(boot, checks)
        check_fleet_view(boot, checks)


def check_fleet_view(boot, checks):
    """The fleet's view over this board's collector: the kill's watchdog reset,
    and the gaps that the board's resets left (the collector's own outage is
    filled in by the upload's resends)."""
    program = os.environ.get("VELNOR_FLEET", "")
    if not os.access(program, os.X_OK):
        checks.check("velnor-fleet, the host's build, is there to read the collector (%r)" % program, False,
                     "build the ci preset first (tools/run-tests does)")
        return
    shown = subprocess.run([program, "--directory", boot.collector.directory, "--board", HOST],
                           capture_output=True, text=True)
    row = re.search(r"^%s +\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  \S+ \S+ +(\d+) +(\d+) +(\d+) +(\d+)" % re.escape(HOST),
                    shown.stdout, re.M)
    boots, resets, gaps = (int(row.group(index)) for index in (1, 2, 3)) if row else (0, 0, 0)
    checks.check("velnor-fleet over the collector: the board's row shows its watchdog reset and its gaps (%d boots, "
                 "%d resets, %d gaps)" % (boots, resets, gaps),
                 shown.returncode == 0 and resets == 1 and gaps >= 1 and boots >= 2
                 and "    watchdog reset, said at " in shown.stdout and "    gap " in shown.stdout,
                 shown.stdout[:800] + shown.stderr[-300:])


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
    said_line = line("last_reset_by_watchdog", 32)
    checks.check("after the watchdog's reset, done in place, one line says that the watchdog reset the board; none "
                 "after the reboot, nor after the reset of a new machine",
                 len(said) == 1 and said[0].get("_BOOT_ID") == boot_id and said[0].get("MESSAGE") == said_line
                 and said[0].get("VELNOR_LAST_RESET") == "watchdog"
                 and "velnor_ini.service" in (said[0].get("_SYSTEMD_UNIT"), said[0].get("OBJECT_SYSTEMD_UNIT")),
                 boot.text("last-reset.json")[:600])
    checks.equal("... which journalctl -u velnor_ini shows", boot.text("last-reset.by-unit").strip(), "1")
    at_collector = [entry for entry in collected if entry.get("MESSAGE_ID") == LAST_RESET_MESSAGE_ID]
    checks.check("... and the collector has it, with the fields to select it by",
                 len(at_collector) == 1 and at_collector[0].get("VELNOR_LAST_RESET") == "watchdog"
                 and at_collector[0].get("_BOOT_ID") == boot_id, repr(at_collector))
