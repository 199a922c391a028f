#!/bin/busybox sh
# shellcheck shell=sh
# A hung supervisor that still exists: stopped for less than the timeout
# and continued, then stopped for good.
# shellcheck source=../../guest/board.sh
. /guest/board.sh

supervise 6 1
wait_for_log_lines 2
mark stopped
kill -STOP $supervisor
sleep 4
kill -CONT $supervisor
mark continued
before=$(log_lines)
wait_for_log_lines $((before + 3))
echo "$before" > /results/lines.before
log_lines > /results/lines.after
send_results /results lines.before lines.after supervisor.err
kill -STOP $supervisor
mark fed-no-more
sleep 600
