# Its last reset in place, so that the 6300ESB tells the next boot that it
# reset the board; watchdog.stop_on_reboot= left unset, so that the kernel
# stops the watchdog at the forced halt or poweroff.
import walk_checks

walks = ("enabled", "reboots", "killed", "forced-poweroff")
limit = 1200
reboots = 2
hold = ("forced-poweroff", walk_checks.FORCED_WATCH_SECONDS)
collector = True
in_place = "killed"
