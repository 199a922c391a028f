# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# A watchdog whose range ends below a minute, as most SoCs' does (rangedog,
# the test's own, at sunxi's 16 s), in place of the board's: the enabled
# supervisor, on the package's defaults, arms it at what it takes, with one
# line saying so; an administrator's 60 s there is refused at a restart after
# that run, with the line that says the watchdog runs on, and the reset it
# tells of; at the boots after, refused with nothing armed and no reset. Then
# a driver that cannot set a timeout at all (no WDIOF_SETTIMEOUT), holding
# 30 s: armed at what it holds, fed within it. At the end the board's own
# driver is back, and the supervisor with it. Without watchdog sysfs the check
# asks the driver, which leaves the watchdog running: a refusal resets the
# board, at every boot, so there the setting is taken back at once after the
# restart's refusal, and the boots after arm the package's defaults again.
# The supervisor stopped, the watchdog with it (the magic character), and the driver unloaded.
unload_rangedog() {
    systemctl stop velnor_ini.service
    printf V > /dev/watchdog0
    tries=0
    while ! rmmod rangedog 2>/dev/null && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
}
# A driver that cannot set a timeout, holding 30 s, on the package's defaults;
# then the board's own driver back, and the supervisor with it.
fixed_driver() {
    set_dropin narrow
    systemctl reset-failed velnor_ini.service
    rmmod rangedog
    cursor=$(cursor_now)
    insmod "/lib/modules/$(uname -r)/extra/rangedog.ko" max_timeout=30 timeout=30 settimeout=0
    wait_for_supervisor
    wait_for_log_lines $(($(log_lines) + 1))
    mark narrow-fixed
    before=$(log_lines)
    sleep 40
    { supervisor_arguments; holds_device; systemctl is-active velnor_ini.service; echo "$before $(log_lines)"; } \
        > "$out/narrow-fixed.running" 2>&1
    journal_since "$cursor" velnor_ini.service > "$out/narrow-fixed.journal"
    mark narrow-fixed-watched
    # The board's own driver back, and the supervisor with it, at the package's defaults.
    unload_rangedog
    board_driver_back rangedog
}
case $walk_boot in
1)
    # The walk's own settings: the package's defaults.
    set_dropin timeout
    systemctl stop velnor_ini.service
    # The watchdog stopped with the magic character, as before the driver is
    # unloaded (a running one keeps its driver in use).
    printf V > /dev/watchdog0
    tries=0
    while ! rmmod "$WATCHDOG_MODULE" 2>/dev/null && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
    # rangedog in its place from here on.
    test_driver_at_boot rangedog \
        "/sbin/insmod /lib/modules/%v/extra/rangedog.ko max_timeout=$NARROW_MAXIMUM timeout=$NARROW_MAXIMUM"
    cursor=$(cursor_now)
    mark narrow-loading
    systemctl enable --now velnor-test-rangedog.service
    # The node starts the enabled supervisor.
    wait_for_supervisor
    wait_for_log_lines $(($(log_lines) + 1))
    { supervisor_arguments; holds_device; cat "$watchdog/state" "$watchdog/timeout"; } > "$out/narrow.running" 2>&1
    node_and_arming > "$out/narrow.times"
    journal_with "Initial Watchdog" journal_since "$cursor" velnor_ini.service > "$out/narrow.journal"
    # An administrator's 60 s there, and a restart: the watchdog runs on from
    # the run before, and the refusal resets the board.
    set_dropin narrow '[Service]' 'Environment=VELNOR_TIMEOUT=60'
    settle_settings
    cursor=$(cursor_now)
    send_directory "$out"
    end_feeding narrow-restarted restart
    echo $? > "$out/narrow-restart.status"
    tries=0
    while [ "$(systemctl is-failed velnor_ini.service)" != failed ] && [ $tries -lt 40 ]; do
        sleep 0.25
        tries=$((tries + 1))
    done
    mark narrow-restart-failed
    { systemctl is-failed velnor_ini.service; cat "$watchdog/state"; } > "$out/narrow-restart.state" 2>&1
    journal_since "$cursor" velnor_ini.service > "$out/narrow-restart.journal"
    if [ ! -e "$watchdog/state" ]; then
        # Refused at every boot, the check leaves the watchdog running: the setting taken back.
        set_dropin narrow
        settle_settings
    fi
    send_directory "$out"
    sleep 600
    ;;
2 | 3)
    if [ -e "$watchdog/state" ]; then
        # Refused at the boot, nothing armed, and no reset two of its timeouts later.
        tries=0
        while [ "$(systemctl is-failed velnor_ini.service)" != failed ] && [ $tries -lt 120 ]; do
            sleep 0.5
            tries=$((tries + 1))
        done
        mark "narrow-refused-$walk_boot"
        sleep $((2 * NARROW_MAXIMUM + 5))
        { systemctl is-failed velnor_ini.service; holds_device; cat "$watchdog/state"; } \
            > "$out/narrow-refused-$walk_boot.state" 2>&1
        journalctl -b --no-pager -o cat -u velnor_ini.service > "$out/narrow-refused-$walk_boot.journal"
        mark "narrow-watched-$walk_boot"
        if [ "$walk_boot" = 2 ]; then
            reboot_kept narrow-rebooting-2
        fi
    else
        # Without sysfs, the setting taken back: the package's defaults armed again at this boot.
        wait_for_supervisor
        wait_for_log_lines $(($(log_lines) + 1))
        { supervisor_arguments; holds_device; } > "$out/narrow-after-refusal.running" 2>&1
        unload_rangedog
    fi
    fixed_driver
    ;;
esac
