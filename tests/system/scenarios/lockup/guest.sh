#!/bin/busybox sh
# shellcheck shell=sh
# A hard lockup: the only CPU spins with interrupts off, so no timer of the
# kernel runs again. The host bounds the wait for a reset that may never come.
# shellcheck source=../../guest/board.sh
. /guest/board.sh

supervise 6 1
wait_for_log_lines 2
mark frozen
insmod /lockup.ko
mark lockup-returned
sleep 600
