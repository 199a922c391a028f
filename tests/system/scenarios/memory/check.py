"""The memory scenario: its boots' row, and its check on the host of what each boot sent back."""

import re

from checks import text
from scenario_checks import scenario

SCENARIO = scenario(timeout=6, drivers=("i6300esb",))


def check(boot, checks, run):
    figures = []
    for name, shown in (("velnor_ini", "velnor_ini"), ("velnor", "velnor"), ("watchdog", "busybox watchdog")):
        rollup = text(boot.results, name + ".smaps")
        rss, pss = (re.search(r"^%s:\s+(\d+) kB" % field, rollup, re.M) for field in ("Rss", "Pss"))
        checks.check("memory: %s's resident set read" % shown, rss is not None and pss is not None, rollup[:200])
        if rss and pss:
            figures.append("%s %s KiB (Pss %s)" % (shown, rss.group(1), pss.group(1)))
    checks.equal("busybox's watchdog ran without an error", text(boot.results, "busybox.err"), "")
    print("# resident set on the target: " + ", ".join(figures))
