#!/bin/sh
# The deployment test inside the emulated Debian board, run by velnor-test.service
# after each boot as root, outside any sandbox, as an administrator would. The
# board runs the walks its kernel command line names (velnor.walks=A,B,...),
# each a folder of walks/ with its guest.sh, one after another. The disk's snapshot lasts across
# the machine's resets, so each boot takes up where the one before left off: a
# walk that reboots the board, or has it reset, is run again at the next boot
# with walk_boot one higher, and the next walk begins once it returns. The
# host reads the marks and the result files.
set -u
# DEVICE_WAIT, DROPIN_TIMEOUT, DROPIN_INTERVAL and the others, written for the run.
# shellcheck source=/dev/null
. /velnor-test/settings.sh
watchdog=/sys/class/watchdog/watchdog0
SERIAL=/dev/ttyAMA0 HEARTBEAT_LOG=/var/log/velnor/watchdog.log LOG_WAIT_TRIES=400
# shellcheck source=helpers.sh
. /velnor-test/helpers.sh
# shellcheck source=common.sh
. /velnor-test/common.sh

# Held open for the whole run: the console's settings last only while it is open.
exec 4<>/dev/hvc1
stty -F /dev/hvc1 raw -echo
# The disk's snapshot lasts across the machine's resets: it counts the boots.
state=/var/lib/velnor-test
mkdir -p $state
boot=$(($(cat $state/boots 2>/dev/null || echo 0) + 1))
echo $boot > $state/boots
sync
out=/velnor-test/out$boot
mkdir -p $out
systemctl is-system-running --wait > $out/system-state$boot 2>&1
boot_times > $out/boot$boot.times
mark booted-$boot

walks=$(sed -n 's/.* velnor\.walks=\([^ ]*\).*/\1/p' /proc/cmdline | tr , ' ')
index=$(cat $state/walk-index 2>/dev/null || echo 1)
# One walk a line: cut would take a list of one walk for its every field.
while walk=$(echo "$walks" | tr ' ' '\n' | sed -n "${index}p") && [ -n "$walk" ]; do
    walk_boot=$(($(cat $state/walk-boot 2>/dev/null || echo 0) + 1))
    echo $walk_boot > $state/walk-boot
    sync
    mark "walk-$walk-$walk_boot"
    # shellcheck source=/dev/null
    . "/velnor-test/walks/$walk.sh"
    index=$((index + 1))
    echo $index > $state/walk-index
    echo 0 > $state/walk-boot
    sync
done
# Every walk returned: the board is done.
send_directory "$out"
mark walks-done
systemctl poweroff
sleep 600
