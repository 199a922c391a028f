"""The stopped scenario: its boots' row, and its check on the host of what each boot sent back."""

from checks import text
from scenario_checks import alive_times, longest_gap, scenario

SCENARIO = scenario(timeout=6)


def check(boot, checks, run):
    r = boot.results
    checks.check("stopped boot: the machine ran on after SIGCONT", "lines.after" in r and "continued" in boot.marks,
                 "console log: " + boot.directory)
    before, after = text(r, "lines.before").strip(), text(r, "lines.after").strip()
    checks.check("the continued supervisor keeps cycling", before.isdigit() and after.isdigit()
                 and int(after) >= int(before) + 3, "log lines %s, then %s" % (before, after))
    stopped = [t for t in alive_times(boot) if t < boot.marks.get("fed-no-more", float("inf"))]
    gap = longest_gap(stopped)
    checks.check("stopped for 4 s and continued before the timeout: no reset (gap %s s)"
                 % ("none" if gap is None else "%.2f" % gap), gap is not None and 3.9 <= gap < run.timeout,
                 "longest gap between alive lines %s" % gap)
    checks.equal("the supervisor wrote nothing to standard error", text(r, "supervisor.err"), "")
    checks.reset_after("stopped supervisor: reset one timeout after its last keep-alive",
                       boot.seconds_since_last_line(b"alive("), run.timeout)
