"""The lockup scenario: its boots' row, and its check on the host of what each boot sent back."""

from scenario_checks import alive_times, scenario

SCENARIO = scenario(timeout=6, hold=("frozen", 24), busy=True)


def check(boot, checks, run):
    frozen = boot.marks.get("frozen")
    checks.check("lockup boot: the module froze the machine", frozen is not None and "lockup-returned" not in boot.marks
                 and not [t for t in alive_times(boot) if t > frozen + 1.5], "console log: " + boot.directory)
    if run.driver.resets_hard_lockup:
        checks.reset_after("hard lockup: reset one timeout after the last keep-alive",
                           boot.seconds_since_last_line(b"alive("), run.timeout)
    else:
        checks.check("hard lockup: no reset %d s later, the driver's timer cannot run" % run.scenario.hold[1],
                     not boot.reset_by_itself, "the machine reset after %.2f s" % (boot.ended - (frozen or 0)))
