# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# The board powered off while the enabled supervisor feeds, as the walk before
# left it, on a board that cannot cut its own power: the test's lockup module
# stops it at the power-off, before the firmware would, and its watchdog, which
# the kernel does not stop (watchdog.stop_on_reboot=0), counts on. Forced
# (systemctl poweroff --force): no unit is stopped, and only
# systemd-shutdown's last step can release the watchdog (poweroff -f, which
# runs not even that, is the forced-poweroff walk's). At the drop-in's
# timeout, so that two of them are soon watched.
set_dropin timeout '[Service]' "Environment=VELNOR_TIMEOUT=$DROPIN_TIMEOUT VELNOR_INTERVAL=$DROPIN_INTERVAL"
systemctl restart velnor_ini.service
wait_for_log_lines $(($(log_lines) + 1))
insmod /velnor-test/modules/lockup.ko at_power_off=1
supervisor_state > "$out/poweroff.running" 2>&1
cat /sys/module/watchdog/parameters/stop_on_reboot > "$out/poweroff.stop-on-reboot" 2>&1
shut_down_fed poweroff --force
