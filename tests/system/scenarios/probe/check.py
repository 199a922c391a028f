"""The probe scenario: its boots' row, and its check on the host of what each boot sent back."""

import itertools

from scenario_checks import PROBE_TRANSCRIPT, kernel_transcript, scenario

SCENARIO = scenario(timeout=3)


def check(boot, checks, run):
    low, high = run.driver.timeout_range
    with open(PROBE_TRANSCRIPT) as item:
        expected = kernel_transcript(item.read().format(identity=run.driver.identity, options="0x%x" % run.options,
                                                        default_timeout=run.driver.default_timeout, min_timeout=low,
                                                        max_timeout=high).splitlines(), run.kernel)
    seen = boot.output.decode(errors="replace").splitlines()
    differing = [(number, got, want) for number, (got, want)
                 in enumerate(itertools.zip_longest(seen, expected, fillvalue="<end>"), 1) if got != want]
    checks.check("the watchdog probe's transcript is the shared one (%d lines)" % len(expected), not differing,
                 "first difference at line %d: got %r, expected %r" % differing[0] if differing else "")
    checks.reset_after("watchdog probe: reset one timeout after its last write",
                       boot.seconds_since_last_line(b"fed-no-more"), run.timeout)
