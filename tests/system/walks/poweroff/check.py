"""The poweroff walk's check on the host: what its boards' boots must have sent back."""

from deployment_payload import DROPIN_TIMEOUT
from walk_checks import HALT_WATCH_SECONDS, check_counts_on, check_stays_down, fed_state


def check(boot, checks, run):
    checks.equal("the board for the poweroff, enabled and fed at the drop-in's timeout", boot.text("poweroff.running").split(),
                 fed_state(DROPIN_TIMEOUT))
    check_counts_on(boot.text("poweroff.stop-on-reboot"), checks)
    ended = [(event, data.get("reason")) for _, event, data in boot.events_after("poweroff")]
    checks.check("... systemctl poweroff --force, stopping no unit, on a board that cannot cut its own power: no "
                 "power-off came (%r)" % ended, ("SHUTDOWN", "guest-shutdown") not in ended, repr(ended))
    check_stays_down(boot, checks, "poweroff", HALT_WATCH_SECONDS,
                     "... the watchdog released by systemd-shutdown's last step")
