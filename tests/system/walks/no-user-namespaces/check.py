"""The no-user-namespaces walk's check on the host: what its boards' boots must have sent back."""

from walk_checks import TIMEOUT, fed_state


def check(boot, checks, run):
    unshared = boot.text("userns.unshare").strip().splitlines()
    checks.check("user namespaces refused (user.max_user_namespaces=0): unshare -U fails",
                 bool(unshared) and unshared[-1] != "0", boot.text("userns.unshare"))
    state = boot.text("userns.state").split()
    checks.check("... systemctl restart: the supervisor runs, a new process, the watchdog armed; the monitor runs",
                 boot.text("userns.status").strip() == "0" and state[:4] == fed_state(TIMEOUT) and len(state) == 7
                 and state[4] != state[5] and state[6] == "active", repr(state))
    checks.check("... and systemd set up no user namespace for either",
                 "user namespac" not in boot.text("userns.journal") and "217" not in boot.text("userns.journal"),
                 boot.text("userns.journal")[-600:])
