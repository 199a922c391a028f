"""The removal walk's check on the host: what its boards' boots must have sent back."""

from walk_checks import REMOVAL_HALT_WATCH_SECONDS, check_counts_on, check_stays_down, reboot_after


def check(boot, checks, run):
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
