"""The kick scenario: its boots' row, and its check on the host of what each boot sent back."""

from checks import text
from scenario_checks import scenario

SCENARIO = scenario(timeout=5, module_timeout=5)


def check(boot, checks, run):
    r = boot.results
    checks.check("kick boot: results came back", "state.after" in r, "console log: " + boot.directory)
    checks.equal("the kick tool succeeds: status", text(r, "kick.status").strip(), "0")
    checks.equal("the kick tool succeeds: silently", text(r, "kick.err") + text(r, "kick.out"), "")
    if run.kernel.watchdog_sysfs:
        checks.equal("the watchdog is idle before the kick", text(r, "state.before").strip(), "inactive")
        checks.equal("the kick leaves the watchdog running", text(r, "state.after").strip(), "active")
        checks.equal("at the driver's default timeout", text(r, "timeout").strip(), str(run.timeout))
    else:
        # Only the reset below shows the watchdog running, at the driver's default timeout.
        checks.equal("no watchdog sysfs: neither state nor timeout there",
                     text(r, "state.before") + text(r, "state.after") + text(r, "timeout"), "")
    checks.reset_after("kick tool alone: reset one timeout after the kick", boot.seconds_since("fed-no-more"),
                       run.timeout, early=0.5)
