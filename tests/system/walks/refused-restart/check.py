"""The refused-restart walk's check on the host: what its boards' boots must have sent back."""

from unit_lines import line, refused, running_after
from walk_checks import TIMEOUT, check_reset


def check(boot, checks, run):
    said = refused(line("not_whole_seconds", "5s"), running_after(TIMEOUT))
    checks.check("a restart after a run, with a setting refused (VELNOR_INTERVAL=5s): the start fails, and "
                 "systemctl restart with it (status %s)" % boot.text("refused-restart.status").strip(),
                 boot.text("refused-restart.state").split() == ["failed", "active"]
                 and boot.text("refused-restart.status").strip() not in ("", "0"),
                 boot.text("refused-restart.state") + boot.text("refused-restart.start"))
    checks.check("... saying that the watchdog is still running, and when it resets the board",
                 boot.text("refused-restart.journal").count(said) == 1, boot.text("refused-restart.journal")[-600:])
    check_reset(checks, "... and it does: reset one timeout after the last keep-alive",
                boot.seconds_since("refused-restart"), TIMEOUT)
