# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# User namespaces refused (user.max_user_namespaces=0): both units start and
# the supervisor arms the watchdog all the same.
sysctl -q -w user.max_user_namespaces=0
unshare -U true > "$out/userns.unshare" 2>&1
echo $? >> "$out/userns.unshare"
before=$(supervisor_pid)
cursor=$(cursor_now)
systemctl restart velnor_ini.service
echo $? > "$out/userns.status"
systemctl start velnor.service
sleep 3
{ supervisor_state; echo "$before"; supervisor_pid; systemctl is-active velnor.service; } > "$out/userns.state" 2>&1
journalctl --no-pager -o cat --after-cursor="$cursor" -u velnor_ini.service -u velnor.service > "$out/userns.journal"
systemctl stop velnor.service
sysctl -q -w user.max_user_namespaces=15000
