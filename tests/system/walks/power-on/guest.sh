# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# A watchdog that runs from power-on, as a SoC's whose firmware started it
# (rangedog running=1), on a board booted with watchdog.open_timeout=: the
# kernel feeds it until a process opens it. rangedog stands for the board's
# own driver, loaded early at a boot by a unit of the test's, which marks the
# load on the console. The enabled package takes it over with no stop in
# between; a setting that the check refuses leaves it running, and the board
# resets when the kernel's feeding ends (or, without watchdog sysfs, where
# the check asked the driver, one timeout after it). Beside it, how long a
# boot leaves the board unprotected: from qemu's start to its first feed.
# Each boot's part follows the loader's record, not walk_boot: the refused
# boot's reset may come before this walk runs there.
record=/var/lib/velnor-test/power-on
loader=/var/lib/velnor-test/power-on-load
# The boot's clock against the host's: a mark, and the monotonic seconds at it.
clock_mark() {
    cut -d' ' -f1 /proc/uptime > "$out/$1"
    mark "$1"
}
case $(cut -d' ' -f1 "$record" 2> /dev/null) in
'')
    # The board's own driver, armed by the enabled supervisor at this boot:
    # first fed when the package opened it.
    wait_for_supervisor
    wait_for_log_lines $(($(log_lines) + 1))
    clock_mark power-on-clock-plain
    node_and_arming > "$out/power-on-plain.times"
    # rangedog in its place from the next boot on, running from its load.
    cat > "$loader" <<LOADER
#!/bin/sh
# rangedog, running from its load, at a boot that the record asks for it.
read -r phase boot < $record || exit 0
case \$phase in
take-over) next=taken-over ;;
refuse) next=refused ;;
*) exit 0 ;;
esac
insmod /lib/modules/\$(uname -r)/extra/rangedog.ko max_timeout=$NARROW_MAXIMUM timeout=$NARROW_MAXIMUM running=1
echo "@@mark power-on-loaded-\$phase" > /dev/ttyAMA0
echo "\$next \$(cat /proc/sys/kernel/random/boot_id)" > $record
sync $record
LOADER
    test_driver_at_boot power-on "/bin/sh $loader"
    systemctl enable velnor-test-power-on.service 2> /dev/null
    echo take-over > "$record"
    reboot_kept power-on-rebooting
    ;;
taken-over)
    # Taken over by the enabled supervisor at the node: nothing stopped it.
    wait_for_supervisor
    wait_for_log_lines $(($(log_lines) + 1))
    clock_mark power-on-clock-running
    { cat /sys/module/rangedog/parameters/stops /sys/module/rangedog/parameters/first_feed_ms
      supervisor_arguments; holds_device; cat "$watchdog/state" 2> /dev/null; } > "$out/power-on.running" 2>&1
    unit_warnings -b > "$out/power-on.warnings" 2>&1
    journalctl -b --no-pager -o cat -u velnor_ini.service > "$out/power-on.journal"
    # A setting that the check refuses, at the next boot.
    set_dropin power-on '[Service]' 'Environment=VELNOR_TIMEOUT=60'
    echo refuse > "$record"
    reboot_kept power-on-rebooting-refused
    ;;
refused)
    if [ "$(cut -d' ' -f2 "$record")" = "$(cat /proc/sys/kernel/random/boot_id)" ]; then
        # The refused boot itself: the reset is coming.
        sleep 600
    fi
    # The boot after: what the refused one said, and the board's own driver back.
    journalctl -b -1 --no-pager -o cat -u velnor_ini.service > "$out/power-on-refused.journal" 2>&1
    set_dropin power-on
    rm -f "$record" "$loader"
    board_driver_back power-on
    ;;
esac
