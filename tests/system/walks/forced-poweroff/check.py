"""The forced-poweroff walk's check on the host: what its boards' boots must have sent back."""

from walk_checks import FORCED_TIMEOUT, FORCED_WATCH_SECONDS, check_reset, check_stays_down, fed_state


def check(boot, checks, run):
    running = boot.text("forced.running").split("\n")
    checks.equal("the board before the forced power-off, enabled and fed at the walk's timeout",
                 " ".join(running[:4]).split(), fed_state(FORCED_TIMEOUT))
    setting, verb = (running[4].split() + ["?", "?"])[:2] if len(running) > 4 else ("?", "?")
    checks.equal("... on a board booted with watchdog.stop_on_reboot=%s" % ("0" if run.board.counts_on else "unset"),
                 setting, "0" if run.board.counts_on else "-1")
    if run.board.counts_on:
        # No unit stops, and the kernel stops no watchdog: the board, which cannot
        # cut its power, hangs at the power-off and its watchdog resets it.
        check_reset(checks, "poweroff -f, with the kernel stopping no watchdog: reset one timeout after the last "
                    "keep-alive", boot.seconds_since("forced-poweroff"), FORCED_TIMEOUT)
    else:
        # The kernel stops the driver's watchdog at a halt (6.1), and at a power-off too from 6.6 (6.12).
        check_stays_down(boot, checks, "forced-poweroff", FORCED_WATCH_SECONDS,
                         "%s -f, the kernel stopping the watchdog there" % verb)
