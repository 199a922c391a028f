"""The lines that the supervisor unit's steps say, as the boards' checks
expect them: one place for each sentence that more than one check reads."""

CLASS_DIRECTORY = "/sys/class/watchdog/watchdog0"

# Said at every start where the arming step asked the driver (no watchdog sysfs).
ASKED_AND_LEFT_RUNNING = (
    "velnor_ini: the driver of /dev/watchdog0 was asked before the arming and the watchdog left running for the "
    "supervisor: %s does not show whether it ran before, and the magic character would have stopped it (the "
    "kernel logs that it did not stop)" % CLASS_DIRECTORY)

ASKED = "(asked before the arming: %s shows no timeout range)" % CLASS_DIRECTORY


def inactive_after(open_timeout=0):
    """A refusal's end where the kernel shows the watchdog idle: what it does
    with one that the firmware started, by watchdog.open_timeout=."""
    fed = ("until %d s after its driver loaded (watchdog.open_timeout=%d)" % (open_timeout, open_timeout)
           if open_timeout else "until a process opens it (watchdog.open_timeout=0)")
    return ("; not starting, and the kernel shows the watchdog inactive: no process has opened it; had the firmware "
            "started it, the kernel feeds it " + fed)


def left_running_after(held):
    """A refusal's end where the check asked the driver (no watchdog sysfs)."""
    return ("; not starting; the kernel does not show whether the watchdog ran before the check, which left it "
            "running: unless another process feeds it, it resets the board %d s after the check" % held)


def running_after(timeout):
    """A refusal's end where the watchdog runs from the run before."""
    return ("; not starting, and the watchdog is running: unless another process feeds it, it resets the board "
            "within %d s of its last keep-alive" % timeout)
