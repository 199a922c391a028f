# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# The heartbeat log's directory read-only, then broken (a file where it should
# be): each start arms the watchdog all the same, prints the log-open message
# and feeds on. Then the log comes back.
for case in read-only broken; do
    if [ $case = read-only ]; then
        # All of /var/log but the journal, which the checks read.
        mount --bind /var/log /var/log
        mount -o remount,bind,ro /var/log
        mount --bind /var/log/journal /var/log/journal
        mount -o remount,bind,rw /var/log/journal
    else
        mv /var/log/velnor /var/log/velnor.aside
        echo "not a directory" > /var/log/velnor
    fi
    touch /var/log/velnor/probe > "$out/log-$case.writable" 2>&1
    echo $? >> "$out/log-$case.writable"
    cursor=$(cursor_now)
    systemctl restart velnor_ini.service
    echo $? > "$out/log-$case.status"
    # The lines the log shows once the supervisor before has stopped (its
    # descriptor, opened before the read-only mount, still wrote): none are
    # added while the log cannot be written.
    before=$(log_lines)
    id=$(invocation velnor_ini.service)
    # Two keep-alives at the unit's interval.
    sleep 22
    { supervisor_state; echo "$before $(log_lines)"; } > "$out/log-$case.state" 2>&1
    journalctl --sync
    journal_json _SYSTEMD_INVOCATION_ID="$id" > "$out/log-$case.journal.json"
    journalctl --no-pager -o cat --after-cursor="$cursor" -u velnor_ini.service > "$out/log-$case.journal"
    if [ $case = read-only ]; then
        umount /var/log/journal
        umount /var/log
    else
        rm /var/log/velnor
        mv /var/log/velnor.aside /var/log/velnor
    fi
done
before=$(log_lines)
systemctl restart velnor_ini.service
wait_for_log_lines $((before + 1))
echo "$before $(log_lines)" > "$out/log-back.lines"
