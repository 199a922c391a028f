# shellcheck shell=sh
# The start of every init of the emulated machines, sourced first: busybox's
# commands, the kernel's file systems, and the modules in /modules in their order.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in /modules/*.ko; do insmod "$module" || echo "@@mark insmod-failed $module" > /dev/console; done
