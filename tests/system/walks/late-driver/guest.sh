# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# A board whose watchdog driver is not loaded at boot (the kernel command line
# blacklists it), then loaded by hand two minutes after the boot: the enabled
# supervisor must hold no part of the boot back, say that the watchdog is
# missing, and arm it within moments of the node's appearance.
case $walk_boot in
1)
    # A reboot first: the boots compared are both boots after a reboot.
    reboot_kept
    ;;
2)
    # The same board without the package: the boot's times to compare with.
    ls /dev/watchdog0 > "$out/late.node" 2>&1
    dpkg -i /velnor-test/velnor.deb > "$out/late.install" 2>&1
    systemctl enable velnor_ini.service > "$out/late.enable" 2>&1
    { systemctl is-enabled velnor_ini.service; systemctl is-active velnor_ini.service; } > "$out/late.enabled" 2>&1
    reboot_kept late-rebooting
    ;;
3)
    # Enabled, and no driver: nothing waited for the device, the boot's report
    # says so, once udev has handled the boot's devices.
    tries=0
    while [ "$(systemctl is-active velnor_ini-watchdog-check.service)" = active ] && [ $tries -lt 120 ]; do
        sleep 0.5
        tries=$((tries + 1))
    done
    { systemctl is-active velnor_ini.service; systemctl is-failed velnor_ini-watchdog-check.service
      ls /dev/watchdog0; } > "$out/late.booted" 2>&1
    journalctl -b --no-pager -o cat -u velnor_ini-watchdog-check.service > "$out/late.report"
    journalctl -b --no-pager -o cat > "$out/late.boot-journal"
    systemctl list-jobs --no-legend > "$out/late.jobs" 2>&1
    # Two minutes after the kernel's start, the driver comes.
    while [ "$(cut -d. -f1 /proc/uptime)" -lt 120 ]; do sleep 1; done
    uptime_at_load=$(cut -d' ' -f1 /proc/uptime)
    mark driver-loading
    modprobe "$WATCHDOG_MODULE"
    tries=0
    while [ ! -e /dev/watchdog0 ] && [ $tries -lt 100 ]; do sleep 0.05; tries=$((tries + 1)); done
    # The node's making, the arming (the driver's state turns active) and the
    # first keep-alive, on the wall clock.
    node=$(date -d "$(stat -c %z /dev/watchdog0)" +%s.%N)
    tries=0
    armed=
    while [ "$armed" != active ] && [ $tries -lt 400 ]; do
        read -r armed < "$watchdog/state" 2>/dev/null
        [ "$armed" = active ] || sleep 0.05
        tries=$((tries + 1))
    done
    armed_at=$(date +%s.%N)
    wait_for_log_lines 1
    kept=$(date +%s.%N)
    echo "$uptime_at_load $node $armed_at $kept" > "$out/late.arming"
    # Where the time went, on the kernel's monotonic clock (microseconds), with
    # a reading of both clocks at once to set them side by side: udev's device
    # unit, the supervisor's start job begun (its checks), its exec, its start done.
    { node_and_arming
      systemctl show -p ActiveEnterTimestampMonotonic --value velnor_ini.service
      echo "$(date +%s.%N) $(cut -d' ' -f1 /proc/uptime)"; } > "$out/late.steps"
    journalctl -b --no-pager -o short-monotonic -u velnor_ini.service -u dev-watchdog0.device > "$out/late.monotonic"
    # Its own report at the start: a check that found the range, and the timeout as asked.
    sleep 1
    supervisor_state > "$out/late.running" 2>&1
    journalctl -b --no-pager -o cat -u velnor_ini.service > "$out/late.journal"
    ;;
esac
