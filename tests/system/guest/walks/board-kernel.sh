# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# On a kernel configured as board vendors configure theirs: no watchdog sysfs,
# RT group scheduling, no user namespaces. The supervisor starts and arms the
# watchdog all the same, says once what it did without, keeps its real-time
# priority where the kernel grants it, feeds at normal priority where the
# service's cgroup has CPU control, is back after a reboot, and a SIGKILL
# resets the board one timeout later.
case $walk_boot in
1)
    # The kernel's modules came with the payload: their index, and the
    # watchdog's driver loaded as udev would have at boot.
    depmod -a
    udevadm trigger --action=add --subsystem-match=pci
    udevadm settle
    ls /sys/class/watchdog/watchdog0 > "$out/kernel.class" 2>&1
    { ls /proc/self/ns; unshare -U true; echo $?; } > "$out/kernel.userns" 2>&1
    mount | grep cgroup > "$out/kernel.cgroups"
    dpkg -i /velnor-test/velnor.deb > "$out/kernel.install" 2>&1
    for unit in velnor_ini.service velnor.service; do
        systemd-analyze security $unit > "$out/security-$unit" 2>&1
    done
    cursor=$(cursor_now)
    systemctl enable --now velnor_ini.service > "$out/kernel.enable" 2>&1
    echo $? > "$out/kernel.enable.status"
    wait_for_log_lines 2
    { systemctl is-active velnor_ini.service; holds_device; chrt -p "$(supervisor_pid)"; } > "$out/kernel.running" 2>&1
    /usr/sbin/dornik > "$out/kernel.kick" 2>&1
    echo $? >> "$out/kernel.kick"
    journal_with "Initial Watchdog" journal_since "$cursor" velnor_ini.service > "$out/kernel.journal"
    # CPU control in the service's cgroup: with RT group scheduling it has no
    # real-time time, and the supervisor feeds at normal priority.
    set_dropin cpu '[Service]' 'CPUWeight=100'
    before=$(log_lines)
    cursor=$(cursor_now)
    systemctl restart velnor_ini.service
    echo $? > "$out/cpu-control.status"
    sleep 21
    { systemctl is-active velnor_ini.service; holds_device; chrt -p "$(supervisor_pid)"; echo "$before $(log_lines)"
      cat "/proc/$(supervisor_pid)/cgroup"; } > "$out/cpu-control.running" 2>&1
    journal_with "real-time" journal_since "$cursor" velnor_ini.service > "$out/cpu-control.journal"
    set_dropin cpu
    # The drop-in's timeout from here on, so that the reset after the kill comes sooner.
    set_dropin timeout '[Service]' "Environment=VELNOR_TIMEOUT=$DROPIN_TIMEOUT VELNOR_INTERVAL=$DROPIN_INTERVAL"
    systemctl restart velnor_ini.service
    wait_for_log_lines $(($(log_lines) + 1))
    log_lines > "$state/lines-before-boot"
    settle_settings
    send_directory "$out"
    systemctl reboot
    sleep 600
    ;;
2)
    wait_for_supervisor
    { systemctl is-active velnor_ini.service; systemctl is-enabled velnor_ini.service; holds_device; } \
        > "$out/kernel-reboot.running" 2>&1
    systemctl --failed --no-legend --plain > "$out/kernel-reboot.failed" 2>&1
    journalctl -b --no-pager -o cat -u velnor_ini.service > "$out/kernel-reboot.journal"
    send_directory "$out"
    end_feeding killed kill -s KILL
    sleep 600
    ;;
esac
