# The board kernel with the cgroup-v1 hierarchy, and a watchdog that runs
# from power-on.
import walk_checks

walks = ("board-kernel", "power-on", "killed")
suites = ("bookworm",)
kernel = "board"
reboots = 4
watchdog_sysfs = False
hierarchy = "cgroup-v1"
open_timeout = walk_checks.OPEN_TIMEOUT_SECONDS
