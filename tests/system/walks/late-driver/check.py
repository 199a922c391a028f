"""The late-driver walk's check on the host: what its boards' boots must have sent back."""

from unit_lines import line
from walk_checks import ARMING_BOUND_SECONDS, TIMEOUT, boot_times, fed_state


# How much later than the same board's without the package an enabled board
# may reach multi-user.target, counted from systemd's start, before it counts
# as held back (the figures are printed; a boot that waits for the device's
# job is 90 s later).
BOOT_SLOWER_BOUND_SECONDS = 30


def check(boot, checks, run):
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
    said = line("no_watchdog_at_boot")
    checks.check("... the supervisor is not started, and the boot's report fails with one line",
                 booted[:2] == ["inactive", "failed"] and report.count(said) == 1, boot.text("late.booted") + report)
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
