#!/bin/busybox sh
# shellcheck shell=sh
# Arming against the driver, the cycle, the kick tool while the supervisor
# holds the device, timeouts the driver refuses, and the reset once the supervisor dies.
# shellcheck source=../../guest/board.sh
. /guest/board.sh
# In the supervisor's place where only the arming step is run, a program that
# does nothing (busybox's applets go by their argv[0], which the step sets).
printf '#!/bin/sh\n' > /results/nothing && chmod +x /results/nothing

# The range as sysfs shows it, where the kernel has it (from 6.1); the one to
# refuse comes from the driver's table, for every kernel.
for name in identity min_timeout max_timeout; do cat $WATCHDOG/$name > /results/$name 2> /dev/null; done
# The unit's arming step against this kernel's sysfs, or its driver where the
# kernel shows nothing, with a supervisor in its place that does nothing.
for timeout in 7 "$DEFAULT_TIMEOUT"; do
    /velnor/velnor-service arm "$timeout" 1 /results/nothing > /dev/null 2> "/results/check.$timeout.err"
    echo $? > "/results/check.$timeout.status"
done
# ... and with neither set, as the package's unit runs it by default.
/velnor/velnor-service arm '' '' /results/nothing > /dev/null 2> /results/check.default.err
echo $? > /results/check.default.status
/velnor/velnor_ini abc 1 > /results/zero.out 2> /results/zero.err
echo $? > /results/zero.status
/velnor/velnor_ini "$REFUSED_TIMEOUT" 1 > /results/above.out 2> /results/above.err
echo $? > /results/above.status
supervise 7 1
wait_for_log_lines 2
cat $WATCHDOG/timeout > /results/timeout
/velnor/dornik > /results/kick.out 2> /results/kick.err
echo $? > /results/kick.status
wait_for_log_lines 4
cp /results/watchdog.log /results/log
send_results /results identity min_timeout max_timeout check.7.status check.7.err \
    "check.$DEFAULT_TIMEOUT.status" "check.$DEFAULT_TIMEOUT.err" check.default.status check.default.err zero.out zero.err zero.status above.out above.err above.status \
    timeout kick.out kick.err kick.status log supervisor.err
kill -KILL $supervisor
mark fed-no-more
sleep 600
