"""The board-kernel walk's check on the host: what its boards' boots must have sent back."""

import re

from unit_lines import line
from walk_checks import EXPOSURE_LIMITS, TIMEOUT, check_exposure


def check(boot, checks, run):
    hierarchy = run.board.hierarchy
    checks.check("the kernel has no watchdog sysfs: the class directory holds no attribute",
                 "timeout" not in boot.text("kernel.class").split() and "state" not in boot.text("kernel.class").split()
                 and "dev" in boot.text("kernel.class").split(), boot.text("kernel.class"))
    checks.check("... no user namespaces", "user" not in boot.text("kernel.userns").split()[:-1]
                 and boot.text("kernel.userns").split()[-1] != "0", boot.text("kernel.userns"))
    configuration = boot.text("kernel.config")
    checks.check("... and its configuration hidden: nothing in /proc/config.gz, no /boot/config-*",
                 not re.search(r"(?m)^[1-9][0-9]*$", configuration) and "No such file" in configuration,
                 configuration)
    unified = "cgroup2 on /sys/fs/cgroup " in boot.text("kernel.cgroups")
    checks.check("... and the %s cgroup hierarchy" % hierarchy, unified == (hierarchy == "unified"),
                 boot.text("kernel.cgroups"))
    # With RT group scheduling, a real-time task costs the board its CPU
    # control on the unified hierarchy, and nothing on cgroup-v1.
    running = boot.text("kernel.running").split("\n")
    priority = "SCHED_OTHER" if unified else "SCHED_FIFO"
    checks.check("systemctl enable --now: the supervisor runs and holds the device, at %s priority"
                 % ("normal" if unified else "real-time"),
                 boot.text("kernel.enable.status").strip() == "0" and running[:2] == ["active", "holds"]
                 and priority in boot.text("kernel.running") and (unified or "priority: 1" in boot.text("kernel.running")),
                 boot.text("kernel.running"))
    checks.check("... the kick tool cannot open the device it holds",
                 "Open watchdog device failed!" in boot.text("kernel.kick"), boot.text("kernel.kick"))
    journal = boot.text("kernel.journal")
    # The timeout is checked all the same: wdctl asks the driver, which takes it.
    checks.check("... the unit's check asked the driver, which takes the package's %d s: nothing to say" % TIMEOUT,
                 "velnor_ini: /sys/class/watchdog/watchdog0 shows no timeout range" not in journal
                 and "refuses" not in journal and "Initial Watchdog timeout value: %d" % TIMEOUT in journal,
                 journal[-800:])
    declined = line("realtime_not_asked", "with this kernel's RT group scheduling")
    checks.equal("... saying %s that real-time priority was not asked for" % ("once" if unified else "nothing"),
                 journal.count(declined), 1 if unified else 0)
    weight = boot.text("kernel.weight").split("\n")
    checks.check("... and a service's CPU weight beside it holds (%s)" % " ".join(weight).strip(),
                 ("cpu" in weight[0].split() and weight[1:2] == ["50"]) if unified else weight[:1] == ["512"],
                 boot.text("kernel.weight"))
    checks.check("VELNOR_REALTIME=yes: real-time priority all the same",
                 "SCHED_FIFO" in boot.text("kernel.realtime") and "priority: 1" in boot.text("kernel.realtime"),
                 boot.text("kernel.realtime"))
    control = boot.text("cpu-control.running").split("\n")
    lines = control[4].split() if len(control) > 4 else []
    checks.check("with CPU control in its cgroup (CPUWeight=): the supervisor runs, holds the device and feeds, at "
                 "normal priority",
                 boot.text("cpu-control.status").strip() == "0" and control[:2] == ["active", "holds"]
                 and "SCHED_OTHER" in boot.text("cpu-control.running") and len(lines) == 2
                 and int(lines[1]) - int(lines[0]) >= 2, boot.text("cpu-control.running"))
    refused = line("realtime_refused", "Operation not permitted")
    checks.check("... saying once that real-time priority was %s" % ("not asked for" if unified else "refused"),
                 boot.text("cpu-control.journal").count(declined if unified else refused) == 1,
                 boot.text("cpu-control.journal")[-600:])
    checks.equal("after a reboot the supervisor runs, enabled, nobody starting it, holding the device",
                 boot.text("kernel-reboot.running").split(), ["active", "enabled", "holds"])
    checks.equal("... no unit failed", boot.text("kernel-reboot.failed"), "")
    exposure = check_exposure(boot.results, checks, [(unit, limit) for unit, limit in EXPOSURE_LIMITS
                                                     if unit != "velnor_ini-watchdog-check.service"])
    print("# exposure on the board kernel, %s hierarchy: %s" % (hierarchy, ", ".join(
        "%s %s" % (unit, value) for unit, value in exposure.items())))
