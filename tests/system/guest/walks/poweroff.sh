# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# A board of its own: enabled, fed, then powered off.
dpkg -i /velnor-test/velnor.deb > "$out/poweroff.install" 2>&1
systemctl enable --now velnor_ini.service > "$out/poweroff.enable" 2>&1
wait_for_log_lines 2
supervisor_state > "$out/poweroff.running" 2>&1
send_directory "$out"
mark poweroff
systemctl poweroff
sleep 600
