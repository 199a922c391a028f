# A watchdog that the kernel does not stop at a reboot or a halt.
import walk_checks

walks = ("shutdown",)
reboots = 3
hold = ("halt", walk_checks.HALT_WATCH_SECONDS)
counts_on = True
