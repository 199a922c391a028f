# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# A watchdog whose range ends below a minute, as most SoCs' does (rangedog,
# the test's own, at sunxi's 16 s), in place of the board's: the enabled
# supervisor, on the package's defaults, arms it at what it takes, with one
# line saying so; an administrator's 60 s is refused there at every boot, with
# nothing armed and no reset. At the end the board's own driver is back, and
# the supervisor with it.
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
    # rangedog in its place from here on, loaded early at every boot as a
    # board's own driver is: by a unit of its own with insmod, since indexing
    # Debian's thousands of modules anew (depmod -a) takes the emulated
    # machine a minute.
    mkdir -p "/lib/modules/$(uname -r)/extra"
    cp /velnor-test/modules/rangedog.ko "/lib/modules/$(uname -r)/extra/"
    printf 'blacklist %s\n' "$WATCHDOG_MODULE" > /etc/modprobe.d/velnor-test-rangedog.conf
    printf '%s\n' '[Unit]' 'DefaultDependencies=no' 'Before=sysinit.target' '[Service]' 'Type=oneshot' \
        "ExecStart=/sbin/insmod /lib/modules/%v/extra/rangedog.ko max_timeout=$NARROW_MAXIMUM timeout=$NARROW_MAXIMUM" \
        '[Install]' 'WantedBy=sysinit.target' > /etc/systemd/system/velnor-test-rangedog.service
    systemctl daemon-reload
    cursor=$(cursor_now)
    mark narrow-loading
    systemctl enable --now velnor-test-rangedog.service
    # The node starts the enabled supervisor.
    wait_for_supervisor
    wait_for_log_lines $(($(log_lines) + 1))
    { supervisor_arguments; holds_device; cat "$watchdog/state" "$watchdog/timeout"; } > "$out/narrow.running" 2>&1
    node_and_arming > "$out/narrow.times"
    journal_with "Initial Watchdog" journal_since "$cursor" velnor_ini.service > "$out/narrow.journal"
    # An administrator's 60 s there.
    set_dropin narrow '[Service]' 'Environment=VELNOR_TIMEOUT=60'
    settle_settings
    send_directory "$out"
    mark narrow-rebooting-1
    systemctl reboot
    sleep 600
    ;;
2 | 3)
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
        send_directory "$out"
        mark narrow-rebooting-2
        systemctl reboot
        sleep 600
    fi
    # The board's own driver back, and the supervisor with it, at the package's defaults.
    systemctl disable velnor-test-rangedog.service
    rm /etc/modprobe.d/velnor-test-rangedog.conf /etc/systemd/system/velnor-test-rangedog.service
    set_dropin narrow
    systemctl reset-failed velnor_ini.service
    rmmod rangedog
    modprobe "$WATCHDOG_MODULE"
    wait_for_supervisor
    wait_for_log_lines $(($(log_lines) + 1))
    settle_settings
    ;;
esac
