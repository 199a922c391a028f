#!/usr/bin/env python3
"""The packages against the Debian releases that the host is not: Debian 13's
own lintian on both packages, and Debian 11's systemd (247, as old as the board
systems that carry 245 to 249) on the units, each in a cached chroot of its
release (debian_chroot.py). lintian fails on any error or warning the package
does not override with a reason; systemd-analyze verify may say nothing of the
units but that a key it does not know yet is ignored, for the keys whose lines
say so (KNOWN_NEWER)."""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

import debian_chroot

# Keys newer than the oldest systemd checked, which the units' comments say an
# older one ignores.
KNOWN_NEWER = {"PrivateIPC"}
UNITS = ("velnor_ini.service", "velnor_ini-watchdog-check.service", "velnor.service")


def check_lintian(root, packages):
    """Debian 13's lintian on each package; returns the failures."""
    inside = os.path.join(root, "tmp", "velnor-lintian")
    shutil.rmtree(inside, ignore_errors=True)
    os.makedirs(inside)
    failures = []
    try:
        for package in packages:
            shutil.copy(package, inside)
            name = os.path.basename(package)
            result = debian_chroot.run(root, ["lintian", "--fail-on", "error,warning", "/tmp/velnor-lintian/" + name],
                                       capture_output=True, text=True)
            report = "\n".join(line for line in (result.stdout + result.stderr).splitlines()
                               if "running with root privileges" not in line)
            version = debian_chroot.run(root, ["lintian", "--version"], capture_output=True, text=True).stdout.strip()
            if result.returncode != 0:
                failures.append("%s (%s): %s" % (name, version, report))
            else:
                print("ok - %s: %s clean%s" % (name, version, (":\n" + report) if report else ""))
    finally:
        shutil.rmtree(inside)
    return failures


def check_units(root, work, package):
    """Debian 11's systemd-analyze verify on the units, installed in a copy of
    the chroot; returns the failures."""
    copy = os.path.join(work, "units-root")
    subprocess.run(["rm", "-rf", copy], check=True)
    subprocess.run(["cp", "-a", root, copy], check=True)
    subprocess.run(["dpkg-deb", "-x", package, copy], check=True)
    sys_directory = os.path.join(copy, "sys")
    # The manager it sets up for the check looks for its cgroup.
    subprocess.run(["mount", "--rbind", "/sys", sys_directory], check=True)
    try:
        version = debian_chroot.run(copy, ["systemd-analyze", "--version"], capture_output=True,
                                    text=True).stdout.splitlines()[0]
        result = debian_chroot.run(copy, ["systemd-analyze", "verify", "--man=no"]
                                   + ["/usr/lib/systemd/system/" + unit for unit in UNITS],
                                   capture_output=True, text=True)
    finally:
        subprocess.run(["umount", "-R", sys_directory], check=True)
        subprocess.run(["rm", "-rf", copy], check=True)
    said = [re.sub(r"\x1b\[[0-9;]*m", "", line) for line in (result.stdout + result.stderr).splitlines() if line]
    ignored = [line for line in said
               if re.search(r"Unknown key name '(%s)' in section 'Service', ignoring\.$" % "|".join(KNOWN_NEWER), line)]
    rest = [line for line in said if line not in ignored]
    if result.returncode != 0 or rest:
        return ["systemd-analyze verify (%s): status %d: %s" % (version, result.returncode, "\n".join(rest))]
    print("ok - the units on %s: every setting parsed%s" % (version, "".join("\n  (" + line + ")" for line in ignored)))
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--packages", required=True, help="directory of the Debian packages")
    parser.add_argument("--work", required=True, help="a directory for the chroots' package states and copies")
    arguments = parser.parse_args()
    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)
    packages = sorted(glob.glob(os.path.join(arguments.packages, "velnor_*.deb")))
    if len(packages) != 2:
        print("expected the host's and the arm64 package in %s, found %s" % (arguments.packages, packages))
        return 1
    # debootstrap does not resolve virtual packages: lintian's perl-openssl-abi-3 is named by its provider.
    trixie = debian_chroot.ensure(os.path.join(work, "trixie"), "trixie", ["lintian", "perl-openssl-defaults"])
    bullseye = debian_chroot.ensure(os.path.join(work, "bullseye"), "bullseye", ["systemd"])
    failures = check_lintian(trixie, packages + sorted(glob.glob(os.path.join(arguments.packages,
                                                                           "velnor-fleet_*.deb"))))
    failures += check_units(bullseye, work, [package for package in packages if package.endswith("_arm64.deb")][0])
    for failure in failures:
        print("FAIL - " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
