"""The enabled walk's check on the host: what its boards' boots must have sent back."""

from walk_checks import TIMEOUT, fed_state


def check(boot, checks, run):
    checks.equal("installed and enabled, the supervisor runs, the watchdog armed at the unit's timeout",
                 boot.text("enabled.running").split(), fed_state(TIMEOUT))
