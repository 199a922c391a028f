# shellcheck shell=sh disable=SC2154 # out and state are deployment.sh's
# What the deployment's walks share, sourced by deployment.sh after the
# board's helpers: the journal, the supervisor's state, and the boot's times.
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
    while ! "$@" | grep -qF "$text" && [ $tries -lt 20 ]; do sleep 0.5; tries=$((tries + 1)); done
    "$@"
}
# The alive lines of a unit's journal, with the journal's time of each entry.
journal_json() { journalctl --no-pager -o json --output-fields=MESSAGE,_SYSTEMD_UNIT,_HOSTNAME "$@"; }
supervisor_pid() { systemctl show -p MainPID --value velnor_ini.service; }
# The journal's entries at a warning's level or above of the supervisor's
# units or of the service manager about them, each with the unit it came
# from, where journalctl's options ("-b", "--after-cursor=...") say: what a
# normal start must not write.
unit_warnings() {
    journalctl --no-pager -q -p warning "$@" -o json --output-fields=MESSAGE,UNIT,_SYSTEMD_UNIT \
        _SYSTEMD_UNIT=velnor_ini.service + UNIT=velnor_ini.service + \
        _SYSTEMD_UNIT=velnor_ini-after-start.service + UNIT=velnor_ini-after-start.service
}
# Whether the supervisor holds the device: what shows it armed where the
# kernel has no watchdog sysfs.
holds_device() {
    pid=$(supervisor_pid)
    for descriptor in "/proc/$pid/fd/"*; do
        if [ "$(readlink "$descriptor")" = /dev/watchdog0 ]; then
            echo holds
            return
        fi
    done
    echo does-not-hold
}
# The supervisor's state: active and enabled, the watchdog's state and timeout.
supervisor_state() {
    systemctl is-active velnor_ini.service; systemctl is-enabled velnor_ini.service
    cat "$watchdog/state" "$watchdog/timeout"
}
# When systemd started, the boot reached its targets and the supervisor
# started, in microseconds of the kernel's monotonic clock (0: not reached).
boot_times() {
    echo "userspace $(systemctl show -p UserspaceTimestampMonotonic --value)"
    for unit in local-fs.target sysinit.target basic.target multi-user.target; do
        echo "$unit $(systemctl show -p ActiveEnterTimestampMonotonic --value $unit)"
    done
    echo "dev-watchdog0.device $(systemctl show -p ActiveEnterTimestampMonotonic --value dev-watchdog0.device)"
    echo "velnor_ini.service $(systemctl show -p ExecMainStartTimestampMonotonic --value velnor_ini.service)"
}
# wait_for_supervisor: until an enabled supervisor has started, a minute at most.
# Its start comes with the watchdog's driver, which udev may load after the
# boot has reached its target (Debian 13's boot is quicker than its coldplug).
wait_for_supervisor() {
    tries=0
    while [ "$(systemctl is-active velnor_ini.service)" != active ] && [ $tries -lt 120 ]; do
        sleep 0.5
        tries=$((tries + 1))
    done
}
# wait_until_settled: until the supervisor's start or stop under way has
# ended, ten seconds at most. The start is done once the arming step runs,
# so a start that the step refuses fails a moment after systemctl returns.
wait_until_settled() {
    tries=0
    while case $(systemctl is-active velnor_ini.service) in activating | deactivating) true ;; *) false ;; esac &&
        [ $tries -lt 40 ]; do
        sleep 0.25
        tries=$((tries + 1))
    done
}
# The supervisor's command line.
supervisor_arguments() { tr '\0' ' ' < "/proc/$(supervisor_pid)/cmdline"; echo; }
# When the watchdog's node last came, the supervisor's last start began (its
# job ran, past every order) and its program started (armed), in microseconds
# of the kernel's monotonic clock.
node_and_arming() {
    systemctl show -p ActiveEnterTimestampMonotonic --value dev-watchdog0.device
    systemctl show -p InactiveExitTimestampMonotonic --value velnor_ini.service
    systemctl show -p ExecMainStartTimestampMonotonic --value velnor_ini.service
}
# After a boot with the supervisor enabled: nothing failed, and when the board was protected.
after_boot() {
    wait_for_supervisor
    supervisor_state > "$out/$1.running" 2>&1
    systemctl --failed --no-legend --plain > "$out/$1.failed" 2>&1
    journalctl -b --no-pager -o cat -u velnor_ini.service > "$out/$1.journal"
    node_and_arming > "$out/$1.times"
    # The first keep-alive of this boot: its line's time stamp against the boot's wall-clock start.
    wait_for_log_lines $(($(cat "$state/lines-before-boot") + 1))
    sed -n "$(($(cat "$state/lines-before-boot") + 1))p" "$HEARTBEAT_LOG" > "$out/$1.first-line"
    echo "$(($(date +%s) - $(cut -d. -f1 /proc/uptime)))" > "$out/$1.kernel-start"
}
# The stop or kill that ends the feeding: right after a keep-alive, so that
# the reset is due one timeout later. Its heartbeat line is kept on the disk.
end_feeding() {
    log_lines > "$state/lines-before-boot"
    wait_for_log_lines $(($(cat "$state/lines-before-boot") + 1))
    log_lines > "$state/lines-before-boot"
    tail -n 1 "$HEARTBEAT_LOG" > "$state/last-line-fed"
    invocation velnor_ini.service > "$state/last-invocation-fed"
    sync
    mark "$1"
    shift
    systemctl "$@" velnor_ini.service
}
# The results sent, then a halt or a poweroff (the first argument, also the
# host's mark; systemctl's options after it) right after a keep-alive, with
# the supervisor feeding: the host watches what the board does from the mark on.
shut_down_fed() {
    send_directory "$out"
    wait_for_log_lines $(($(log_lines) + 1))
    mark "$1"
    systemctl "$@"
    sleep 600
}
# The board's settings on its disk and the results sent, then a reboot, the
# host's mark first where one is given, and systemctl's options after it
# (--force): the walk goes on at the next boot.
reboot_kept() {
    settle_settings
    send_directory "$out"
    if [ $# -gt 0 ]; then
        mark "$1"
        shift
    fi
    systemctl reboot "$@"
    sleep 600
}
# The board's journal sent to the fleet's collector (on the host, at the
# address of the kernel command line's velnor.collector=), set up as the
# package's documents tell a fleet: a network, the upload's address, and its
# retries for as long as the collector is away.
upload_to_collector() {
    collector=$(sed -n 's/.* velnor\.collector=\([^ ]*\).*/\1/p' /proc/cmdline)
    mkdir -p /etc/systemd/network /etc/systemd/journal-upload.conf.d \
        /etc/systemd/system/systemd-journal-upload.service.d
    printf '[Match]\nType=ether\n\n[Network]\nAddress=10.0.2.15/24\n' > /etc/systemd/network/80-velnor-test.network
    printf '[Upload]\nURL=http://%s\n' "$collector" > /etc/systemd/journal-upload.conf.d/collector.conf
    printf '[Unit]\nStartLimitIntervalSec=0\n\n[Service]\nRestart=always\nRestartSec=10\n' \
        > /etc/systemd/system/systemd-journal-upload.service.d/retry.conf
    systemctl daemon-reload
    systemctl enable --now systemd-networkd.service systemd-journal-upload.service
}
# A drop-in of the supervisor's own: set_dropin NAME LINE..., or unset with none.
set_dropin() {
    name=$1
    shift
    mkdir -p /etc/systemd/system/velnor_ini.service.d
    if [ $# -eq 0 ]; then
        rm -f "/etc/systemd/system/velnor_ini.service.d/$name.conf"
    else
        printf '%s\n' "$@" > "/etc/systemd/system/velnor_ini.service.d/$name.conf"
    fi
    systemctl daemon-reload
}
# The board's own settings as the test leaves them, on the disk: a reset must not take them.
settle_settings() {
    sync /etc/systemd/system/velnor_ini.service.d/* /etc/systemd/system/velnor_ini.service.d \
        /etc/systemd/system/*.wants 2>/dev/null
    sync
}
# rangedog in place of the board's own driver from here on, loaded early at
# every boot as a board's own driver is, by a unit of the walk's own
# (velnor-test-NAME.service) that runs COMMAND, not yet enabled:
# test_driver_at_boot NAME COMMAND. insmod, not modprobe: indexing Debian's
# thousands of modules anew (depmod -a) takes the emulated machine a minute.
test_driver_at_boot() {
    mkdir -p "/lib/modules/$(uname -r)/extra"
    cp /velnor-test/modules/rangedog.ko "/lib/modules/$(uname -r)/extra/"
    printf 'blacklist %s\n' "$WATCHDOG_MODULE" > "/etc/modprobe.d/velnor-test-$1.conf"
    printf '%s\n' '[Unit]' 'DefaultDependencies=no' 'Before=sysinit.target' '[Service]' 'Type=oneshot' \
        "ExecStart=$2" '[Install]' 'WantedBy=sysinit.target' > "/etc/systemd/system/velnor-test-$1.service"
    systemctl daemon-reload
}
# The board's own driver back in place of test_driver_at_boot NAME's, and the
# supervisor with it, kept on the disk: board_driver_back NAME.
board_driver_back() {
    systemctl disable "velnor-test-$1.service" 2> /dev/null
    rm -f "/etc/modprobe.d/velnor-test-$1.conf" "/etc/systemd/system/velnor-test-$1.service"
    systemctl daemon-reload
    systemctl reset-failed velnor_ini.service
    modprobe "$WATCHDOG_MODULE"
    wait_for_supervisor
    wait_for_log_lines $(($(log_lines) + 1))
    settle_settings
}
