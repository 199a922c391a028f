"""The fixed scenario: its boots' row, and its check on the host of what each boot sent back."""

from checks import text
from drivers import CANNOT_SET_TIMEOUT
from scenario_checks import alive_times, capability_report, longest_gap, package_defaults, scenario
from unit_lines import line

SCENARIO = scenario(timeout=6, drivers=CANNOT_SET_TIMEOUT)


def check(boot, checks, run):
    """A driver that cannot set a timeout: armed at the one it holds, fed within it."""
    r = boot.results
    checks.check("fixed boot: results came back", "log" in r, "console log: " + boot.directory)
    (timeout, interval), said = package_defaults(run, options_shown=bool(text(r, "options").strip()))
    checks.equal("the unit's arming step arms a driver that cannot set a timeout at what it holds: %d s and %d s"
                 % (timeout, interval), (text(r, "arm.status").strip(), text(r, "arm.err")), ("0", said))
    checks.equal("asked for 60 s, the supervisor feeds at the %d s the driver holds, every %d s, and says so"
                 % (timeout, interval), text(r, "supervisor.err"),
                 line("kept_held_timeout", timeout, interval) + "\r\n")
    output = boot.output.decode(errors="replace")
    # The support record's options word as the driver reports it at run time, without WDIOF_SETTIMEOUT.
    arming = "Initial Watchdog timeout value: %d\r\n" % timeout + capability_report(run.options & ~0x80)
    checks.equal("... its report shows the timeout the driver holds", output[:len(arming)], arming)
    gap = longest_gap(alive_times(boot))
    checks.check("... a keep-alive every %d s, within the driver's %d s (longest gap %s s)"
                 % (interval, timeout, "%.2f" % gap if gap is not None else "?"),
                 gap is not None and len(alive_times(boot)) >= 4 and gap < timeout - 1, repr(alive_times(boot)[:6]))
    checks.reset_after("killed supervisor: reset one timeout after its last keep-alive",
                       boot.seconds_since_last_line(b"alive("), timeout)
