# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# The enabled supervisor across the board's reboots: after `systemctl reboot`
# running with nobody starting it, though the board's local file systems come
# long after its watchdog's node; a restart and a drop-in; the reset one
# timeout after a stop, and after that reset the supervisor back. Its journal
# goes to the fleet's collector, which the host stops for two outages: one
# across the stop's reset, one while the supervisor feeds. Where systemd has
# it (254 on), a soft reboot last: a new userspace on the same kernel, which
# the supervisor feeds across, the same process.
case $walk_boot in
1)
    upload_to_collector > "$out/collector.log" 2>&1
    log_lines > "$state/lines-before-boot"
    cp "$HEARTBEAT_LOG" "$state/log-before-reboot"
    # A local file system that comes long after the node at the next boot, as
    # a large card's after an fsck: a mount that waits for a slow service.
    cp /velnor-test/slow-disk.service /etc/systemd/system/
    mkdir -p /srv/slow
    echo 'tmpfs /srv/slow tmpfs x-systemd.requires=slow-disk.service 0 0' >> /etc/fstab
    reboot_kept rebooting
    ;;
2)
    # After `systemctl reboot`, with the supervisor enabled: nobody starts it.
    after_boot reboot
    # The slow file system gone again: the boots after this one are quick.
    sed -i '\|^tmpfs /srv/slow |d' /etc/fstab
    rm /etc/systemd/system/slow-disk.service
    systemctl daemon-reload
    cp "$HEARTBEAT_LOG" "$out/reboot.log"
    cp "$state/log-before-reboot" "$out/"
    pid=$(supervisor_pid)
    systemctl restart velnor_ini.service
    echo $? > "$out/restart.status"
    sleep 12
    { supervisor_state; echo "$pid"; supervisor_pid; } > "$out/restart.state" 2>&1
    # A drop-in of its own timeout and interval, then a restart.
    set_dropin timeout '[Service]' "Environment=VELNOR_TIMEOUT=$DROPIN_TIMEOUT VELNOR_INTERVAL=$DROPIN_INTERVAL"
    systemctl restart velnor_ini.service
    echo $? > "$out/dropin.status"
    before=$(log_lines)
    # What the disk is given per heartbeat line: the sectors written meanwhile
    # by everything (field 7), and the bytes the supervisor sent to storage.
    supervisor=$(supervisor_pid)
    written=$(awk '{ print $7 }' /sys/block/vda/stat)
    sent=$(sed -n 's/^write_bytes: //p' "/proc/$supervisor/io")
    sleep 21
    { supervisor_state; echo "$before $(log_lines)"; } > "$out/dropin.state" 2>&1
    echo "$(($(awk '{ print $7 }' /sys/block/vda/stat) - written)) $(($(sed -n 's/^write_bytes: //p' \
        "/proc/$supervisor/io") - sent)) $before $(log_lines)" > "$out/dropin.disk"
    tail -n 4 "$HEARTBEAT_LOG" > "$out/dropin.lines"
    send_directory "$out"
    id=$(invocation velnor_ini.service)
    # The collector away from here, across the reset and the next boot's start.
    mark collector-stop
    end_feeding stopped-after-reboot stop
    # Every line the stopped supervisor wrote is in the journal: one per heartbeat-log line.
    out=/velnor-test/out2-stop
    mkdir -p $out
    # What was written before the stop is stored once --sync returns.
    journalctl --sync
    journal_json _SYSTEMD_INVOCATION_ID="$id" > "$out/stop.journal"
    echo "$before $(log_lines)" > "$out/stop.lines"
    send_directory "$out"
    sleep 600
    ;;
3)
    # After the watchdog's reset, with the drop-in's timeout.
    after_boot reset
    # The collector back: what the board's journal kept of the last boot reaches it.
    mark collector-start
    journal_json -b -1 -u velnor_ini.service > "$out/outage-reset.board.json"
    # An outage longer than the upload's retries while the supervisor feeds.
    sleep 15
    id=$(invocation velnor_ini.service)
    mark collector-stop
    sleep "$OUTAGE"
    mark collector-start
    sleep 20
    journalctl --sync
    journal_json _SYSTEMD_INVOCATION_ID="$id" > "$out/outage.board.json"
    if systemctl --help 2>/dev/null | grep -q soft-reboot; then
        supervisor_pid > "$state/soft-reboot.pid"
        log_lines > "$state/soft-reboot.lines"
        send_directory "$out"
        wait_for_log_lines $(($(log_lines) + 1))
        mark soft-rebooting
        systemctl soft-reboot
        sleep 600
    fi
    ;;
4)
    # After the soft reboot: the same supervisor, feeding on; its heartbeat
    # lines across it, whose gaps are the unfed window.
    wait_for_supervisor
    sleep 12
    { supervisor_state; cat "$state/soft-reboot.pid"; supervisor_pid; } > "$out/soft-reboot.running" 2>&1
    systemctl --failed --no-legend --plain > "$out/soft-reboot.failed" 2>&1
    sed -n "$(($(cat "$state/soft-reboot.lines") - 1)),\$p" "$HEARTBEAT_LOG" > "$out/soft-reboot.lines"
    journalctl -b --no-pager -o cat -u velnor_ini.service > "$out/soft-reboot.journal"
    ;;
esac
