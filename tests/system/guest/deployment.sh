#!/bin/sh
# The deployment test inside the emulated Debian board, run by velnor-test.service
# after each boot as root, outside any sandbox, as an administrator would. The
# disk's snapshot lasts across the machine's resets, so each boot takes up where
# the one before left off; the host reads the marks and the result files.
set -u
# DEVICE_WAIT, DROPIN_TIMEOUT and DROPIN_INTERVAL, written for the run.
# shellcheck source=/dev/null
. /velnor-test/settings.sh
watchdog=/sys/class/watchdog/watchdog0
SERIAL=/dev/ttyAMA0 HEARTBEAT_LOG=/var/log/velnor/watchdog.log LOG_WAIT_TRIES=400
# shellcheck source=helpers.sh
. /velnor-test/helpers.sh
invocation() { systemctl show -p InvocationID --value "$1"; }
# The journal's cursor now, and a unit's entries after it. Entries are taken by
# unit, not by invocation: journald learns a process's invocation from its
# cgroup, too late for a step that has already exited.
cursor_now() { journalctl -n 0 -q --show-cursor | sed -n 's/^-- cursor: //p'; }
journal_since() { journalctl --no-pager -o cat --after-cursor="$1" -u "$2"; }
# journal_with TEXT COMMAND...: the journal that COMMAND prints, once it holds
# TEXT. journald stores what a service wrote a moment later, out of step with
# the service's end; ten seconds at most.
journal_with() {
    text=$1
    shift
    tries=0
    while ! "$@" | grep -qF "$text" && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
    "$@"
}
# The supervisor's state: active and enabled, the watchdog's state and timeout.
supervisor_state() {
    systemctl is-active velnor_ini.service; systemctl is-enabled velnor_ini.service
    cat $watchdog/state $watchdog/timeout
}
# After a boot with the supervisor enabled: nothing failed, and when the board was protected.
after_boot() {
    supervisor_state > "$out/$1.running" 2>&1
    systemctl --failed --no-legend --plain > "$out/$1.failed" 2>&1
    journalctl -b --no-pager -o cat -u velnor_ini.service > "$out/$1.journal"
    # Seconds after the kernel's start, from the monotonic clock.
    { systemctl show -p ActiveEnterTimestampMonotonic --value dev-watchdog0.device
      systemctl show -p ExecMainStartTimestampMonotonic --value velnor_ini.service; } > "$out/$1.times"
    # The first keep-alive of this boot: its line's time stamp against the boot's wall-clock start.
    wait_for_log_lines $(($(cat $state/lines-before-boot) + 1))
    sed -n "$(($(cat $state/lines-before-boot) + 1))p" "$HEARTBEAT_LOG" > "$out/$1.first-line"
    echo "$(($(date +%s) - $(cut -d. -f1 /proc/uptime)))" > "$out/$1.kernel-start"
}
# The stop or kill that ends the feeding: right after a keep-alive, so that the reset is due one timeout later.
end_feeding() {
    log_lines > $state/lines-before-boot
    wait_for_log_lines $(($(cat $state/lines-before-boot) + 1))
    log_lines > $state/lines-before-boot
    mark "$1"
    shift
    systemctl "$@" velnor_ini.service
}
# The alive lines of a unit's journal, with the journal's time of each entry.
journal_json() { journalctl --no-pager -o json --output-fields=MESSAGE,_SYSTEMD_UNIT,_HOSTNAME "$@"; }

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
# Which board this is: the main one, or one of its own for the shutdowns or the power-off.
role=main
case " $(cat /proc/cmdline) " in
*" velnor.test=shutdown "*) role=shutdown ;;
*" velnor.test=poweroff "*) role=poweroff ;;
esac

if [ $role = poweroff ]; then
    # A board of its own: enabled, fed, then powered off.
    dpkg -i /velnor-test/velnor.deb > $out/poweroff.install 2>&1
    systemctl enable --now velnor_ini.service > $out/poweroff.enable 2>&1
    wait_for_log_lines 2
    supervisor_state > $out/poweroff.running 2>&1
    send_directory "$out"
    mark poweroff
    systemctl poweroff
    sleep 600
fi
if [ $role = main ] && [ $boot -eq 2 ]; then
    # After `systemctl reboot`, with the supervisor enabled: nobody starts it.
    after_boot reboot
    cp $HEARTBEAT_LOG $out/reboot.log
    cp $state/log-before-reboot $out/
    pid=$(systemctl show -p MainPID --value velnor_ini.service)
    systemctl restart velnor_ini.service
    echo $? > $out/restart.status
    sleep 12
    { supervisor_state; echo "$pid"; systemctl show -p MainPID --value velnor_ini.service; } > $out/restart.state 2>&1
    # A drop-in of its own timeout and interval, then a restart.
    mkdir -p /etc/systemd/system/velnor_ini.service.d
    printf '[Service]\nEnvironment=VELNOR_TIMEOUT=%d VELNOR_INTERVAL=%d\n' "$DROPIN_TIMEOUT" "$DROPIN_INTERVAL" \
        > /etc/systemd/system/velnor_ini.service.d/timeout.conf
    systemctl daemon-reload
    systemctl restart velnor_ini.service
    echo $? > $out/dropin.status
    before=$(log_lines)
    # What the disk is given per heartbeat line: the sectors written meanwhile
    # by everything (field 7), and the bytes the supervisor sent to storage.
    supervisor=$(systemctl show -p MainPID --value velnor_ini.service)
    written=$(awk '{ print $7 }' /sys/block/vda/stat)
    sent=$(sed -n 's/^write_bytes: //p' "/proc/$supervisor/io")
    sleep 21
    { supervisor_state; echo "$before $(log_lines)"; } > $out/dropin.state 2>&1
    echo "$(($(awk '{ print $7 }' /sys/block/vda/stat) - written)) $(($(sed -n 's/^write_bytes: //p' \
        "/proc/$supervisor/io") - sent)) $before $(log_lines)" > $out/dropin.disk
    tail -n 4 $HEARTBEAT_LOG > $out/dropin.lines
    send_directory "$out"
    id=$(invocation velnor_ini.service)
    end_feeding stopped-after-reboot stop
    # Every line the stopped supervisor wrote is in the journal: one per heartbeat-log line.
    out=/velnor-test/out2-stop
    mkdir -p $out
    # What was written before the stop is stored once --sync returns.
    journalctl --sync
    journal_json _SYSTEMD_INVOCATION_ID="$id" > $out/stop.journal
    echo "$before $(log_lines)" > $out/stop.lines
    send_directory "$out"
    sleep 600
fi
if [ $role = shutdown ] && [ $boot -eq 1 ]; then
    # A board of its own, enabled with the drop-in's timeout and interval.
    dpkg -i /velnor-test/velnor.deb > $out/shutdown.install 2>&1
    mkdir -p /etc/systemd/system/velnor_ini.service.d
    printf '[Service]\nEnvironment=VELNOR_TIMEOUT=%d VELNOR_INTERVAL=%d\n' "$DROPIN_TIMEOUT" "$DROPIN_INTERVAL" \
        > /etc/systemd/system/velnor_ini.service.d/timeout.conf
    systemctl enable --now velnor_ini.service > $out/shutdown.enable 2>&1
    supervisor_state > $out/shutdown.running 2>&1
    # The settings on disk, as a board's are long before it hangs; the log is not synced.
    sync /etc/systemd/system/velnor_ini.service.d/timeout.conf /etc/systemd/system/velnor_ini.service.d \
        /etc/systemd/system/multi-user.target.wants
    send_directory "$out"
    # A kernel that hangs right after a keep-alive: the host sees each heartbeat
    # line as it is written, and after the 6300ESB's reset the log shows what
    # reached the disk. Nothing is synced here.
    tail -n 0 -F $HEARTBEAT_LOG > /dev/hvc0 2>/dev/null &
    wait_for_log_lines $(($(log_lines) + 4))
    mark hung
    echo c > /proc/sysrq-trigger
    sleep 600
fi
if [ $role = shutdown ] && [ $boot -eq 2 ]; then
    # After the hang's reset.
    supervisor_state > $out/hang.running 2>&1
    wait_for_log_lines $(($(log_lines) + 1))
    cp $HEARTBEAT_LOG $out/hang.log
    # Rescue mode for longer than two timeouts: the supervisor goes on feeding.
    mark isolate
    systemctl isolate rescue.target
    before=$(log_lines)
    sleep $((2 * DROPIN_TIMEOUT + 5))
    { supervisor_state; echo "$before $(log_lines)"; } > $out/rescue.state 2>&1
    systemctl isolate multi-user.target
    mark isolated-back
    # A reboot behind a service that takes longer than the timeout to stop.
    cp /velnor-test/slow-stop.service /etc/systemd/system/
    systemctl daemon-reload
    systemctl start slow-stop.service
    send_directory "$out"
    mark slow-reboot
    systemctl reboot
    sleep 600
fi
if [ $role = shutdown ] && [ $boot -eq 3 ]; then
    # Halted, the board stays halted: nothing resets it.
    supervisor_state > $out/slow-reboot.running 2>&1
    send_directory "$out"
    wait_for_log_lines $(($(log_lines) + 1))
    mark halt
    systemctl halt
    sleep 600
fi
if [ $role = main ] && [ $boot -eq 3 ]; then
    # After the watchdog's reset, with the drop-in's timeout; then the kill.
    after_boot reset
    send_directory "$out"
    end_feeding killed kill -s KILL
    sleep 600
fi

# udev can load the watchdog's driver after this unit starts (Debian 13's boot
# is quicker): wait for it a bounded time, as an administrator would.
tries=0
while [ ! -e $watchdog/identity ] && [ $tries -lt $((DEVICE_WAIT * 10)) ]; do sleep 0.1; tries=$((tries + 1)); done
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
# Units that load with no warning: systemd's own check, and what it said of
# their lines when the package's install reloaded it. The check would open each
# Documentation= page with man, which a minimal board lacks; the test command
# checks the pages themselves on the host.
systemd-analyze verify --man=no velnor_ini.service velnor.service > $out/verify 2>&1
echo $? > $out/verify.status
journalctl -b -o cat _PID=1 | grep -E 'velnor(_ini)?\.service:[0-9]+:' > $out/unit-warnings

# A timeout the driver refuses: the unit fails before the device is opened.
mkdir -p /etc/systemd/system/velnor_ini.service.d
printf '[Service]\nEnvironment=VELNOR_TIMEOUT=5000\n' > /etc/systemd/system/velnor_ini.service.d/timeout.conf
systemctl daemon-reload
cursor=$(cursor_now)
systemctl start velnor_ini.service 2> $out/refused.start
echo $? > $out/refused.status
{ systemctl is-failed velnor_ini.service; cat $watchdog/state; } > $out/refused.state 2>&1
journal_with "not starting" journal_since "$cursor" velnor_ini.service > $out/refused.journal
rm -r /etc/systemd/system/velnor_ini.service.d
systemctl daemon-reload
systemctl reset-failed velnor_ini.service

# No watchdog at all: the start waits for the node, for a bounded time, and arms nothing.
rmmod i6300esb
mkdir -p /etc/systemd/system/dev-watchdog0.device.d
printf '[Unit]\nJobRunningTimeoutSec=%d\n' "$DEVICE_WAIT" > /etc/systemd/system/dev-watchdog0.device.d/wait.conf
systemctl daemon-reload
asked=$(date +%s)
cursor=$(cursor_now)
systemctl start velnor_ini.service 2> $out/nodevice.start
echo "$? $(($(date +%s) - asked))" > $out/nodevice.status
{ systemctl is-active velnor_ini.service; ls /dev/watchdog0; } > $out/nodevice.state 2>&1
journal_with "Timed out waiting for device" journalctl --no-pager -o cat --after-cursor="$cursor" \
    -u dev-watchdog0.device -u velnor_ini.service > $out/nodevice.journal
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
cursor=$(cursor_now)
systemctl start velnor_ini.service
sleep 3
systemctl is-failed velnor_ini.service > $out/held.state 2>&1
journal_with "Open watchdog device failed!" journal_since "$cursor" velnor_ini.service > $out/held.journal
rm /etc/systemd/system.conf.d/runtime-watchdog.conf
systemctl daemon-reexec
sleep 2
cat $watchdog/state $watchdog/status > $out/released.watchdog
systemctl reset-failed velnor_ini.service

# A collector on the board's own loopback, standing in for a fleet's, and the
# board's upload to it: the journal's own transport, configured as a user would.
mkdir -p /etc/systemd/system/systemd-journal-remote.service.d /etc/systemd/journal-upload.conf.d
printf '[Service]\nExecStart=\nExecStart=/lib/systemd/systemd-journal-remote --listen-http=-3 --output=/var/log/journal/remote/\n' \
    > /etc/systemd/system/systemd-journal-remote.service.d/http.conf
systemctl daemon-reload
# The upload goes to the port that the collector's socket unit listens on
# ("[::]:19532 (Stream)", or the port alone), at localhost, which curl under
# the upload resolves to the loopback by itself (the image has no /etc/hosts).
port=$(systemctl show -p Listen --value systemd-journal-remote.socket | sed 's/ (.*//; s/.*://')
printf '[Upload]\nURL=http://localhost:%s\n' "$port" > /etc/systemd/journal-upload.conf.d/collector.conf
systemctl start systemd-journal-remote.socket systemd-journal-upload.service > $out/collector.log 2>&1
date +%z > $out/utc-offset

# The monitor, each of whose lines reaches the journal as it is written.
monitor_started=$(date +%s.%N)
systemctl start velnor.service
mark monitor-started
sleep 1
{ systemctl is-active velnor.service; cat $watchdog/state; } > $out/monitor-running 2>&1

date +%s.%N > $out/enable.time
systemctl enable --now velnor_ini.service > $out/enable.log 2>&1
echo $? > $out/enable.status
wait_for_log_lines 2
supervisor=$(systemctl show -p MainPID --value velnor_ini.service)
{ systemctl is-active velnor_ini.service; systemctl is-enabled velnor_ini.service; cat $watchdog/state \
    $watchdog/timeout; } > $out/running 2>&1
{ chrt -p "$supervisor"; cat "/proc/$supervisor/oom_score_adj"; } > $out/scheduling 2>&1
before=$(log_lines)
sleep 21
echo "$before $(log_lines)" > $out/log-growth

# The shipped rotation rule, forced, beside the running supervisor.
logrotate -f /etc/logrotate.d/velnor > $out/logrotate.log 2>&1
echo $? > $out/logrotate.status
ls /var/log/velnor > $out/rotated.list
cp /var/log/velnor/watchdog.log.1 $out/rotated 2>/dev/null
wait_for_log_lines 1
cp /var/log/velnor/watchdog.log $out/live-after-rotation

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
echo "$supervisor" > $out/supervisor.pid

# Purge while it runs: no file of it stays, and the board keeps running.
dpkg -L velnor > $out/package.files
dpkg --purge velnor > $out/purge.log 2>&1
echo $? > $out/purge.status
# Directories are shared (some, like /lib, are links to them).
while read -r file; do
    if [ ! -d "$file" ] && { [ -e "$file" ] || [ -L "$file" ]; }; then echo "$file"; fi
done < $out/package.files > $out/left-behind
{ ls /etc/systemd/system/multi-user.target.wants; ls -d /var/log/velnor; } > $out/purge-cleanup 2>&1
# Still up a timeout later: the supervisor kept feeding from its deleted binary.
sleep 70
systemctl is-active velnor_ini.service > $out/after-purge 2>&1

# The journals. The monitor is stopped first: every line it wrote is there.
monitor_stopped=$(date +%s.%N)
systemctl stop velnor.service
echo "$monitor_started $monitor_stopped" > $out/monitor.times
journalctl --sync
journalctl --no-pager -o cat -u velnor_ini.service > $out/journal-velnor_ini
journal_json -u velnor_ini.service > $out/journal-velnor_ini.json
journal_json -u velnor.service > $out/journal-velnor.json
# What the collector got, once the upload has caught up.
sleep 5
journal_json --directory=/var/log/journal/remote > $out/collected.json 2>&1
send_directory "$out"

# Installed again and enabled, its heartbeat log begun afresh (the purge took
# it), then the reboot: the supervisor must be back, fed, with nobody starting it.
dpkg -i /velnor-test/velnor.deb > $state/reinstall.log 2>&1
systemctl enable velnor_ini.service > $state/enable.log 2>&1
systemctl restart velnor_ini.service
wait_for_log_lines 2
log_lines > $state/lines-before-boot
cp $HEARTBEAT_LOG $state/log-before-reboot
mark rebooting
systemctl reboot
sleep 600
