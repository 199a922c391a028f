# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# On a kernel configured as board vendors configure theirs: no watchdog sysfs,
# RT group scheduling, no user namespaces, and its configuration not shown
# (no /proc/config.gz, no /boot/config-*), as many board kernels ship: what
# the supervisor's priority depends on is told from the running kernel. The
# supervisor starts and arms the
# watchdog all the same and says once what it did without. On the cgroup-v1
# hierarchy it keeps its real-time priority, and feeds at normal priority
# where the service's cgroup has CPU control; on the unified hierarchy, where
# a real-time task would cost every service its CPU control, it feeds at
# normal priority unless VELNOR_REALTIME=yes, and a service's CPUWeight=
# holds. It is back after a reboot.
case $walk_boot in
1)
    # The kernel's modules came with the payload: their index, and the
    # watchdog's driver loaded as udev would have at boot.
    depmod -a
    udevadm trigger --action=add --subsystem-match=pci
    udevadm settle
    ls /sys/class/watchdog/watchdog0 > "$out/kernel.class" 2>&1
    # The configuration hidden: an empty /proc/config.gz, and no file in /boot.
    if [ -e /proc/config.gz ]; then mount --bind /dev/null /proc/config.gz; fi
    rm -f "/boot/config-$(uname -r)"
    { gzip -dc /proc/config.gz | grep -c CONFIG_; ls "/boot/config-$(uname -r)"; } > "$out/kernel.config" 2>&1
    { ls /proc/self/ns; unshare -U true; echo $?; } > "$out/kernel.userns" 2>&1
    mount | grep cgroup > "$out/kernel.cgroups"
    dpkg -i /velnor-test/velnor.deb > "$out/kernel.install" 2>&1
    for unit in velnor_ini.service velnor_ini-after-start.service velnor.service; do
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
    # Real-time priority asked for all the same.
    set_dropin realtime '[Service]' 'Environment=VELNOR_REALTIME=yes'
    systemctl restart velnor_ini.service
    sleep 3
    chrt -p "$(supervisor_pid)" > "$out/kernel.realtime" 2>&1
    set_dropin realtime
    systemctl restart velnor_ini.service
    sleep 3
    # A service's CPU weight beside the supervisor: the board's CPU control.
    systemd-run -q -p CPUWeight=50 --unit=velnor-test-weight sleep 30
    sleep 1
    if [ -e /sys/fs/cgroup/cgroup.controllers ]; then
        { cat /sys/fs/cgroup/cgroup.subtree_control
          cat /sys/fs/cgroup/system.slice/velnor-test-weight.service/cpu.weight; } > "$out/kernel.weight" 2>&1
    else
        cat /sys/fs/cgroup/cpu/system.slice/velnor-test-weight.service/cpu.shares > "$out/kernel.weight" 2>&1
    fi
    systemctl stop velnor-test-weight.service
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
    systemctl restart velnor_ini.service
    wait_for_log_lines $(($(log_lines) + 1))
    log_lines > "$state/lines-before-boot"
    reboot_kept
    ;;
2)
    wait_for_supervisor
    { systemctl is-active velnor_ini.service; systemctl is-enabled velnor_ini.service; holds_device; } \
        > "$out/kernel-reboot.running" 2>&1
    systemctl --failed --no-legend --plain > "$out/kernel-reboot.failed" 2>&1
    journalctl -b --no-pager -o cat -u velnor_ini.service > "$out/kernel-reboot.journal"
    ;;
esac
