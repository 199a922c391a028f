"""The supervisor scenario: its boots' row, and its check on the host of what each boot sent back."""

import re

from checks import text
from drivers import CANNOT_SET_TIMEOUT, DRIVERS, NO_KEEPALIVE, RUNNING_FROM_POWER_ON, refused_timeout
from scenario_checks import NOMINAL_SENSORS, capability_report, package_defaults, scenario
from unit_lines import ASKED_AND_LEFT_RUNNING, inactive_after, refused

SCENARIO = scenario(timeout=7, drivers=tuple(name for name in DRIVERS
                                             if name not in CANNOT_SET_TIMEOUT + NO_KEEPALIVE + RUNNING_FROM_POWER_ON))


def check(boot, checks, run):
    r = boot.results
    low, high = run.driver.timeout_range
    checks.check("supervisor boot: results came back", "log" in r, "console log: " + boot.directory)
    if run.kernel.watchdog_sysfs:
        checks.equal("the device is the driver's", text(r, "identity").strip(), run.driver.identity)
    else:
        checks.equal("no watchdog sysfs: no identity there", text(r, "identity"), "")
    checks.equal("the driver's timeout range in sysfs" if run.kernel.sysfs_range else "no timeout range in sysfs",
                 (text(r, "min_timeout").strip(), text(r, "max_timeout").strip()),
                 (str(low), str(high)) if run.kernel.sysfs_range else ("", ""))
    default = run.driver.default_timeout
    class_directory = "/sys/class/watchdog/watchdog0"
    if not run.kernel.watchdog_sysfs:
        # The kernel shows nothing: the step asks the driver, which takes both.
        for timeout in (7, default):
            checks.equal("without watchdog sysfs the unit's arming step asks the driver for %d s, which takes it"
                         % timeout, (text(r, "check.%d.status" % timeout).strip(), text(r, "check.%d.err" % timeout)),
                         ("0", ASKED_AND_LEFT_RUNNING + "\n"))
    else:
        checks.equal("the unit's arming step takes the driver's present timeout, %d s" % default,
                     (text(r, "check.%d.status" % default).strip(), text(r, "check.%d.err" % default)), ("0", ""))
        if run.kernel.sysfs_range:
            checks.equal("the unit's arming step takes 7 s, inside the range", (text(r, "check.7.status").strip(),
                                                                              text(r, "check.7.err")), ("0", ""))
        else:
            refusal = refused("%s publishes no timeout range; only the driver's present timeout, %d s, is known to "
                              "work, not 7 s (set VELNOR_TIMEOUT=%d, or the driver's timeout with its module parameter)"
                              % (class_directory, default, default), inactive_after()) + "\n"
            checks.equal("without a range in sysfs the unit's arming step refuses 7 s",
                         (text(r, "check.7.status").strip(), text(r, "check.7.err")), ("1", refusal))
    fitted, said = package_defaults(run)
    checks.equal("the unit's check fits the package's defaults to the driver: %d s and %d s" % fitted,
                 (text(r, "check.default.status").strip(), text(r, "check.default.err")), ("0", said))
    for result, shown in (("zero", "0 (from abc)"), ("above", "%d, one above the range" % refused_timeout(run.driver))):
        checks.equal("timeout %s refused: status" % shown, text(r, result + ".status").strip(), "255")
        checks.equal("timeout %s refused: message" % shown, text(r, result + ".err"),
                     "Set watchdog timeout value failed!\r\n")
        checks.equal("timeout %s refused: nothing on standard output" % shown, text(r, result + ".out"), "")
    if run.kernel.watchdog_sysfs:
        checks.equal("the driver's timeout is the one asked for", text(r, "timeout").strip(), str(run.timeout))

    output = boot.output.decode(errors="replace")
    arming = "Initial Watchdog timeout value: %d\r\n" % run.timeout + capability_report(run.options)
    checks.equal("arming report: the driver's timeout and its options word 0x%04x" % run.options,
                 output[:len(arming)], arming)
    lines = [line + "\r\n" for line in output[len(arming):].split("\r\n")[:-1]]
    pattern = re.compile(r"alive\(qemu-board\): (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  " + re.escape(NOMINAL_SENSORS) + "$")
    stamps = [pattern.match(line) for line in lines]
    checks.check("alive lines carry the fixture's values", len(lines) >= 4 and all(stamps), repr(lines[:6]))
    log = text(r, "log").split("\n")[:-1]
    expected_log = ["alivei(qemu-board): %s " % match.group(1) for match in stamps[:len(log)] if match]
    checks.check("the heartbeat log has one line per alive line, same stamps",
                 len(log) >= 4 and log == expected_log, "log %r, alive stamps %r" % (log, expected_log))
    checks.equal("the kick tool cannot open a held device: status", text(r, "kick.status").strip(), "255")
    checks.equal("the kick tool cannot open a held device: message", text(r, "kick.err"),
                 "Open watchdog device failed!\r\n")
    checks.equal("the supervisor wrote nothing to standard error", text(r, "supervisor.err"), "")
    checks.reset_after("killed supervisor: reset one timeout after its last keep-alive",
                       boot.seconds_since_last_line(b"alive("), run.timeout)
