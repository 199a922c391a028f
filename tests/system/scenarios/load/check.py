"""The load scenario: its boots' row, and its check on the host of what each boot sent back."""

import re

from checks import text
from scenario_checks import alive_times, longest_gap, scenario

SCENARIO = scenario(timeout=4, drivers=("i6300esb",), smp=2, busy=True)


def check(boot, checks, run):
    r = boot.results
    checks.check("load boot: the machine stayed up through the load", "done" in boot.marks and "log" in r
                 and boot.marks["load-end"] - boot.marks["load-start"] >= 19, "console log: " + boot.directory)
    during = [t for t in alive_times(boot) if boot.marks.get("load-start", 0) < t < boot.marks.get("load-end", 0)]
    checks.check("a keep-alive every interval under load", len(during) >= 9, "%d alive lines in 20 s" % len(during))
    log = text(r, "log").split("\n")[:-1]
    checks.equal("every keep-alive is in the heartbeat log", len(log), len(alive_times(boot)))
    checks.equal("the supervisor wrote nothing to standard error", text(r, "supervisor.err"), "")
    available = re.search(r"MemAvailable:\s+(\d+) kB", text(r, "meminfo"))
    gap = longest_gap(alive_times(boot))
    print("# load, %d CPUs hogged, %s KiB of memory left available, interval 2 s: longest gap between alive lines "
          "%s s" % (run.scenario.smp, available.group(1) if available else "?", "%.3f" % gap if gap else "?"))
