#!/bin/busybox sh
# shellcheck shell=sh
# CPU hogs on every CPU, most of the free memory taken and touched over and
# over, and file-system churn, for five timeouts beside the supervisor.
# shellcheck source=../../guest/board.sh
. /guest/board.sh

supervise 4 2
wait_for_log_lines 1
mark load-start
hogs=""
cpu=0
while [ $cpu -lt "$(grep -c ^processor /proc/cpuinfo)" ]; do
    (while :; do :; done) &
    hogs="$hogs $!"
    cpu=$((cpu + 1))
done
taken=$(awk '/^MemAvailable:/ { print int($2 * 0.8) }' /proc/meminfo)
dd if=/dev/zero of=/dev/null bs="${taken}k" count=1000000 2>/dev/null &
hogs="$hogs $!"
(while :; do
    file=0
    while [ $file -lt 50 ]; do echo $file > /tmp/churn.$file; file=$((file + 1)); done
    rm -f /tmp/churn.*
    sync
done) &
hogs="$hogs $!"
sleep 5
cat /proc/meminfo > /results/meminfo
sleep 15
# shellcheck disable=SC2086 # one word per process
kill $hogs
mark load-end
before=$(log_lines)
wait_for_log_lines $((before + 1))
# Stopped in its sleep, with this cycle's line in the log.
sleep 0.5
kill -STOP $supervisor
cp /results/watchdog.log /results/log
send_results /results log supervisor.err meminfo
mark "done"
reboot -f
