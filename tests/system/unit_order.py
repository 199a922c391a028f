"""What systemd may order the package's units after, and what it may pull in
for them, as it loads them: the order of their own lines, the slice and the
journal's socket (their output), all there in the boot's first moments.
Nothing that comes with the local file systems. The host's check of the
units and the deployment test's, on the boards, hold them to it."""

ALLOWED_AFTER = {
    "velnor_ini.service": {"dev-watchdog0.device", "systemd-remount-fs.service", "system.slice",
                           "systemd-journald.socket"},
    "velnor_ini-watchdog-check.service": {"systemd-udev-trigger.service", "system.slice", "systemd-journald.socket"},
    # The steps after the start: after the supervisor's start, which waits for nothing of them.
    "velnor_ini-after-start.service": {"velnor_ini.service", "system.slice", "systemd-journald.socket"},
}
ALLOWED_PULLED = {"velnor_ini.service": {"dev-watchdog0.device", "system.slice", "velnor_ini-after-start.service"},
                  "velnor_ini-watchdog-check.service": {"system.slice"},
                  "velnor_ini-after-start.service": {"system.slice"}}
# What stops the supervisor: a reboot, a poweroff, a halt and a kexec, and
# not shutdown.target alone, which a soft reboot reaches too.
STOPPED_BY = {"reboot.target", "poweroff.target", "halt.target", "kexec.target"}
