# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# A restart after a run with a setting the unit refuses: the start fails,
# says that the watchdog is still running and when it resets the board, and
# it does.
set_dropin interval '[Service]' 'Environment=VELNOR_INTERVAL=5s'
settle_settings
cursor=$(cursor_now)
send_directory "$out"
end_feeding refused-restart restart 2> "$out/refused-restart.start"
echo $? > "$out/refused-restart.status"
wait_until_settled
{ systemctl is-failed velnor_ini.service; cat "$watchdog/state"; } > "$out/refused-restart.state" 2>&1
journal_with "not starting" journal_since "$cursor" velnor_ini.service > "$out/refused-restart.journal"
send_directory "$out"
sleep 600
