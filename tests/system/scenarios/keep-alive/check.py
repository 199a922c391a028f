"""The keep-alive scenario: its boots' row, and its check on the host of what each boot sent back."""

from checks import text
from drivers import NO_KEEPALIVE
from scenario_checks import scenario
from unit_lines import CLASS_DIRECTORY

SCENARIO = scenario(timeout=16, drivers=NO_KEEPALIVE)


def check(boot, checks, run):
    r = boot.results
    checks.check("keep-alive boot: results came back", "supervisor.status" in r, "console log: " + boot.directory)
    options = text(r, "options").strip()
    said = text(r, "prepare.err")
    if options or not run.kernel.watchdog_sysfs:
        # The kernel shows the options (6.12), or the driver is asked.
        where = ("that %s shows" % CLASS_DIRECTORY if options else "of its support record, asked before the arming")
        checks.check("the unit's check refuses a driver that takes no keep-alive, its options %s" % where,
                     text(r, "prepare.status").strip() == "255"
                     and "takes no keep-alive (WDIOF_KEEPALIVEPING is not among the options" in said
                     and where in said, said)
    else:
        checks.equal("a kernel whose watchdog sysfs shows no options word: the check cannot tell, and lets it start",
                     (text(r, "prepare.status").strip(), said), ("0", ""))
    checks.equal("... started all the same, the supervisor ends at its first keep-alive",
                 (text(r, "supervisor.status").strip(), text(r, "supervisor.err")), ("255", "Kick watchdog failed!\r\n"))
