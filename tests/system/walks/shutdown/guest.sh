# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# The board's ends, on a board of its own enabled with the drop-in's timeout
# and interval, whose watchdog the kernel does not stop at a reboot or a halt
# (watchdog.stop_on_reboot=0), as most SoCs' drivers do not: a kernel that
# hangs, rescue mode, a reboot behind a service slow to stop, and a halt.
case $walk_boot in
1)
    dpkg -i /velnor-test/velnor.deb > "$out/shutdown.install" 2>&1
    set_dropin timeout '[Service]' "Environment=VELNOR_TIMEOUT=$DROPIN_TIMEOUT VELNOR_INTERVAL=$DROPIN_INTERVAL"
    systemctl enable --now velnor_ini.service > "$out/shutdown.enable" 2>&1
    supervisor_state > "$out/shutdown.running" 2>&1
    cat /sys/module/watchdog/parameters/stop_on_reboot > "$out/shutdown.stop-on-reboot" 2>&1
    # The settings on disk, as a board's are long before it hangs; the log is not synced.
    settle_settings
    send_directory "$out"
    # A kernel that hangs right after a keep-alive: the host sees each heartbeat
    # line as it is written, and after the 6300ESB's reset the log shows what
    # reached the disk. Nothing is synced here.
    tail -n 0 -F "$HEARTBEAT_LOG" > /dev/hvc0 2>/dev/null &
    wait_for_log_lines $(($(log_lines) + 4))
    mark hung
    echo c > /proc/sysrq-trigger
    sleep 600
    ;;
2)
    # After the hang's reset.
    wait_for_supervisor
    supervisor_state > "$out/hang.running" 2>&1
    wait_for_log_lines $(($(log_lines) + 1))
    cp "$HEARTBEAT_LOG" "$out/hang.log"
    # Rescue mode for longer than two timeouts: the supervisor goes on feeding.
    mark isolate
    systemctl isolate rescue.target
    before=$(log_lines)
    sleep $((2 * DROPIN_TIMEOUT + 5))
    { supervisor_state; echo "$before $(log_lines)"; } > "$out/rescue.state" 2>&1
    systemctl isolate multi-user.target
    mark isolated-back
    # A reboot behind a service that takes longer than the timeout to stop.
    cp /velnor-test/slow-stop.service /etc/systemd/system/
    systemctl daemon-reload
    systemctl start slow-stop.service
    reboot_kept slow-reboot
    ;;
3)
    wait_for_supervisor
    supervisor_state > "$out/slow-reboot.running" 2>&1
    # What the reboot before, a normal one, left at this mount of /.
    journalctl -k -b --no-pager -o cat | grep -E 'EXT4-fs \(vd[a-z]+[0-9]*\)' > "$out/slow-reboot.mount" 2>&1
    # A forced reboot (systemctl reboot --force): no unit is stopped, and the
    # supervisor, spared by the last kill (argv[0]'s '@', for a soft reboot),
    # holds its heartbeat log open while systemd-shutdown remounts / read-only.
    wait_for_log_lines $(($(log_lines) + 1))
    tail -n 1 "$HEARTBEAT_LOG" > "$state/forced-reboot-last-line"
    sync
    reboot_kept forced-reboot --force
    ;;
4)
    # What the forced reboot left at the next mount of /, and of the log.
    journalctl -k -b --no-pager -o cat | grep -E 'EXT4-fs \(vd[a-z]+[0-9]*\)' > "$out/forced-reboot.mount" 2>&1
    { cat "$state/forced-reboot-last-line"; cat "$HEARTBEAT_LOG"; } > "$out/forced-reboot.log" 2>&1
    # Halted, the board stays halted: nothing resets it.
    wait_for_supervisor
    shut_down_fed halt
    ;;
esac
