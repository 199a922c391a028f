#!/bin/busybox sh
# shellcheck shell=sh
# Resident memory of the supervisor and the monitor after their first
# cycles, beside busybox's watchdog daemon on the same device.
# shellcheck source=../../guest/board.sh
. /guest/board.sh

supervise 6 1
/velnor/velnor > /dev/hvc0 2> /dev/null &
monitor=$!
# The monitor's first alive line comes after 10 s.
sleep 11
cat /proc/$supervisor/smaps_rollup > /results/velnor_ini.smaps
cat /proc/$monitor/smaps_rollup > /results/velnor.smaps
kill -KILL $supervisor $monitor
# The device is free once the killed supervisor has exited, not when the signal is sent.
wait $supervisor $monitor 2> /dev/null
watchdog -F -t 1 -T 6 /dev/watchdog0 2> /results/busybox.err &
daemon=$!
sleep 2
cat /proc/$daemon/smaps_rollup > /results/watchdog.smaps
kill -TERM $daemon
wait $daemon
send_results /results velnor_ini.smaps velnor.smaps watchdog.smaps busybox.err
mark "done"
reboot -f
