# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# The enabled supervisor killed (SIGKILL) at the drop-in's timeout, right after
# a keep-alive: nothing feeds the watchdog from then, and it resets the board
# one timeout later. Where the board comes back (its reset done in place, as a
# board's own), the next boot says that the watchdog reset it, and what the
# board's journal and the fleet's collector hold of the killed run.
case $walk_boot in
1)
    set_dropin timeout '[Service]' "Environment=VELNOR_TIMEOUT=$DROPIN_TIMEOUT VELNOR_INTERVAL=$DROPIN_INTERVAL"
    systemctl restart velnor_ini.service
    wait_for_log_lines $(($(log_lines) + 1))
    settle_settings
    send_directory "$out"
    end_feeding killed kill -s KILL
    sleep 600
    ;;
2)
    wait_for_supervisor
    wait_for_log_lines $(($(log_lines) + 1))
    journalctl --sync
    # The line that says the watchdog reset the board, with its fields, in
    # every boot the journal holds.
    journalctl --no-pager -o json MESSAGE_ID="$LAST_RESET_MESSAGE_ID" > "$out/last-reset.json"
    tr -d - < /proc/sys/kernel/random/boot_id > "$out/last-reset.boot"
    # ... and as an administrator finds it, by the unit.
    journalctl --no-pager -b -u velnor_ini.service -o cat | grep -c 'the last reset of this board' \
        > "$out/last-reset.by-unit"
    cp "$state/last-line-fed" "$out/killed.last-line"
    journal_json _SYSTEMD_INVOCATION_ID="$(cat "$state/last-invocation-fed")" > "$out/killed.board.json"
    cp "$state/last-invocation-fed" "$out/killed.invocation"
    # The collector's, read by the host, once the upload has caught up.
    sleep 10
    ;;
esac
