"""The power-on walk's check on the host: what its boards' boots must have sent back."""

from deployment_payload import NARROW_MAXIMUM
from unit_lines import ASKED, inactive_after, left_running_after, line, outside, refused
from walk_checks import start_times


def qemu_started(boot, mark):
    """When the qemu of the boot that printed `mark` started, in the run's seconds: the reset before it, or 0."""
    when = boot.marks.get(mark)
    earlier = [reset for reset in boot.reboot_times if when is not None and reset < when]
    return earlier[-1] if earlier else 0.0


def kernel_zero(boot, mark):
    """The run's seconds at that boot's kernel clock 0, from a mark and the boot's own clock at it."""
    try:
        return boot.marks[mark] - float(boot.text(mark))
    except (KeyError, ValueError):
        return None


def check(boot, checks, run):
    watchdog_sysfs = run.board.watchdog_sysfs
    open_timeout = run.board.open_timeout
    maximum, interval = NARROW_MAXIMUM, NARROW_MAXIMUM // 2
    # The board's own driver at a boot: first fed when the package opened it
    # (the check before the start, where it asks the driver; the supervisor
    # otherwise), a moment after the node.
    times = start_times(boot.text("power-on-plain.times"))
    zero = kernel_zero(boot, "power-on-clock-plain")
    if times and zero is not None:
        node, started, armed = times
        fed = started if not watchdog_sysfs else armed
        window = zero + fed - qemu_started(boot, "power-on-clock-plain")
        checks.check("unprotected from qemu's start to the first feed, the node to the arming: %.1f s (the node at "
                     "%.1f s, fed %.2f s after it)" % (window, zero + node - qemu_started(boot, "power-on-clock-plain"),
                                                       fed - node), 0 <= fed - node <= 30, repr(times))
    else:
        checks.check("the board's own driver's boot was timed", False, boot.text("power-on-plain.times"))

    # rangedog running from its load: the kernel feeds it from the driver's
    # probe, and the enabled supervisor takes it over.
    running = boot.text("power-on.running").split("\n")
    zero = kernel_zero(boot, "power-on-clock-running")
    loaded = boot.marks.get("power-on-loaded-take-over")
    stopped = [console_line for when, console_line in boot.console
               if loaded is not None and when > loaded and "rangedog: stopped" in console_line
               and when < boot.marks.get("power-on-rebooting-refused", 1e9)]
    resets = [event for when, event, _ in boot.events_after("power-on-loaded-take-over")
              if event in ("RESET", "WATCHDOG")
              and when < boot.marks.get("power-on-rebooting-refused", 0) - (loaded or 0)]
    armed = ["active"] if watchdog_sysfs else []
    checks.check("a watchdog running from power-on: the enabled package takes it over at the node, at %d s and %d s, "
                 "and nothing stops it (the driver's count of stops stays 0)" % (maximum, interval),
                 running[:1] == ["0"] and len(running) >= 4 and running[2].split()[1:] == [str(maximum), str(interval)]
                 and running[3:4] == ["holds"] and running[4:4 + len(armed)] == armed and not stopped and not resets,
                 boot.text("power-on.running") + repr(stopped + resets))
    try:
        first_feed = int(running[1]) / 1000
    except (IndexError, ValueError):
        first_feed = None
    if zero is not None and first_feed and loaded is not None:
        window = zero + first_feed - qemu_started(boot, "power-on-clock-running")
        checks.check("unprotected from qemu's start to the first feed, the kernel's at the driver's probe: %.1f s "
                     "(its load %.1f s)" % (window, loaded - qemu_started(boot, "power-on-clock-running")),
                     zero + first_feed <= loaded + 0.5, repr((zero, first_feed, loaded)))
    else:
        checks.check("the running watchdog's first feed was timed", False, boot.text("power-on.running"))
    checks.equal("... a normal start: no warning in the journal from its units or from systemd about them",
                 boot.text("power-on.warnings"), "")

    # A setting that the check refuses: the watchdog runs on.
    journal = boot.text("power-on-refused.journal")
    if watchdog_sysfs:
        said = refused(outside(60, 60, 1, maximum), inactive_after(open_timeout))
    else:
        said = refused(line("refuses_timeout", 60, ASKED), left_running_after(maximum))
    checks.check("a setting refused at a boot: the start fails, with its one line", journal.count(said) == 1
                 and "Open watchdog device" not in journal, journal[-800:])
    delay = boot.seconds_since("power-on-loaded-refuse")
    loaded = boot.marks.get("power-on-loaded-refuse")
    stopped = [console_line for when, console_line in boot.console if loaded is not None and when > loaded
               and (delay is None or when < loaded + delay) and "rangedog: stopped" in console_line]
    if watchdog_sysfs:
        checks.reset_after("... nothing stops the watchdog, and the kernel feeds it until watchdog.open_timeout= "
                           "after its load: then it resets the board", delay if not stopped else None, open_timeout,
                           late=maximum + 2.0)
    else:
        # The check asked the driver after the load, once udev and systemd had
        # started the unit (seconds under emulation), and left it running.
        checks.reset_after("... nothing stops the watchdog: the check asked the driver and left it running, and it "
                           "resets the board one timeout later", delay if not stopped else None, maximum, late=10.0)
