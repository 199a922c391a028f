"""What the system test's scenarios share: a scenario's row, the nominal
board's alive line, the arming report's lines, the alive lines' gaps and what
the unit's arming step chooses on a driver."""

import collections
import os

from drivers import KERNEL_DRIVERS
from unit_lines import ASKED_AND_LEFT_RUNNING, fitted

HERE = os.path.dirname(os.path.abspath(__file__))

NOMINAL_SENSORS = "Temperaturas:45.0,44.5,43.2,41.0,-0.0,46.0,VIN:1.234W CPU:0.567W GPU:0.000W \r\n"
# What the watchdog probe must print on any driver, with the driver's own lines as fields.
PROBE_TRANSCRIPT = os.path.join(HERE, "..", "probe", "transcript.txt")

FLAG_TEXTS = {
    0x01: " Reset due to CPU overheat \r\n",
    0x02: " Fan failed \r\n",
    0x04: " External relay 1 \r\n",
    0x08: " External relay 2 \r\n",
    0x10: " Power bad/power fault \r\n",
    0x20: " Card previously reset the CPU \r\n",
    0x40: " Power over voltage \r\n",
    0x80: " Set timeout (in seconds) \r\n",
}


def capability_report(options):
    """The report line the supervisor must print for a driver's options word."""
    text = FLAG_TEXTS.get(options & 0xFF)
    if text is None:
        signed = options - (1 << 32) if options & 0x80000000 else options
        text = "Code: %d \r\n" % signed
    return "Last error ?" + text


# A scenario's row, in its folder's check.py (scenarios/NAME/): its guest.sh is
# the boot's init, which sources guest/board.sh first, and each of its drivers
# that a kernel has is a boot of its own. timeout: the supervisor's (or, for the kick tool, the
# driver's default set by its module parameter); hold: the host powers the
# machine off this long after the mark if it has not reset; smp: the machine's
# CPUs; busy: they are kept busy (under load, frozen, spinning after a panic),
# where most boots spend their time waiting for a timeout, the watchdog's or
# the test's (board_tests.py gives each boot its share of the host's CPUs by it).
Scenario = collections.namedtuple("Scenario", "timeout drivers smp kernel_arguments module_timeout hold busy")


def scenario(timeout, drivers=KERNEL_DRIVERS, smp=1, kernel_arguments="panic=-1", module_timeout=None, hold=None,
             busy=False):
    return Scenario(timeout, drivers, smp, kernel_arguments, module_timeout, hold, busy)


def alive_times(boot):
    return [when for when, line in boot.output_lines if line.startswith(b"alive(")]


def longest_gap(times):
    return max((later - earlier for earlier, later in zip(times, times[1:])), default=None)


def package_defaults(run, options_shown=False):
    """The timeout and interval the unit's arming step chooses for the
    package's defaults on this driver and kernel, and the line it says of them."""
    low, high = run.driver.timeout_range
    class_directory = "/sys/class/watchdog/watchdog0"
    asked = "(asked before the arming: %s shows no timeout range)" % class_directory
    fixed = "settimeout=0" in (run.driver.parameters or "")
    held = run.driver.default_timeout
    if fixed and options_shown:
        timeout, why = held, "the driver of /dev/watchdog0 cannot set a timeout, and holds %d s" % held
    elif not run.kernel.watchdog_sysfs:
        # The driver is asked, and its answer decides.
        if fixed:
            timeout, why = held, "the driver of /dev/watchdog0 cannot set a timeout and holds %d s %s" % (held, asked)
        elif high and high < 60:
            timeout, why = held, "the driver of /dev/watchdog0 refuses 60 s and holds %d s %s" % (held, asked)
        else:
            timeout, why = 60, ""
    elif run.kernel.sysfs_range:
        timeout = high if high and high < 60 else 60
        why = "the driver of /dev/watchdog0 takes at most %d s" % high
    else:
        timeout = held
        why = "%s publishes no timeout range, and the driver holds %d s" % (class_directory, timeout)
    interval = min(10, max(1, timeout // 2))
    said = "" if timeout == 60 else fitted(why, timeout, interval) + "\n"
    if not run.kernel.watchdog_sysfs:
        said += ASKED_AND_LEFT_RUNNING + "\n"
    return (timeout, interval), said


WDIOF_PRETIMEOUT = 0x0200


def kernel_transcript(lines, kernel):
    """The shared transcript (that of Debian's 6.1 and later) as a kernel
    without watchdog sysfs, without the timeout range in sysfs or without the
    core's pretimeout answers it."""
    answered = []
    for line in lines:
        request, _, answer = line.partition(": ")
        if not kernel.sysfs_range and request in ("* sysfs min_timeout", "* sysfs max_timeout"):
            answer = "ENOENT"
        if not kernel.pretimeout:
            if request in ("GETSTATUS", "sysfs status"):
                answer = "0x%x" % (int(answer, 16) & ~WDIOF_PRETIMEOUT)
            elif request.startswith("SETPRETIMEOUT "):
                answer = "EOPNOTSUPP"
            elif request == "GETPRETIMEOUT":
                answer = "0"
            elif request.startswith("sysfs pretimeout"):
                answer = "ENOENT"
        if not kernel.watchdog_sysfs and request.lstrip("* ").startswith("sysfs "):
            answer = "ENOENT"
        answered.append(request + ": " + answer if answer else line)
    return answered
