"""What the deployment test hands an emulated Debian board: the packages, the
guest's shell (guest/deployment.sh and its walks), the settings the walks run
with, the test's own units and kernel modules. The boot loader copies it over
the disk's snapshot at each boot (debian_image.build_loader); the checks read
the same settings."""

import os
import re
import shutil
import subprocess

import initramfs
from drivers import DRIVERS

# The board's watchdog, as qemu emulates it.
WATCHDOG = DRIVERS["i6300esb"]
# The test's own bound on the wait for a watchdog node that does not come.
DEVICE_WAIT_SECONDS = 15
# What the drop-in after the reboot sets.
DROPIN_TIMEOUT = 30
DROPIN_INTERVAL = 5
# The stop of the service slow to stop, beyond the drop-in's timeout.
SLOW_STOP_SECONDS = 45
# How long after the watchdog's node the slow disk lets the local file
# systems come, at the reboot.
SLOW_DISK_SECONDS = 30
# The narrow-range driver's maximum (rangedog's, as sunxi's).
NARROW_MAXIMUM = 16
# How long the fleet's collector is away while the supervisor feeds: longer
# than the upload's own retries, which give up within seconds.
OUTAGE_SECONDS = 130
# The journal field of the line that says the watchdog reset the board.
LAST_RESET_MESSAGE_ID = "53da7c94ee674421bbf6f5f211b07bd2"
# systemd's own runtime watchdog, while it holds the device: long enough for
# the daemon-reexec that turns it on under full emulation (10 s was not).
RUNTIME_WATCHDOG_SECONDS = 30

# The walks' settings, as guest/deployment.sh reads them (settings.sh).
GUEST_SETTINGS = (
    ("DEVICE_WAIT", DEVICE_WAIT_SECONDS),
    ("DROPIN_TIMEOUT", DROPIN_TIMEOUT),
    ("DROPIN_INTERVAL", DROPIN_INTERVAL),
    ("WATCHDOG_MODULE", WATCHDOG.module),
    ("NARROW_MAXIMUM", NARROW_MAXIMUM),
    ("RUNTIME_WATCHDOG", RUNTIME_WATCHDOG_SECONDS),
    ("OUTAGE", OUTAGE_SECONDS),
    ("LAST_RESET_MESSAGE_ID", LAST_RESET_MESSAGE_ID),
)

TEST_UNIT = """[Unit]
Description=The deployment test
After=multi-user.target

# It goes on through an isolation to rescue.target.
IgnoreOnIsolate=yes

[Service]
Type=exec
ExecStart=/velnor-test/run
StandardOutput=journal+console
StandardError=journal+console
"""

# A service whose stop takes longer than the watchdog's timeout.
SLOW_STOP_UNIT = """[Unit]
Description=A service slow to stop

[Service]
ExecStart=/bin/sleep infinity
ExecStop=/bin/sleep $SLOW_STOP
TimeoutStopSec=200
"""

# A disk slow to come, as a large card after an fsck: a local file system
# waits for it (x-systemd.requires=), and with it local-fs.target. It comes a
# while after the watchdog's node, which under emulation appears anywhere from
# a quarter to three quarters of a minute into the boot: a fixed delay from
# the boot's start would leave the node at times just before it, and test
# nothing.
SLOW_DISK_UNIT = """[Unit]
Description=A disk slow to come
DefaultDependencies=no

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=-/usr/bin/timeout 120 /bin/sh -c 'until [ -e /dev/watchdog0 ]; do sleep 0.2; done'
ExecStart=/bin/sleep $SLOW_DISK
"""

# The tests' own kernel modules that the walks load: rangedog (narrow-range)
# and lockup (poweroff).
TEST_MODULES = ("lockup", "rangedog")


def prepare_payload(directory, packages, walk_scripts, test_modules, modules=None):
    """What the boot loader copies over the disk's snapshot at each boot: the
    packages, the walks' scripts (`walk_scripts`: {walk: its guest.sh}) and
    their settings, the test's units and its kernel modules (`test_modules`, by
    name), and for the board kernel its modules."""
    test = os.path.join(directory, "velnor-test")
    os.makedirs(os.path.join(test, "walks"))
    os.makedirs(os.path.join(test, "modules"))
    for name, package in packages.items():
        shutil.copy(package, os.path.join(test, name))
    for name, module in test_modules.items():
        shutil.copy(module, os.path.join(test, "modules", name + ".ko"))
    for name, target in (("deployment.sh", "run"), ("helpers.sh", "helpers.sh"), ("common.sh", "common.sh")):
        with open(os.path.join(test, target), "wb") as item:
            item.write(initramfs.guest_script(name))
    for name, script in walk_scripts.items():
        shutil.copy(script, os.path.join(test, "walks", name + ".sh"))
    os.chmod(os.path.join(test, "run"), 0o755)
    with open(os.path.join(test, "settings.sh"), "w") as item:
        item.write(" ".join("%s=%s" % setting for setting in GUEST_SETTINGS) + "\n")
    with open(os.path.join(test, "slow-stop.service"), "w") as item:
        item.write(SLOW_STOP_UNIT.replace("$SLOW_STOP", str(SLOW_STOP_SECONDS)))
    with open(os.path.join(test, "slow-disk.service"), "w") as item:
        item.write(SLOW_DISK_UNIT.replace("$SLOW_DISK", str(SLOW_DISK_SECONDS)))
    units = os.path.join(directory, "etc", "systemd", "system")
    os.makedirs(os.path.join(units, "multi-user.target.wants"))
    with open(os.path.join(units, "velnor-test.service"), "w") as item:
        item.write(TEST_UNIT)
    os.symlink("../velnor-test.service", os.path.join(units, "multi-user.target.wants", "velnor-test.service"))
    # The consoles carry the marks, the results and the heartbeat lines; no login prompt on them.
    masked = ["serial-getty@%s.service" % console for console in ("ttyAMA0", "hvc0", "hvc1")]
    # Nor the five gettys beyond tty1's on virtual consoles, which no board has
    # a screen for, that Debian starts through getty-static.service where there
    # is no logind: seconds of every boot under full emulation.
    masked.append("getty-static.service")
    for unit in masked:
        os.symlink("/dev/null", os.path.join(units, unit))
    if modules:
        # Under /usr: the image's /lib is a link to it.
        shutil.copytree(modules, os.path.join(directory, "usr", "lib", "modules", os.path.basename(modules)))


def upgraded_package(package, work):
    """The same package at a higher version, as a rebuilt release would be."""
    tree = os.path.join(work, "upgrade-tree")
    shutil.rmtree(tree, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-R", package, tree], check=True)
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control) as item:
        text = item.read()
    version = re.search(r"^Version: (\S+)$", text, re.M).group(1)
    with open(control, "w") as item:
        item.write(text.replace("Version: " + version, "Version: %s+upgrade1" % version))
    out = os.path.join(work, "velnor-upgrade.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, out], check=True, stdout=subprocess.DEVNULL)
    return out, version
