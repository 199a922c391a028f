# Booted without the watchdog's driver, which its walks load.
walks = ("late-driver", "no-user-namespaces", "read-only-log", "narrow-range", "refused-restart")
limit = 1200
reboots = 4
late_driver = True
