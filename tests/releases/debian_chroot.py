"""A Debian release installed on the host, for tools of that release that run
on any machine (its lintian, its systemd-analyze): debootstrap of the host's
own architecture, from the Debian archive that this machine's package sources
name, with the packages asked for, kept under ~/.cache/velnor (or
$VELNOR_IMAGE_CACHE) and named by a hash of the suite, the archive's release
file, the packages and this builder. Building one needs root.
"""

import hashlib
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))

import debian_archive  # noqa: E402
import test_cache  # noqa: E402


def chroot_key(suite, packages, release_file):
    digest = hashlib.sha256()
    with open(release_file, "rb") as item:
        release = item.read()
    with open(os.path.abspath(__file__), "rb") as item:
        builder = item.read()
    for part in (suite.encode(), release, " ".join(packages).encode(), builder):
        digest.update(hashlib.sha256(part).digest())
    return digest.hexdigest()[:16]


def suite_sources(work, suite):
    """A private apt state that knows `suite` at the machine's Debian archive."""
    mirror = debian_archive.debian_mirror(os.path.join(work, "machine"))
    debian_archive.apt_root(work, "Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n"
                         "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n" % (mirror, suite))
    return debian_archive.debian_archive(work, suite)


def ensure(work, suite, packages):
    """The root of the cached chroot of `suite` with `packages`, built first if
    there is none."""
    archive, release_file = suite_sources(work, suite)
    started = time.monotonic()

    def build(partial):
        subprocess.run(["debootstrap", "--variant=minbase", "--include=" + ",".join(packages), suite, partial,
                        archive], check=True, stdout=subprocess.DEVNULL)

    root, now = test_cache.ensure("chroot-%s-%s" % (suite, chroot_key(suite, packages, release_file)), build,
                                  "chroot-%s" % suite)
    print("# Debian %s on the host: %s, %s" % (suite, "built in %.0f s" % (time.monotonic() - started) if now
                                               else "cached", root))
    return root


def run(root, command, **options):
    """`command` inside the chroot, with its /proc."""
    proc = os.path.join(root, "proc")
    subprocess.run(["mount", "-t", "proc", "proc", proc], check=True)
    try:
        return subprocess.run(["chroot", root] + command, **options)
    finally:
        subprocess.run(["umount", proc], check=True)
