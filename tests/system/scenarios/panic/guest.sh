#!/bin/busybox sh
# shellcheck shell=sh
# A kernel panic; panic=0 keeps the kernel from rebooting by itself.
# shellcheck source=../../guest/board.sh
. /guest/board.sh

supervise 6 1
wait_for_log_lines 2
mark crash
echo c > /proc/sysrq-trigger
sleep 600
