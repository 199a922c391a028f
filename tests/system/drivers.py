"""The watchdog drivers that the emulated boards run: the kernels' own and
the test's rangedog (rangedog/), with what each declares and what qemu
needs for it."""

import collections

# A driver: its module, the identity and timeout it has, the range it declares
# (a maximum of 0 declares none), what qemu needs for it, whether it survives a
# hard lockup, and the module parameters that make it one driver or another
# (the test's own rangedog's, or a kernel's own driver's; None: its defaults).
Driver = collections.namedtuple("Driver", "module identity timeout_parameter default_timeout timeout_range qemu "
                                           "resets_hard_lockup parameters")


def rangedog(maximum, extended=False, fixed=False, running=False, settimeout_errno=0, keepaliveping=True):
    extra = [word for word, wanted in (("extended=1", extended), ("settimeout=0", fixed), ("running=1", running),
                                       ("settimeout_errno=%d" % settimeout_errno, settimeout_errno),
                                       ("keepaliveping=0", not keepaliveping)) if wanted]
    return Driver(module="rangedog", identity="Range test watchdog", timeout_parameter="timeout",
                  default_timeout=maximum, timeout_range=(1, 0 if extended else maximum), qemu=(),
                  resets_hard_lockup=False,
                  parameters=" ".join(["max_timeout=%d timeout=%d" % (maximum, maximum)] + extra))


DRIVERS = {
    "softdog": Driver(module="softdog", identity="Software Watchdog", timeout_parameter="soft_margin",
                      default_timeout=60, timeout_range=(1, 65535), qemu=(), resets_hard_lockup=False, parameters=None),
    "i6300esb": Driver(module="i6300esb", identity="i6300ESB timer", timeout_parameter="heartbeat",
                       default_timeout=30, timeout_range=(1, 2046), qemu=("-device", "i6300esb", "-action", "watchdog=reset"),
                       resets_hard_lockup=True, parameters=None),
    # As sunxi's (16 s) and meson8b's (8 s); and a 4 s hardware timeout that
    # the watchdog core stretches for a longer one, as bcm2835's since its fix.
    "rangedog-16": rangedog(16),
    "rangedog-8": rangedog(8),
    "rangedog-extended": rangedog(4, extended=True),
    # One that cannot set a timeout at all (no WDIOF_SETTIMEOUT), as TI K3's
    # rti_wdt and Xilinx's AXI timebase watchdog: it counts the 6 s it holds.
    "rangedog-fixed": rangedog(6, fixed=True),
    # The same, whose own ioctl handler answers the request with ENOTTY before the core's EOPNOTSUPP.
    "rangedog-enotty": rangedog(6, fixed=True, settimeout_errno=25),
    # One that takes no keep-alive request (no WDIOF_KEEPALIVEPING).
    "rangedog-no-keepalive": rangedog(16, keepaliveping=False),
    # One that runs from power-on, as a SoC's whose firmware started it: the
    # core, told so, feeds it until a process opens it or watchdog.open_timeout= passes.
    "rangedog-running": rangedog(8, running=True),
    # softdog started at its load (soft_active_on_boot=1): its timer runs, but
    # the core is not told (no WDOG_HW_RUNNING), and so does not feed it.
    "softdog-active": Driver(module="softdog", identity="Software Watchdog", timeout_parameter="soft_margin",
                             default_timeout=8, timeout_range=(1, 65535), qemu=(), resets_hard_lockup=False,
                             parameters="soft_active_on_boot=1 soft_margin=8"),
}
# The kernels' own drivers, which every scenario runs on; the test's own, on the supervisor's.
KERNEL_DRIVERS = ("softdog", "i6300esb")
# Those that cannot set a timeout, and those that run from power-on: each has a scenario of its own.
CANNOT_SET_TIMEOUT = ("rangedog-fixed", "rangedog-enotty")
NO_KEEPALIVE = ("rangedog-no-keepalive",)
RUNNING_FROM_POWER_ON = ("rangedog-running", "softdog-active")


def refused_timeout(driver):
    """The least timeout above the driver's range: the watchdog core's own limit where it declares no maximum."""
    return driver.timeout_range[1] + 1 if driver.timeout_range[1] else 4294968
