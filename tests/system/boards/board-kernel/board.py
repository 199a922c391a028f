# The board kernel: no watchdog sysfs, the unified hierarchy.
walks = ("board-kernel", "narrow-range", "killed")
suites = ("bookworm",)
kernel = "board"
reboots = 3
watchdog_sysfs = False
