# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# The package removed, and then purged, while the enabled supervisor runs: it goes on
# feeding, says so, and at the next shutdown it is stopped as before, last,
# so that systemd-shutdown can take the watchdog: the reboot resets nothing
# by the watchdog, and a halted board stays halted, though the kernel does not
# stop its watchdog at a halt (watchdog.stop_on_reboot=0).
case $walk_boot in
1)
    cat /sys/module/watchdog/parameters/stop_on_reboot > "$out/removal.stop-on-reboot" 2>&1
    before=$(log_lines)
    dpkg -r velnor > "$out/removal.log" 2>&1
    echo $? > "$out/removal.status"
    { systemctl is-active velnor_ini.service; systemctl show -p FragmentPath --value velnor_ini.service
      ls /usr/sbin/velnor_ini; } > "$out/removal.state" 2>&1
    sleep 12
    echo "$before $(log_lines)" > "$out/removal.lines"
    send_directory "$out"
    wait_for_log_lines $(($(log_lines) + 1))
    mark removed-rebooting
    systemctl reboot
    sleep 600
    ;;
2)
    # Removed, not purged: nothing of it starts, nothing failed for it.
    { systemctl is-active velnor_ini.service; ls /dev/watchdog0; cat "$watchdog/state"; } > "$out/removed.booted" 2>&1
    systemctl --failed --no-legend --plain > "$out/removed.failed" 2>&1
    # Reinstalled: the enablement that the removal kept, and postinst's event
    # for the node, which makes it a device unit again.
    dpkg -i /velnor-test/velnor.deb > "$out/removed.reinstall" 2>&1
    # The start it sets off takes the unit's steps; on a loaded host, more than
    # the five seconds a quiet one takes.
    wait_for_supervisor
    { systemctl is-enabled velnor_ini.service; systemctl is-active velnor_ini.service; cat "$watchdog/state"
    } > "$out/removed.after-reinstall" 2>&1
    systemctl enable --now velnor_ini.service > "$out/removed.enable" 2>&1
    wait_for_log_lines $(($(log_lines) + 2))
    dpkg --purge velnor > "$out/purge-running.log" 2>&1
    echo $? > "$out/purge-running.status"
    { systemctl is-active velnor_ini.service; systemctl show -p FragmentPath --value velnor_ini.service; } \
        > "$out/purge-running.state" 2>&1
    shut_down_fed halt
    ;;
esac
