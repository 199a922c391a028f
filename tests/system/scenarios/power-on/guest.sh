#!/bin/busybox sh
# shellcheck shell=sh
# A watchdog that runs from power-on (the firmware's, or softdog started at
# its load) and a userspace that never opens it, as a boot stopped before the
# supervisor would: the board resets all the same. The driver's registration
# time comes from the kernel's own log, against the boot's clock at the mark.
# shellcheck source=../../guest/board.sh
. /guest/board.sh

dmesg | sed -n 's/^\[ *\([0-9.]*\)\] \(rangedog: registered\|softdog: initialized\).*/\1/p' | head -n 1 \
    > /results/registered
cat /sys/module/watchdog/parameters/open_timeout > /results/open-timeout
cat $WATCHDOG/state > /results/state
cut -d' ' -f1 /proc/uptime > /results/marked
mark watched
send_results /results registered open-timeout state marked
sleep 600
