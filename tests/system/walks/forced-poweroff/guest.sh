# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# poweroff -f (and halt -f, systemctl halt -ff) calls the kernel's reboot(2)
# at once: no unit stops, systemd-shutdown does not run, and nothing of the
# package can release the watchdog. Only the kernel keeps the board down then:
# with watchdog.stop_on_reboot=0 it stops no watchdog, and a board that
# cannot cut its own power (the test's lockup module stops it at the
# power-off) is reset one timeout after the last keep-alive; otherwise it
# stops a watchdog whose driver asks for it at a halt, and from Linux 6.6 at
# a power-off too, and the board stays down. At a short timeout of its own,
# so that the reset or two timeouts without one are soon seen.
case $walk_boot in
1)
    set_dropin walk-forced-poweroff '[Service]' 'Environment=VELNOR_TIMEOUT=10 VELNOR_INTERVAL=2'
    systemctl restart velnor_ini.service
    wait_for_log_lines $(($(log_lines) + 1))
    insmod /velnor-test/modules/lockup.ko at_power_off=1
    stop_on_reboot=$(cat /sys/module/watchdog/parameters/stop_on_reboot)
    # The kernel's release, as its major and minor numbers: 6.1 or 6.12.
    release=$(uname -r | awk -F. '{ print $1 * 100 + $2 }')
    verb=poweroff
    if [ "$stop_on_reboot" != 0 ] && [ "$release" -lt 606 ]; then verb=halt; fi
    { supervisor_state; echo "$stop_on_reboot $verb"; } > "$out/forced.running" 2>&1
    settle_settings
    send_directory "$out"
    wait_for_log_lines $(($(log_lines) + 1))
    mark forced-poweroff
    "$verb" -f
    sleep 600
    ;;
2)
    # Reset by the watchdog, as the kernel left it: back to the package's settings.
    set_dropin walk-forced-poweroff
    systemctl restart velnor_ini.service
    wait_for_log_lines $(($(log_lines) + 1))
    settle_settings
    ;;
esac
