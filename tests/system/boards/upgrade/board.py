# A watchdog that runs from power-on, which the kernel does not stop at a
# power-off, and the longest open_timeout the node to the arming may take
# under emulation.
import walk_checks

walks = ("upgrade", "power-on", "poweroff")
reboots = 4
hold = ("poweroff", walk_checks.HALT_WATCH_SECONDS)
counts_on = True
open_timeout = walk_checks.OPEN_TIMEOUT_SECONDS
