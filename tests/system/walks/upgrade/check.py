"""The upgrade walk's check on the host: what its boards' boots must have sent back."""

import re

from walk_checks import TIMEOUT, fed_state


def check(boot, checks, run):
    checks.equal("the package of the earlier layout (0.1.0, units under /lib) installs",
                 (boot.text("earlier.status").strip(), boot.text("earlier.version").strip()), ("0", "0.1.0"))
    earlier = boot.text("earlier.running").split()
    checks.check("... enabled the earlier way (wanted by multi-user.target), running, the watchdog armed",
                 earlier[:4] == fed_state(TIMEOUT) and "velnor_ini.service" in earlier[5:], repr(earlier))
    checks.equal("upgraded in place to this layout (units and rule under /usr/lib)",
                 boot.text("layout-upgrade.status").strip(), "0")
    checks.equal("... every unit and the udev rule are there, the package's own",
                 boot.text("layout-upgrade.files").split(),
                 ["/usr/lib/systemd/system/velnor_ini.service", "/usr/lib/systemd/system/velnor_ini-watchdog-check.service",
                  "/usr/lib/systemd/system/velnor.service", "/usr/lib/udev/rules.d/60-velnor.rules"])
    links = boot.text("layout-upgrade.links")
    checks.check("... the enablement is kept, carried over to the watchdog's device unit",
                 re.search(r"dev-watchdog0\.device\.wants:\n(.*\n)*?velnor_ini\.service\n", links)
                 and not re.search(r"(?m)^velnor_ini\.service$", links.split("multi-user.target.wants:")[-1]), links)
    running = boot.text("layout-upgrade.running").split()
    checks.check("... the same supervisor feeds on, untouched",
                 running[:4] == fed_state(TIMEOUT) and len(running) == 7 and running[4] == earlier[4]
                 and int(running[6]) - int(running[5]) >= 2, repr(running) + repr(earlier))
    upgrade_events = [(when, name) for when, name, _ in boot.events_after("upgrading")
                      if when <= boot.marks.get("upgraded", 0) - boot.marks.get("upgrading", 0)]
    checks.equal("... and nothing reset the board meanwhile", upgrade_events, [])
    checks.equal("after a reboot the supervisor runs, enabled, nobody starting it, the watchdog armed",
                 boot.text("layout-upgrade-reboot.running").split(), fed_state(TIMEOUT))
    checks.equal("... no unit failed", boot.text("layout-upgrade-reboot.failed"), "")
