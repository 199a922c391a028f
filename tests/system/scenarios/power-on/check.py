"""The power-on scenario: its boots' row, and its check on the host of what each boot sent back."""

from checks import text
from drivers import RUNNING_FROM_POWER_ON
from scenario_checks import scenario

# The kernel's watchdog.open_timeout=: longer than the drivers' 8 s timeout,
# so that a watchdog the kernel feeds is told from one it does not.
OPEN_TIMEOUT = 14

SCENARIO = scenario(timeout=8, drivers=RUNNING_FROM_POWER_ON,
                    kernel_arguments="panic=-1 watchdog.open_timeout=%d" % OPEN_TIMEOUT)


def check(boot, checks, run):
    """A userspace that never opens a watchdog that runs from power-on: reset all the same."""
    r = boot.results
    checks.check("power-on boot: results came back", "marked" in r, "console log: " + boot.directory)
    checks.equal("the kernel was booted with watchdog.open_timeout=%d" % OPEN_TIMEOUT, text(r, "open-timeout").strip(),
                 str(OPEN_TIMEOUT))
    if run.kernel.watchdog_sysfs:
        checks.equal("no process has opened it: the kernel shows it inactive", text(r, "state").strip(), "inactive")
    since_mark = boot.seconds_since("watched")
    try:
        delay = since_mark + float(text(r, "marked")) - float(text(r, "registered")) if since_mark else None
    except ValueError:
        delay = None
    if run.driver.module == "rangedog":
        # Told that it runs (WDOG_HW_RUNNING), the core feeds it until the open
        # timeout has passed since its registration, and the watchdog resets
        # the board within one of its timeouts after that.
        checks.reset_after("a watchdog that the firmware started, never opened: the kernel feeds it until "
                           "watchdog.open_timeout=, and it resets the board then", delay, OPEN_TIMEOUT,
                           late=run.timeout + 2.0)
    else:
        # softdog's timer runs from its load, but the core is not told: it
        # feeds nothing, and open_timeout does not come into it.
        checks.reset_after("softdog started at its load (soft_active_on_boot=1), never opened: the kernel does not "
                           "feed it, and it resets the board one timeout after its load", delay, run.timeout)
