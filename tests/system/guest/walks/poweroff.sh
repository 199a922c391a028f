# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# An enabled, feeding supervisor, then the board powered off.
send_directory "$out"
mark poweroff
systemctl poweroff
sleep 600
