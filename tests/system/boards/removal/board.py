# A watchdog that the kernel does not stop at a power-off or a halt.
import walk_checks

walks = ("enabled", "forced-poweroff", "removal")
reboots = 2
hold = ("halt", walk_checks.REMOVAL_HALT_WATCH_SECONDS)
counts_on = True
