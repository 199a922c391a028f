#!/bin/busybox sh
# shellcheck shell=sh
# The kick tool alone on an idle watchdog: opening starts it, nothing stops it.
# shellcheck source=../../guest/board.sh
. /guest/board.sh

cat $WATCHDOG/state > /results/state.before
/velnor/dornik > /results/kick.out 2> /results/kick.err
status=$?
mark fed-no-more
echo $status > /results/kick.status
cat $WATCHDOG/state > /results/state.after
cat $WATCHDOG/timeout > /results/timeout
send_results /results state.before kick.out kick.err kick.status state.after timeout
sleep 600
