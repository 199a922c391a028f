#!/bin/busybox sh
# shellcheck shell=sh
# The watchdog probe's transcript of the whole interface, then its reset.
# shellcheck source=../../guest/board.sh
. /guest/board.sh

/velnor/watchdog_probe /dev/watchdog0 $WATCHDOG > /dev/hvc0 2>&1
sleep 600
