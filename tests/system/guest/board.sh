# shellcheck shell=sh
# The board's init, sourced by each scenario's: the watchdog's driver with the
# boot's module parameters, the consoles, the sensor fixture over sysfs, and
# the helpers. It leaves WATCHDOG naming the driver's class directory and
# `supervise ARGUMENTS` starting the supervisor in the background.
# shellcheck source=preamble.sh
. /guest/preamble.sh
# WATCHDOG_PARAMETERS, REFUSED_TIMEOUT and DEFAULT_TIMEOUT, written for the boot.
# shellcheck source=/dev/null
. /guest/settings.sh
# shellcheck disable=SC2086 # one word per parameter
insmod /watchdog.ko $WATCHDOG_PARAMETERS || echo "@@mark watchdog-driver-failed" > /dev/console
# A console's node can exist a moment before its port is bound, and opening it
# then fails with ENODEV, so each is tried until it opens. The watchdog's node is
# only waited for: opening it would arm it.
for node in /dev/hvc0 /dev/hvc1; do
    tries=0
    while ! stty -F "$node" > /dev/null 2>&1 && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
done
tries=0
while [ ! -e /dev/watchdog0 ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
# Held open for the whole boot: the console's settings last only while it is open.
exec 3<>/dev/hvc0 4<>/dev/hvc1
stty -F /dev/hvc0 raw -echo
stty -F /dev/hvc1 raw -echo
# The driver's own view, kept apart from the fixture mounts below.
mkdir -p /realsys /results
mount -t sysfs sys /realsys
# shellcheck disable=SC2034 # for the scenario
WATCHDOG=/realsys/class/watchdog/watchdog0
# The sensor fixture, over the directories of the real sysfs paths.
if [ -d /sys/devices/virtual/thermal ]; then
    mount -t tmpfs fixture /sys/devices/virtual/thermal
    cp -a /fixture/devices/virtual/thermal/. /sys/devices/virtual/thermal/
else
    mount -t tmpfs fixture /sys/devices/virtual
    cp -a /fixture/devices/virtual/. /sys/devices/virtual/
fi
if [ -d /sys/bus/i2c/drivers ]; then
    mount -t tmpfs fixture /sys/bus/i2c/drivers
    cp -a /fixture/bus/i2c/drivers/. /sys/bus/i2c/drivers/
else
    mount -t tmpfs fixture /sys/bus
    cp -a /fixture/bus/. /sys/bus/
fi
# The watchdog's class device where the fixture's tmpfs covers its directory
# (softdog's and rangedog's are virtual devices), shown again: the unit's
# arming step reads it where the kernel puts it.
if [ -d /realsys/devices/virtual/watchdog ] && [ ! -e /sys/devices/virtual/watchdog ]; then
    mkdir /sys/devices/virtual/watchdog
    mount --bind /realsys/devices/virtual/watchdog /sys/devices/virtual/watchdog
fi
export HOSTNAME=qemu-board
cd /results || exit 1

SERIAL=/dev/console HEARTBEAT_LOG=/results/watchdog.log LOG_WAIT_TRIES=300
# shellcheck source=helpers.sh
. /guest/helpers.sh
supervise() {
    MYHOME=/results /velnor/velnor_ini "$@" > /dev/hvc0 2> /results/supervisor.err &
    # shellcheck disable=SC2034 # for the scenario
    supervisor=$!
}
