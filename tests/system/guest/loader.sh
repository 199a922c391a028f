#!/bin/busybox sh
# shellcheck shell=sh
# The Debian image's boot loader: mounts the disk, then either runs
# debootstrap's second stage in it and powers off, or copies the run's payload
# over it (the disk is a snapshot) and hands over to systemd.
# shellcheck source=preamble.sh
. /guest/preamble.sh
tries=0
while [ ! -e /dev/vda ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
mkdir -p /newroot
if ! mount -t ext4 /dev/vda /newroot; then
    echo "@@mark root-mount-failed" > /dev/console
    echo o > /proc/sysrq-trigger
fi
case " $(cat /proc/cmdline) " in
*" velnor.stage=install "*)
    mount -t proc proc /newroot/proc
    mount -t sysfs sys /newroot/sys
    mount -o bind /dev /newroot/dev
    if chroot /newroot /debootstrap/debootstrap --second-stage > /dev/console 2>&1 &&
        rm /newroot/etc/dpkg/dpkg.cfg.d/image-build-unsafe-io; then
        echo "@@mark second-stage-done" > /dev/console
    else
        echo "@@mark second-stage-failed" > /dev/console
        tail -30 /newroot/debootstrap/debootstrap.log > /dev/console 2>&1
    fi
    # The second stage unmounts what it mounted itself.
    umount /newroot/dev /newroot/sys /newroot/proc 2>/dev/null
    sync
    umount /newroot
    sync
    echo o > /proc/sysrq-trigger
    ;;
*)
    if [ -d /payload ]; then cp -a /payload/. /newroot/; fi
    # /run as Debian's initramfs hands it over, which systemd keeps: noexec,
    # so that nothing of the package runs from there.
    mount -t tmpfs -o nodev,noexec,nosuid,size=10%,mode=0755 tmpfs /newroot/run
    umount /proc /sys /dev
    exec switch_root /newroot /lib/systemd/systemd
    ;;
esac
sleep 600
