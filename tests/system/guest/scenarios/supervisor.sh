#!/bin/busybox sh
# shellcheck shell=sh
# Arming against the driver, the cycle, the kick tool while the supervisor
# holds the device, timeouts the driver refuses, and the reset once the supervisor dies.
# shellcheck source=../board.sh
. /guest/board.sh

for name in identity min_timeout max_timeout; do cat $WATCHDOG/$name > /results/$name; done
/velnor/velnor_ini abc 1 > /results/zero.out 2> /results/zero.err
echo $? > /results/zero.status
/velnor/velnor_ini $(($(cat $WATCHDOG/max_timeout) + 1)) 1 > /results/above.out 2> /results/above.err
echo $? > /results/above.status
supervise 7 1
wait_for_log_lines 2
cat $WATCHDOG/timeout > /results/timeout
/velnor/dornik > /results/kick.out 2> /results/kick.err
echo $? > /results/kick.status
wait_for_log_lines 4
cp /results/watchdog.log /results/log
send_results /results identity min_timeout max_timeout zero.out zero.err zero.status above.out above.err above.status \
    timeout kick.out kick.err kick.status log supervisor.err
kill -KILL $supervisor
mark fed-no-more
sleep 600
