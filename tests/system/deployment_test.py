#!/usr/bin/env python3
"""The arm64 package as users deploy it: installed with dpkg on a Debian 12
system booted with systemd as PID 1, in the emulated machine, with the
6300ESB hardware watchdog as /dev/watchdog0.

Checks, under the real systemd: the service started with `systemctl enable
--now`, the watchdog armed with the unit's timeout, the heartbeat log growing,
the alive lines in the journal; the monitor's lines in its journal; the
shipped logrotate rule against the running service; a timeout the driver
refuses stopped by the unit before the device is opened; a start without a
watchdog node failing after a bounded wait; systemd's own runtime watchdog
holding the device; a CPU, memory and disk stress for three timeouts; an
upgrade in place; a purge while the service runs. Then the machine reboots,
as a board does: after `systemctl reboot`, with the 6300ESB's module loaded
late by udev, the enabled supervisor is running and feeding with nobody
starting it; a restart and a drop-in's new timeout and interval; the reset one
timeout after `systemctl stop`; the supervisor back after that reset; and the
reset one timeout after `systemctl kill -s KILL`. The image is built once and
cached (debian_image.py); a run boots it with a snapshot of its disk, kept
across the machine's reboots.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import board_system_test as system_test
import debian_image
import emulated_board as board

TIMEOUT = 60  # the shipped unit's
WATCHDOG = system_test.DRIVERS["i6300esb"]
HOST = "debian-board"
# The monitor prints a line every 10 s and the journal gets them in 4 KiB blocks.
JOURNAL_BLOCK_SECONDS = 500
# The test's own bound on the wait for a watchdog node that does not come.
DEVICE_WAIT_SECONDS = 15
# What the drop-in after the reboot sets.
DROPIN_TIMEOUT = 30
DROPIN_INTERVAL = 5

TEST_UNIT = """[Unit]
Description=The deployment test
After=multi-user.target

[Service]
Type=exec
ExecStart=/velnor-test/run
StandardOutput=journal+console
StandardError=journal+console
"""

# Runs as root outside any sandbox, as an administrator would.
TEST_SCRIPT = r"""#!/bin/sh
set -u
watchdog=/sys/class/watchdog/watchdog0
serial=/dev/ttyAMA0 heartbeat_log=/var/lib/velnor/watchdog.log log_wait_tries=400
""" + board.BOOT_SHELL_HELPERS + r"""invocation() { systemctl show -p InvocationID --value "$1"; }
journal_of() { journalctl --no-pager -o cat _SYSTEMD_INVOCATION_ID="$(invocation "$1")"; }
# The supervisor's state: active and enabled, the watchdog's state and timeout.
supervisor_state() {
    systemctl is-active velnor_ini.service; systemctl is-enabled velnor_ini.service
    cat $watchdog/state $watchdog/timeout
}
# After a boot with the supervisor enabled: nothing failed, and when the board was protected.
after_boot() {
    supervisor_state > $out/$1.running 2>&1
    systemctl --failed --no-legend --plain > $out/$1.failed 2>&1
    journalctl -b --no-pager -o cat -u velnor_ini.service > $out/$1.journal
    # Seconds after the kernel's start, from the monotonic clock.
    { systemctl show -p ActiveEnterTimestampMonotonic --value dev-watchdog0.device
      systemctl show -p ExecMainStartTimestampMonotonic --value velnor_ini.service; } > $out/$1.times
    # The first keep-alive of this boot: its line's time stamp against the boot's wall-clock start.
    wait_for_log_lines $(($(cat $state/lines-before-boot) + 1))
    sed -n "$(($(cat $state/lines-before-boot) + 1))p" $heartbeat_log > $out/$1.first-line
    echo $(($(date +%s) - $(cut -d. -f1 /proc/uptime))) > $out/$1.kernel-start
}
# The stop or kill that ends a boot: right after a keep-alive, so that the reset is due one timeout later.
end_feeding() {
    log_lines > $state/lines-before-boot
    wait_for_log_lines $(($(cat $state/lines-before-boot) + 1))
    log_lines > $state/lines-before-boot
    mark $1
    shift
    systemctl "$@" velnor_ini.service
    sleep 600
}

# Held open for the whole run: the console's settings last only while it is open.
exec 4<>/dev/hvc1
stty -F /dev/hvc1 raw -echo
# The disk's snapshot lasts across the machine's resets: it counts the boots.
state=/var/lib/velnor-test
mkdir -p $state
boot=$(($(cat $state/boots 2>/dev/null || echo 0) + 1))
echo $boot > $state/boots
sync
out=/velnor-test/out$boot
mkdir -p $out
systemctl is-system-running --wait > $out/system-state$boot 2>&1
mark booted-$boot

if [ $boot -eq 2 ]; then
    # After `systemctl reboot`, with the supervisor enabled: nobody starts it.
    after_boot reboot
    cp $heartbeat_log $out/reboot.log
    cp $state/log-before-reboot $out/
    pid=$(systemctl show -p MainPID --value velnor_ini.service)
    systemctl restart velnor_ini.service
    echo $? > $out/restart.status
    sleep 12
    { supervisor_state; echo $pid; systemctl show -p MainPID --value velnor_ini.service; } > $out/restart.state 2>&1
    # A drop-in of its own timeout and interval, then a restart.
    mkdir -p /etc/systemd/system/velnor_ini.service.d
    printf '[Service]\nEnvironment=VELNOR_TIMEOUT=%d VELNOR_INTERVAL=%d\n' $DROPIN_TIMEOUT $DROPIN_INTERVAL \
        > /etc/systemd/system/velnor_ini.service.d/timeout.conf
    systemctl daemon-reload
    systemctl restart velnor_ini.service
    echo $? > $out/dropin.status
    before=$(log_lines)
    sleep 21
    { supervisor_state; echo "$before $(log_lines)"; } > $out/dropin.state 2>&1
    tail -n 4 $heartbeat_log > $out/dropin.lines
    send_results $out $(ls $out)
    end_feeding stopped-after-reboot stop
fi
if [ $boot -eq 3 ]; then
    # After the watchdog's reset, with the drop-in's timeout.
    after_boot reset
    send_results $out $(ls $out)
    end_feeding killed kill -s KILL
fi

cat $watchdog/identity > $out/identity

# Installed as a user would; the package starts nothing.
dpkg -i /velnor-test/velnor.deb > $out/install.log 2>&1
echo $? > $out/install.status
{ systemctl is-enabled velnor_ini.service; systemctl is-active velnor_ini.service; cat $watchdog/state; } \
    > $out/after-install 2>&1
systemctl is-active dev-watchdog0.device > $out/device-after-install 2>&1
for unit in velnor_ini.service velnor.service; do
    systemd-analyze security $unit > $out/security-$unit 2>&1
done

# A timeout the driver refuses: the unit fails before the device is opened.
mkdir -p /etc/systemd/system/velnor_ini.service.d
printf '[Service]\nEnvironment=VELNOR_TIMEOUT=5000\n' > /etc/systemd/system/velnor_ini.service.d/timeout.conf
systemctl daemon-reload
systemctl start velnor_ini.service 2> $out/refused.start
echo $? > $out/refused.status
{ systemctl is-failed velnor_ini.service; cat $watchdog/state; } > $out/refused.state 2>&1
journal_of velnor_ini.service > $out/refused.journal
rm -r /etc/systemd/system/velnor_ini.service.d
systemctl daemon-reload
systemctl reset-failed velnor_ini.service

# No watchdog at all: the start waits for the node, for a bounded time, and arms nothing.
rmmod i6300esb
mkdir -p /etc/systemd/system/dev-watchdog0.device.d
printf '[Unit]\nJobRunningTimeoutSec=%d\n' $DEVICE_WAIT > /etc/systemd/system/dev-watchdog0.device.d/wait.conf
systemctl daemon-reload
asked=$(date +%s)
systemctl start velnor_ini.service 2> $out/nodevice.start
echo "$? $(($(date +%s) - asked))" > $out/nodevice.status
{ systemctl is-active velnor_ini.service; ls /dev/watchdog0; } > $out/nodevice.state 2>&1
journalctl -b --no-pager -o cat -u dev-watchdog0.device -u velnor_ini.service > $out/nodevice.journal
rm -r /etc/systemd/system/dev-watchdog0.device.d
systemctl daemon-reload
systemctl reset-failed velnor_ini.service
# The driver loads again, as udev loads it at a boot; the unit's device comes with it.
modprobe i6300esb
udevadm settle
{ systemctl is-active dev-watchdog0.device; cat $watchdog/state; } > $out/nodevice.back 2>&1

# systemd's own runtime watchdog holds the device.
mkdir -p /etc/systemd/system.conf.d
printf '[Manager]\nRuntimeWatchdogSec=30\n' > /etc/systemd/system.conf.d/runtime-watchdog.conf
systemctl daemon-reexec
sleep 2
cat $watchdog/state > $out/held.watchdog
systemctl start velnor_ini.service
sleep 3
systemctl is-failed velnor_ini.service > $out/held.state 2>&1
journal_of velnor_ini.service > $out/held.journal
rm /etc/systemd/system.conf.d/runtime-watchdog.conf
systemctl daemon-reexec
sleep 2
cat $watchdog/state $watchdog/status > $out/released.watchdog
systemctl reset-failed velnor_ini.service

# The monitor, whose first block of lines reaches the journal minutes later.
systemctl start velnor.service
mark monitor-started
started=$(date +%s)
sleep 1
{ systemctl is-active velnor.service; cat $watchdog/state; } > $out/monitor-running 2>&1

systemctl enable --now velnor_ini.service > $out/enable.log 2>&1
echo $? > $out/enable.status
wait_for_log_lines 2
supervisor=$(systemctl show -p MainPID --value velnor_ini.service)
{ systemctl is-active velnor_ini.service; systemctl is-enabled velnor_ini.service; cat $watchdog/state \
    $watchdog/timeout; } > $out/running 2>&1
{ chrt -p $supervisor; cat /proc/$supervisor/oom_score_adj; } > $out/scheduling 2>&1
before=$(log_lines)
sleep 21
echo "$before $(log_lines)" > $out/log-growth

# The shipped rotation rule, forced, beside the running supervisor.
logrotate -f /etc/logrotate.d/velnor > $out/logrotate.log 2>&1
echo $? > $out/logrotate.status
ls /var/lib/velnor > $out/rotated.list
cp /var/lib/velnor/watchdog.log.1 $out/rotated 2>/dev/null
wait_for_log_lines 1
cp /var/lib/velnor/watchdog.log $out/live-after-rotation

# Stress beside the service for three timeouts.
before=$(log_lines)
mark stress-start
stress-ng --cpu 0 --vm 1 --vm-bytes 60% --hdd 1 --hdd-bytes 64M --timeout 180s --metrics-brief \
    > $out/stress.log 2>&1
mark stress-end
echo "$before $(log_lines)" > $out/stress-log-growth

# Upgrade in place: the same package again, then a higher version.
dpkg -i /velnor-test/velnor.deb > $out/reinstall.log 2>&1
echo $? > $out/reinstall.status
dpkg -i /velnor-test/velnor-upgrade.deb > $out/upgrade.log 2>&1
echo $? > $out/upgrade.status
dpkg-query -W -f='${Version}\n' velnor > $out/upgraded.version
before=$(log_lines)
sleep 21
{ systemctl is-active velnor_ini.service; systemctl show -p MainPID --value velnor_ini.service;
  echo "$before $(log_lines)"; } > $out/after-upgrade 2>&1
echo $supervisor > $out/supervisor.pid

# Purge while it runs: no file of it stays, and the board keeps running.
dpkg -L velnor > $out/package.files
dpkg --purge velnor > $out/purge.log 2>&1
echo $? > $out/purge.status
# Directories are shared (some, like /lib, are links to them).
for file in $(cat $out/package.files); do
    if [ ! -d "$file" ] && { [ -e "$file" ] || [ -L "$file" ]; }; then echo "$file"; fi
done > $out/left-behind
{ ls /etc/systemd/system/multi-user.target.wants; ls -d /var/lib/velnor; } > $out/purge-cleanup 2>&1
# Still up a timeout later: the supervisor kept feeding from its deleted binary.
sleep 70
systemctl is-active velnor_ini.service > $out/after-purge 2>&1

# The journals, once a block has had time to come.
block=$JOURNAL_BLOCK_SECONDS
waited=$(($(date +%s) - started))
[ $waited -ge $block ] || sleep $((block - waited))
journalctl --no-pager -o cat -u velnor_ini.service > $out/journal-velnor_ini
journalctl --no-pager -o cat -u velnor.service > $out/journal-velnor
send_results $out $(ls $out)

# Installed again and enabled, its heartbeat log begun afresh (the purge took
# it), then the reboot: the supervisor must be back, fed, with nobody starting it.
dpkg -i /velnor-test/velnor.deb > $state/reinstall.log 2>&1
systemctl enable velnor_ini.service > $state/enable.log 2>&1
systemctl restart velnor_ini.service
wait_for_log_lines 2
log_lines > $state/lines-before-boot
cp $heartbeat_log $state/log-before-reboot
mark rebooting
systemctl reboot
sleep 600
"""


def prepare_payload(directory, package, upgrade):
    os.makedirs(os.path.join(directory, "velnor-test"))
    shutil.copy(package, os.path.join(directory, "velnor-test", "velnor.deb"))
    shutil.copy(upgrade, os.path.join(directory, "velnor-test", "velnor-upgrade.deb"))
    script = os.path.join(directory, "velnor-test", "run")
    with open(script, "w") as item:
        text = TEST_SCRIPT
        for name, value in (("JOURNAL_BLOCK_SECONDS", JOURNAL_BLOCK_SECONDS), ("DEVICE_WAIT", DEVICE_WAIT_SECONDS),
                            ("DROPIN_TIMEOUT", DROPIN_TIMEOUT), ("DROPIN_INTERVAL", DROPIN_INTERVAL)):
            text = text.replace("$" + name, str(value))
        item.write(text)
    os.chmod(script, 0o755)
    units = os.path.join(directory, "etc", "systemd", "system")
    os.makedirs(os.path.join(units, "multi-user.target.wants"))
    with open(os.path.join(units, "velnor-test.service"), "w") as item:
        item.write(TEST_UNIT)
    os.symlink("../velnor-test.service", os.path.join(units, "multi-user.target.wants", "velnor-test.service"))
    # The serial console carries the marks; no login prompt on it.
    os.symlink("/dev/null", os.path.join(units, "serial-getty@ttyAMA0.service"))


def upgraded_package(package, work):
    """The same package at a higher version, as a rebuilt release would be."""
    tree = os.path.join(work, "upgrade-tree")
    shutil.rmtree(tree, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-R", package, tree], check=True)
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control) as item:
        text = item.read()
    version = re.search(r"^Version: (\S+)$", text, re.M).group(1)
    with open(control, "w") as item:
        item.write(text.replace("Version: " + version, "Version: %s+upgrade1" % version))
    out = os.path.join(work, "velnor-upgrade.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, out], check=True, stdout=subprocess.DEVNULL)
    return out, version


def check(boot, checks, version):
    r = boot.results
    text = lambda name: system_test.text(r, name)
    checks.check("the system booted and the test ran", "journal-velnor" in r, "console log: " + boot.directory)
    for number in (1, 2, 3):
        state = text("system-state%d" % number)
        checks.check("boot %d: systemd reached its target" % number, state.strip() in ("running", "degraded"),
                     state)
    checks.equal("the watchdog is the 6300ESB", text("identity").strip(), WATCHDOG.identity)
    checks.equal("dpkg -i installs the package", text("install.status").strip(), "0")
    checks.equal("the package enables and starts nothing", text("after-install").split(),
                 ["disabled", "inactive", "inactive"])
    checks.equal("the watchdog node that was there before the install is a device unit at once",
                 text("device-after-install").strip(), "active")
    for unit, limit in (("velnor_ini.service", 2.0), ("velnor.service", 1.5)):
        found = re.search(r"Overall exposure level for %s: ([0-9.]+)" % re.escape(unit), text("security-" + unit))
        exposure = float(found.group(1)) if found else None
        checks.check("%s is sandboxed: exposure %s, at most %.1f" % (unit, exposure, limit),
                     exposure is not None and exposure <= limit, text("security-" + unit)[-300:])

    checks.check("a timeout the driver refuses fails the unit", text("refused.state").split() == ["failed", "inactive"],
                 text("refused.state") + text("refused.start"))
    checks.check("... with one clear line in its journal, and the device never opened",
                 "velnor_ini: watchdog timeout '5000' (5000 s) is outside what the driver of /dev/watchdog0 takes "
                 "(%d to %d s); not starting, the watchdog is not armed" % WATCHDOG.timeout_range
                 in text("refused.journal")
                 and "Open watchdog device" not in text("refused.journal"), text("refused.journal"))
    checks.equal("systemd's runtime watchdog holds the device", text("held.watchdog").strip(), "active")
    checks.equal("... and the supervisor unit fails", text("held.state").strip(), "failed")
    checks.check("... with \"Open watchdog device failed!\" in its journal",
                 "Open watchdog device failed!" in text("held.journal"), text("held.journal"))
    released = text("released.watchdog").split()
    checks.check("systemd stops the watchdog when its runtime watchdog is turned off, and leaves a magic "
                 "character with it", len(released) == 2 and released[0] == "inactive"
                 and int(released[1], 16) & 0x100 != 0, repr(released))
    checks.check("... which the supervisor unit forgets before it opens the device",
                 "velnor_ini: forgot a magic close character left with the idle /dev/watchdog0"
                 in text("journal-velnor_ini"), text("journal-velnor_ini")[:600])

    checks.equal("systemctl start velnor.service: running, the watchdog left idle", text("monitor-running").split(),
                 ["active", "inactive"])
    checks.equal("systemctl enable --now velnor_ini.service", text("enable.status").strip(), "0")
    checks.equal("the supervisor runs, enabled, with the watchdog armed at the unit's timeout",
                 text("running").split(), ["active", "enabled", "active", str(TIMEOUT)])
    checks.check("it feeds at the lowest real-time priority, never the OOM killer's choice",
                 "SCHED_FIFO" in text("scheduling") and "priority: 1" in text("scheduling")
                 and text("scheduling").split()[-1] == "-1000", text("scheduling"))
    before, after = (int(value) for value in text("log-growth").split())
    checks.check("the heartbeat log grows, a line per interval (%d to %d in 21 s)" % (before, after),
                 after - before in (2, 3))

    checks.equal("logrotate runs the shipped rule", text("logrotate.status").strip(), "0")
    stamp = r"alivei\(%s\): \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \n" % HOST
    rotated = text("rotated")
    checks.check("the rotated log holds only whole lines", bool(rotated) and re.fullmatch("(%s)+" % stamp, rotated),
                 repr(rotated[-200:]))
    live = text("live-after-rotation")
    checks.check("the next line is at the start of the live log", re.match(stamp, live) is not None, repr(live[:120]))

    before, after = (int(value) for value in text("stress-log-growth").split())
    stressed = boot.marks.get("stress-end", 0) - boot.marks.get("stress-start", 0)
    checks.check("a stress of %.0f s beside the service: no reset, a line every interval (%d)" % (stressed, after - before),
                 stressed >= 170 and after - before >= 16, text("stress.log")[-400:])

    checks.equal("reinstalling over itself", text("reinstall.status").strip(), "0")
    checks.equal("upgrading to a higher version", (text("upgrade.status").strip(), text("upgraded.version").strip()),
                 ("0", version + "+upgrade1"))
    upgrade = text("after-upgrade").split()
    checks.check("the supervisor runs on through both, the same process, feeding",
                 len(upgrade) == 4 and upgrade[0] == "active" and upgrade[1] == text("supervisor.pid").strip()
                 and int(upgrade[3]) - int(upgrade[2]) >= 2, repr(upgrade))

    checks.equal("dpkg --purge", text("purge.status").strip(), "0")
    checks.equal("no file of the package is left", text("left-behind"), "")
    remaining = text("purge-cleanup").splitlines()
    checks.check("the purge removes the enablement links and the heartbeat log directory",
                 not {"velnor_ini.service", "velnor.service", "/var/lib/velnor"} & set(remaining)
                 and "No such file" in text("purge-cleanup"), text("purge-cleanup"))
    checks.equal("the board keeps running a timeout after the purge, the supervisor feeding",
                 text("after-purge").strip(), "active")

    def alive_lines(journal, label):
        start = re.compile(r"alive\(%s\): \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  %s" % (HOST, label))
        return [line for line in text(journal).splitlines() if start.match(line)]

    journal = alive_lines("journal-velnor_ini", "Temperaturas:")
    checks.check("the supervisor's alive lines reach the journal (%d lines)" % len(journal), len(journal) >= 20,
                 text("journal-velnor_ini")[:300])
    monitor = alive_lines("journal-velnor", "Temp:")
    checks.check("the monitor's alive lines reach its journal (%d lines)" % len(monitor), len(monitor) >= 20,
                 text("journal-velnor")[:300])

    check_reboots(boot, checks)


def heartbeat_times(lines):
    """The time stamps of heartbeat-log lines, in seconds."""
    return [time.mktime(time.strptime(found, "%Y-%m-%d %H:%M:%S"))
            for found in re.findall(r"^alivei\(%s\): (\S+ \S+) $" % HOST, lines, re.M)]


def check_reboots(boot, checks):
    r = boot.results
    text = lambda name: system_test.text(r, name)
    status, waited = (text("nodevice.status").split() + ["", ""])[:2]
    checks.check("with no watchdog node, systemctl start fails after the device's wait (%s s of %d)"
                 % (waited, DEVICE_WAIT_SECONDS),
                 status not in ("", "0") and waited.isdigit() and DEVICE_WAIT_SECONDS <= int(waited)
                 <= DEVICE_WAIT_SECONDS + 30, text("nodevice.status") + text("nodevice.start"))
    journal = text("nodevice.journal")
    checks.check("... with the device's time-out in the journal, the supervisor and its checks never run",
                 "Timed out waiting for device dev-watchdog0.device" in journal and "velnor_ini:" not in journal
                 and "Open watchdog device" not in journal, journal[-600:])
    checks.check("... and nothing armed", text("nodevice.state").split()[0] == "inactive"
                 and "No such file" in text("nodevice.state"), text("nodevice.state"))
    checks.equal("the driver loaded again: its device unit is active, the watchdog idle",
                 text("nodevice.back").split(), ["active", "inactive"])

    for name, stage, timeout in (("systemctl reboot", "reboot", TIMEOUT),
                                 ("the watchdog's reset", "reset", DROPIN_TIMEOUT)):
        checks.equal("after %s the supervisor runs, enabled, nobody starting it, the watchdog armed at %d s"
                     % (name, timeout), text(stage + ".running").split(),
                     ["active", "enabled", "active", str(timeout)])
        checks.equal("... no unit failed", text(stage + ".failed"), "")
        checks.check("... and the supervisor's start in this boot's journal shows no failure",
                     "Open watchdog device failed" not in text(stage + ".journal")
                     and "Failed" not in text(stage + ".journal"), text(stage + ".journal")[-600:])
        times = text(stage + ".times").split()
        first = heartbeat_times(text(stage + ".first-line"))
        kernel = text(stage + ".kernel-start").strip()
        measured = len(times) == 2 and all(value.isdigit() for value in times) and first and kernel.isdigit()
        shown = ("device at %.1f s, supervisor started (armed) at %.1f s, first keep-alive at about %.0f s"
                 % (int(times[0]) / 1e6, int(times[1]) / 1e6, first[0] - int(kernel)) if measured else "not measured")
        checks.check("... from the kernel's start: %s" % shown,
                     measured and 0 < int(times[0]) <= int(times[1]), text(stage + ".times"))

    kept, after = text("log-before-reboot"), text("reboot.log")
    checks.check("the heartbeat log kept the first boot's %d lines and grows" % kept.count("\n"),
                 bool(kept) and after.startswith(kept) and len(after) > len(kept), repr(after[-200:]))
    restarted = text("restart.state").split()
    checks.check("systemctl restart: the supervisor runs again, a new process, no reset",
                 text("restart.status").strip() == "0" and restarted[:4] == ["active", "enabled", "active",
                                                                          str(TIMEOUT)]
                 and len(restarted) == 6 and restarted[4] != restarted[5], repr(restarted))
    dropin = text("dropin.state").split()
    checks.check("a drop-in of %d s and %d s, then a restart: the timeout in sysfs, a line per interval"
                 % (DROPIN_TIMEOUT, DROPIN_INTERVAL),
                 text("dropin.status").strip() == "0" and dropin[:4] == ["active", "enabled", "active",
                                                                        str(DROPIN_TIMEOUT)]
                 and len(dropin) == 6 and int(dropin[5]) - int(dropin[4]) in (4, 5), repr(dropin))
    stamps = heartbeat_times(text("dropin.lines"))
    gaps = [later - earlier for earlier, later in zip(stamps, stamps[1:])]
    checks.check("... the log's lines %s s apart" % gaps,
                 len(gaps) == 3 and all(abs(gap - DROPIN_INTERVAL) <= 1 for gap in gaps), text("dropin.lines"))
    checks.reset_after("systemctl stop velnor_ini.service: reset one timeout after the last keep-alive",
                       boot.seconds_since("stopped-after-reboot"), DROPIN_TIMEOUT, early=0.5)
    checks.reset_after("systemctl kill -s KILL velnor_ini.service: reset one timeout after the last keep-alive",
                       boot.seconds_since("killed"), DROPIN_TIMEOUT, early=0.5)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--packages", required=True, help="directory of the Debian packages")
    parser.add_argument("--work", required=True, help="a directory for packages, logs and the run's files")
    arguments = parser.parse_args()

    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)
    packages = glob.glob(os.path.join(arguments.packages, "velnor_*_arm64.deb"))
    if len(packages) != 1:
        print("expected one arm64 package in %s, found %s" % (arguments.packages, packages))
        return 1
    tree = board.fetch_packages(work)
    kernel = board.find_kernel(tree)
    image = debian_image.ensure_image(tree, kernel, work)
    upgrade, version = upgraded_package(packages[0], work)

    payload = tempfile.mkdtemp(dir=work)
    prepare_payload(payload, packages[0], upgrade)
    loader = os.path.join(work, "loader.cpio")
    debian_image.build_loader(loader, tree, payload)
    shutil.rmtree(payload)
    # The first boot ends with `systemctl reboot`, the second with the watchdog's
    # reset after a stop, the third with its reset after a kill.
    boot = board.Boot(work, "deployment", kernel, loader, smp=2, memory=1024, kernel_arguments="velnor.stage=boot",
                      limit=1500, reboots=2,
                      qemu_extra=["-drive", "file=%s,format=raw,if=none,id=disk,snapshot=on" % image,
                                  "-device", "virtio-blk-device,drive=disk"] + list(WATCHDOG.qemu)).run()
    print("# boot deployment: %.1f s, console log in %s" % (boot.ended, boot.directory))
    checks = system_test.Checks()
    check(boot, checks, version)
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
