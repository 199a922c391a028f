# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# The board powered off while the enabled supervisor feeds, as the walk before
# left it.
supervisor_state > "$out/poweroff.running" 2>&1
send_directory "$out"
mark poweroff
systemctl poweroff
sleep 600
