"""The panic scenario: its boots' row, and its check on the host of what each boot sent back."""

from scenario_checks import scenario

SCENARIO = scenario(timeout=6, kernel_arguments="panic=0", hold=("crash", 24), busy=True)


def check(boot, checks, run):
    checks.check("panic boot: the kernel panicked",
                 any("Kernel panic - not syncing" in line for _, line in boot.console), "console log: " + boot.directory)
    checks.reset_after("kernel panic: reset one timeout after the last keep-alive",
                       boot.seconds_since_last_line(b"alive("), run.timeout)
