# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# The package as an administrator installs and runs it, on the main board:
# what the install leaves, the presets, the units' sandboxes and the order
# systemd gives them, refused settings, no watchdog
# at a manual start, systemd's runtime watchdog, the journal and the fleet's collector,
# the monitor, enable --now, log rotation, stress, upgrades, and a purge.
# udev can load the watchdog's driver after this unit starts (Debian 13's boot
# is quicker): wait for it a bounded time, as an administrator would.
tries=0
while [ ! -e "$watchdog/identity" ] && [ $tries -lt $((DEVICE_WAIT * 10)) ]; do sleep 0.1; tries=$((tries + 1)); done
cat "$watchdog/identity" > "$out/identity"

# Installed as a user would; the package starts nothing.
dpkg -i /velnor-test/velnor.deb > "$out/install.log" 2>&1
echo $? > "$out/install.status"
{ systemctl is-enabled velnor_ini.service; systemctl is-active velnor_ini.service; cat "$watchdog/state"; } \
    > "$out/after-install" 2>&1
systemctl is-active dev-watchdog0.device > "$out/device-after-install" 2>&1
# The presets, as systemctl preset and an image's first boot apply them (the
# first boot's preset-all only enables): the package's units stay disabled.
systemctl preset velnor_ini.service velnor_ini-watchdog-check.service velnor.service > "$out/preset.log" 2>&1
systemctl preset-all --preset-mode=enable-only >> "$out/preset.log" 2>&1
{ systemctl is-enabled velnor_ini.service velnor_ini-watchdog-check.service velnor.service
  systemctl is-active velnor_ini.service; } > "$out/preset" 2>&1
for unit in velnor_ini.service velnor_ini-after-start.service velnor_ini-watchdog-check.service velnor.service; do
    systemd-analyze security $unit > "$out/security-$unit" 2>&1
done
# Units that load with no warning: systemd's own check, and what it said of
# their lines when the package's install reloaded it. The check would open each
# Documentation= page with man, which a minimal board lacks; the test command
# checks the pages themselves on the host.
systemd-analyze verify --man=no velnor_ini.service velnor_ini-after-start.service velnor_ini-watchdog-check.service \
    velnor.service \
    > "$out/verify" 2>&1
echo $? > "$out/verify.status"
# The units as systemd loaded them: what they are ordered after and pull in,
# systemd's own additions included.
for unit in velnor_ini.service velnor_ini-watchdog-check.service velnor_ini-after-start.service; do
    echo "$unit"
    systemctl show -p After -p Requires -p Wants -p Requisite -p BindsTo -p RequiresMountsFor -p Conflicts \
        -p ExecStartPost "$unit"
done > "$out/dependencies" 2>&1
journalctl -b -o cat _PID=1 | grep -E 'velnor(_ini|_ini-watchdog-check|_ini-after-start)?\.service:[0-9]+:' > "$out/unit-warnings"

# A timeout the driver refuses: the unit fails before the device is opened.
set_dropin timeout '[Service]' 'Environment=VELNOR_TIMEOUT=5000'
cursor=$(cursor_now)
systemctl start velnor_ini.service 2> "$out/refused.start"
echo $? > "$out/refused.status"
wait_until_settled
{ systemctl is-failed velnor_ini.service; cat "$watchdog/state"; } > "$out/refused.state" 2>&1
journal_with "not starting" journal_since "$cursor" velnor_ini.service > "$out/refused.journal"
set_dropin timeout
systemctl reset-failed velnor_ini.service

# No watchdog at all: a manual start waits for the node, for a bounded time, and arms nothing.
rmmod "$WATCHDOG_MODULE"
mkdir -p /etc/systemd/system/dev-watchdog0.device.d
printf '[Unit]\nJobRunningTimeoutSec=%d\n' "$DEVICE_WAIT" > /etc/systemd/system/dev-watchdog0.device.d/wait.conf
systemctl daemon-reload
asked=$(date +%s)
cursor=$(cursor_now)
systemctl start velnor_ini.service 2> "$out/nodevice.start"
echo "$? $(($(date +%s) - asked))" > "$out/nodevice.status"
{ systemctl is-active velnor_ini.service; ls /dev/watchdog0; } > "$out/nodevice.state" 2>&1
journal_with "Timed out waiting for device" journalctl --no-pager -o cat --after-cursor="$cursor" \
    -u dev-watchdog0.device -u velnor_ini.service > "$out/nodevice.journal"
rm -r /etc/systemd/system/dev-watchdog0.device.d
systemctl daemon-reload
systemctl reset-failed velnor_ini.service
# The driver loads again, as udev loads it at a boot; the unit's device comes
# with it, and the supervisor, which is not enabled, does not start.
modprobe "$WATCHDOG_MODULE"
udevadm settle
{ systemctl is-active dev-watchdog0.device; cat "$watchdog/state"; } > "$out/nodevice.back" 2>&1

# The monitor, each of whose lines reaches the journal as it is written.
monitor_started=$(date +%s.%N)
systemctl start velnor.service
mark monitor-started

# A watchdog daemon holds the same watchdog through its legacy node,
# /dev/watchdog (the Debian watchdog daemon's default): the supervisor's start
# is skipped, said in one line that names it, and the daemon feeds on. It
# stops with the magic character, leaving the watchdog idle.
sh -c 'exec 3> /dev/watchdog; while [ ! -e /run/velnor-test-holder-stop ]; do printf . >&3; sleep 1; done
    printf V >&3' &
holder=$!
sleep 2
cursor=$(cursor_now)
systemctl start velnor_ini.service
{ systemctl is-active velnor_ini.service; systemctl is-failed velnor_ini.service; echo "$holder"
  cat "$watchdog/state"; } > "$out/legacy-held.state" 2>&1
journal_with "is held by" journal_since "$cursor" velnor_ini.service > "$out/legacy-held.journal"
touch /run/velnor-test-holder-stop
wait "$holder"
rm /run/velnor-test-holder-stop
cat "$watchdog/state" > "$out/legacy-held.after" 2>&1

# systemd's own runtime watchdog holds the device: the supervisor's start is
# skipped, said in one line, the monitor runs on, and PID 1 feeds the board.
mkdir -p /etc/systemd/system.conf.d
printf '[Manager]\nRuntimeWatchdogSec=%d\n' "$RUNTIME_WATCHDOG" > /etc/systemd/system.conf.d/runtime-watchdog.conf
systemctl daemon-reexec
sleep 2
cat "$watchdog/state" "$watchdog/timeout" > "$out/held.watchdog"
cursor=$(cursor_now)
mark held
systemctl start velnor_ini.service
echo $? > "$out/held.status"
# Longer than PID 1's timeout.
sleep $((RUNTIME_WATCHDOG + 5))
{ systemctl is-active velnor_ini.service; systemctl is-failed velnor_ini.service; systemctl is-active velnor.service
} > "$out/held.state" 2>&1
journal_with "is held by" journal_since "$cursor" velnor_ini.service > "$out/held.journal"
mark held-end
rm /etc/systemd/system.conf.d/runtime-watchdog.conf
systemctl daemon-reexec
sleep 2
cat "$watchdog/state" "$watchdog/status" > "$out/released.watchdog"

# The board's journal sent to the fleet's collector on the host, each entry
# with its unit and host: the journal's own transport, set up as the
# package's documents tell a fleet.
upload_to_collector > "$out/collector.log" 2>&1
date +%z > "$out/utc-offset"

# The monitor runs on, the watchdog idle.
{ systemctl is-active velnor.service; cat "$watchdog/state"; } > "$out/monitor-running" 2>&1

date +%s.%N > "$out/enable.time"
cursor=$(cursor_now)
systemctl enable --now velnor_ini.service > "$out/enable.log" 2>&1
echo $? > "$out/enable.status"
wait_for_log_lines 2
# A normal start says nothing at a warning's level or above: neither its
# units nor the service manager about them.
unit_warnings --after-cursor="$cursor" > "$out/enable.warnings"
supervisor=$(supervisor_pid)
supervisor_state > "$out/running" 2>&1
ls /etc/systemd/system/*.wants > "$out/enable.links" 2>&1
{ chrt -p "$supervisor"; cat "/proc/$supervisor/oom_score_adj"; } > "$out/scheduling" 2>&1
before=$(log_lines)
sleep 21
echo "$before $(log_lines)" > "$out/log-growth"

# The shipped rotation rule, forced, beside the running supervisor.
logrotate -f /etc/logrotate.d/velnor > "$out/logrotate.log" 2>&1
echo $? > "$out/logrotate.status"
ls /var/log/velnor > "$out/rotated.list"
cp /var/log/velnor/watchdog.log.1 "$out/rotated" 2>/dev/null
wait_for_log_lines 1
cp /var/log/velnor/watchdog.log "$out/live-after-rotation"

# Stress beside the service for three timeouts.
before=$(log_lines)
mark stress-start
# A worker on every CPU, one dirtying 60% of the memory that is free, one
# writing a file: stress, whose only library is the C library's.
vm_bytes=$(awk '/^MemAvailable:/ { print int($2 * 0.6 / 1024) "M" }' /proc/meminfo)
stress --cpu "$(nproc)" --vm 1 --vm-bytes "$vm_bytes" --hdd 1 --hdd-bytes 64M --timeout 180s \
    > "$out/stress.log" 2>&1
mark stress-end
echo "$before $(log_lines)" > "$out/stress-log-growth"

# Upgrade in place: the same package again, then a higher version.
dpkg -i /velnor-test/velnor.deb > "$out/reinstall.log" 2>&1
echo $? > "$out/reinstall.status"
dpkg -i /velnor-test/velnor-upgrade.deb > "$out/upgrade.log" 2>&1
echo $? > "$out/upgrade.status"
dpkg-query -W -f='${Version}\n' velnor > "$out/upgraded.version"
before=$(log_lines)
sleep 21
{ systemctl is-active velnor_ini.service; supervisor_pid; echo "$before $(log_lines)"; } > "$out/after-upgrade" 2>&1
echo "$supervisor" > "$out/supervisor.pid"

# Purge while it runs: no file of it stays, and the board keeps running.
dpkg -L velnor > "$out/package.files"
dpkg --purge velnor > "$out/purge.log" 2>&1
echo $? > "$out/purge.status"
# Directories are shared (some, like /lib, are links to them).
while read -r file; do
    if [ ! -d "$file" ] && { [ -e "$file" ] || [ -L "$file" ]; }; then echo "$file"; fi
done < "$out/package.files" > "$out/left-behind"
{ ls /etc/systemd/system/*.wants; ls -d /var/log/velnor; } > "$out/purge-cleanup" 2>&1
# Still up a timeout later: the supervisor kept feeding from its deleted binary.
sleep 70
systemctl is-active velnor_ini.service > "$out/after-purge" 2>&1

# The journals. The monitor is stopped first: every line it wrote is there.
monitor_stopped=$(date +%s.%N)
systemctl stop velnor.service
echo "$monitor_started $monitor_stopped" > "$out/monitor.times"
journalctl --sync
journalctl --no-pager -o cat -u velnor_ini.service > "$out/journal-velnor_ini"
journal_json -u velnor_ini.service > "$out/journal-velnor_ini.json"
journal_json -u velnor.service > "$out/journal-velnor.json"
# The collector's, read by the host once the upload has caught up.
sleep 5
