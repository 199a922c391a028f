#!/bin/busybox sh
# shellcheck shell=sh
# A driver that cannot set a timeout (no WDIOF_SETTIMEOUT): the unit's arming
# step chooses what it holds, and the supervisor, asked for another timeout,
# feeds it at the one it holds, at an interval that fits, until it is killed;
# then the reset one timeout later.
# shellcheck source=../../guest/board.sh
. /guest/board.sh
# In the supervisor's place where only the arming step is run, a program that
# does nothing (busybox's applets go by their argv[0], which the step sets).
printf '#!/bin/sh\n' > /results/nothing && chmod +x /results/nothing

cat $WATCHDOG/options > /results/options 2> /dev/null
/velnor/velnor-service arm '' '' /results/nothing > /dev/null 2> /results/arm.err
echo $? > /results/arm.status
supervise 60 5
# Four keep-alives: at 5 s apart, the driver's timeout would have passed before the second.
wait_for_log_lines 4
cp /results/watchdog.log /results/log
send_results /results options arm.err arm.status log supervisor.err
kill -KILL $supervisor
mark fed-no-more
sleep 600
