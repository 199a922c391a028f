# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# The package installed and the supervisor enabled and started, as a board
# that runs it is, for the walks that begin there.
dpkg -i /velnor-test/velnor.deb > "$out/enabled.install" 2>&1
systemctl enable --now velnor_ini.service > "$out/enabled.enable" 2>&1
wait_for_log_lines 2
supervisor_state > "$out/enabled.running" 2>&1
