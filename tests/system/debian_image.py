"""A minimal Debian arm64 system (12 or 13, by its suite) on an ext4 disk image,
bootable with systemd in the emulated machine, built once and cached outside
the build tree.

debootstrap's first stage runs on the host (--foreign: it only unpacks); its
second stage, which runs the packages' maintainer scripts, runs inside the
emulated machine, since the host cannot run arm64 programs without a binfmt
handler, and this test changes nothing of the host's kernel. The Debian kernel's
modules go into the image so that its udev loads the drivers (indexed on the host). The image is
kept under ~/.cache/velnor (or $VELNOR_IMAGE_CACHE), named by a hash of what
went into it: the suite, the archive's release file, the package list, the
kernel and this builder. A board boots it through a disk overlay of its own, so one image serves
every run.
"""

import argparse
import concurrent.futures
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

import debian_archive
import emulated_boot
import initramfs
import kernel_tree
import test_cache

# The Debian releases of the boards: 12 and 13.
SUITES = ("bookworm", "trixie")

INCLUDE = ["systemd-sysv", "udev", "kmod", "logrotate", "stress", "procps", "systemd-journal-remote"]
IMAGE_SIZE = "2G"
INSTALL_LIMIT_SECONDS = 3600

LOADER_MODULES = ["virtio_mmio", "virtio_blk", "crc32c_generic", "ext4"]


def image_key(suite, kernel, release_file):
    with open(release_file, "rb") as item:
        release = item.read()
    with open(__file__, "rb") as item:
        builder = item.read() + initramfs.guest_script("preamble.sh") + initramfs.guest_script("loader.sh")
    digest = hashlib.sha256()
    for part in (suite.encode(), release, builder, os.path.basename(kernel).encode(), " ".join(INCLUDE).encode(),
                 subprocess.run(["debootstrap", "--version"], capture_output=True, check=True).stdout):
        digest.update(hashlib.sha256(part).digest())
    return digest.hexdigest()[:16]


def build_loader(path, tree, payload=None):
    """The boot loader's initramfs: busybox, the disk's modules, and the run's payload."""
    archive = initramfs.busybox_archive(kernel_tree.find_busybox(tree),
                                    kernel_tree.modules_in_load_order(tree, LOADER_MODULES))
    if payload:
        archive.tree(payload, "payload")
    # The boot loader's init: the disk's second stage, or the run's payload and systemd.
    archive.file("init", initramfs.guest_script("loader.sh"), executable=True)
    with open(path, "wb") as out:
        out.write(archive.finish())


def keep_only_fetched_packages(root):
    """Cuts the archive's package lists in the new system down to the packages
    the first stage fetched. The second stage reads the lists again with perl,
    several passes for each package that pre-depends on others, to resolve what
    the first stage had already resolved; under emulation each pass over the
    whole archive's list (about 50 MB) takes tens of seconds, and the passes
    took more than half of the install. The fetched set is closed under the
    dependencies, so the cut list resolves to the same packages. Nothing in a
    board runs apt: the cut lists are all the image's apt ever sees."""
    with open(os.path.join(root, "debootstrap", "debpaths")) as item:
        fetched = {line.split(" ", 1)[0] for line in item if line.strip()}
    for path in glob.glob(os.path.join(root, "var", "lib", "apt", "lists", "*_Packages")):
        kept = []
        with open(path, encoding="utf-8", errors="surrogateescape") as item:
            for stanza in item.read().split("\n\n"):
                found = re.match(r"Package: (\S+)\n", stanza)
                if found and found.group(1) in fetched:
                    kept.append(stanza.strip("\n") + "\n")
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as item:
            item.write("\n".join(kept))


def first_stage(root, tree, archive, suite):
    subprocess.run(["debootstrap", "--foreign", "--arch=arm64", "--variant=minbase",
                    "--include=" + ",".join(INCLUDE), suite, root, archive], check=True, stdout=subprocess.DEVNULL)
    keep_only_fetched_packages(root)
    # The first stage can leave /proc as a link to the host's; the second stage mounts on it.
    proc = os.path.join(root, "proc")
    if os.path.islink(proc):
        os.unlink(proc)
        os.mkdir(proc)
    # /lib/modules: under /usr/lib on a merged-/usr system, through its link.
    modules = kernel_tree.modules_directory(tree)
    shutil.copytree(modules, os.path.join(root, "lib", "modules", os.path.basename(modules)), symlinks=True)
    # Their index, by the host's depmod: kmod's index files are the same on
    # every release, and the emulated machine's own depmod, decompressing each
    # of the thousands of modules, took two minutes of the install.
    subprocess.run(["depmod", "-b", root, os.path.basename(modules)], check=True)
    # The same reason inside: dpkg syncs every file it unpacks, unless told
    # not to. The boot loader removes this once the second stage is done.
    os.makedirs(os.path.join(root, "etc", "dpkg", "dpkg.cfg.d"), exist_ok=True)
    with open(os.path.join(root, "etc", "dpkg", "dpkg.cfg.d", "image-build-unsafe-io"), "w") as item:
        item.write("force-unsafe-io\n")
    with open(os.path.join(root, "etc", "fstab"), "w") as item:
        item.write("/dev/vda / ext4 defaults 0 1\n")
    with open(os.path.join(root, "etc", "hostname"), "w") as item:
        item.write("debian-board\n")


def ensure_image(tree, kernel, work, suite):
    """The path of the cached image, building it first if there is none."""
    archive, release_file = debian_archive.debian_archive(work, suite)
    key = image_key(suite, kernel, release_file)
    started = time.monotonic()
    stages = {}

    def build(partial):
        staging = os.path.join(test_cache.directory(), "building-" + key)
        shutil.rmtree(staging, ignore_errors=True)
        os.makedirs(staging)
        root = os.path.join(staging, "root")
        first_stage(root, tree, archive, suite)
        stages["first"] = time.monotonic() - started
        subprocess.run(["mkfs.ext4", "-q", "-F", "-L", "debian-board", "-d", root, partial, IMAGE_SIZE], check=True)
        shutil.rmtree(root)
        loader = os.path.join(staging, "loader.cpio")
        build_loader(loader, tree)
        # The releases' images are built at once, each on its share of the host:
        # more emulated CPUs than host CPUs cost more host CPU for the same work.
        install = emulated_boot.Boot(work, "debian-install", kernel, loader,
                                     smp=max(1, min(4, emulated_boot.host_cpus() // 2)),
                                     kernel_arguments="velnor.stage=install panic=-1", memory=2048,
                                     limit=INSTALL_LIMIT_SECONDS,
                                     # The disk is only kept when the install completes, so its flushes
                                     # need not reach the host's disk: qemu ignores them.
                                     qemu_extra=["-drive", "file=%s,format=raw,if=none,id=disk,cache=unsafe" % partial,
                                                 "-device", "virtio-blk-device,drive=disk"]).run()
        if "second-stage-done" not in install.marks:
            raise RuntimeError("debootstrap's second stage failed; see %s/console.log" % install.directory)
        stages["second"] = install.ended
        shutil.rmtree(staging)

    # Built ahead of the deployment test (main, below) and asked for by it:
    # one builds, the other waits.
    image, now = test_cache.ensure("debian-%s-arm64-%s.img" % (suite, key), build, "debian-%s" % suite)
    if now:
        print("# Debian image: built in %.0f s (first stage %.0f s, second stage %.0f s), %s"
              % (time.monotonic() - started, stages["first"], stages["second"], image))
    else:
        print("# Debian image: cached, %s" % image)
    return image


def ensure_suite(work, suite):
    """The release's kernel package tree, its kernel, and its image."""
    tree = debian_archive.fetch_packages(work, suite)
    kernel = kernel_tree.find_kernel(tree)
    return tree, kernel, ensure_image(tree, kernel, work, suite)


def main():
    parser = argparse.ArgumentParser(description="Builds the boards' Debian images, or finds them in the cache.")
    parser.add_argument("--work", required=True, help="a directory for the packages and the install's logs")
    parser.add_argument("--suite", action="append", choices=SUITES, help="a release, more than once for more; "
                                                                         "all by default")
    arguments = parser.parse_args()
    suites = arguments.suite or list(SUITES)
    work = os.path.abspath(arguments.work)
    # An image's install is mostly dpkg, one process at a time, and is timed
    # by nothing: the images are built at once on any host.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(suites)) as pool:
        list(pool.map(lambda suite: ensure_suite(os.path.join(work, suite), suite), suites))
    return 0


if __name__ == "__main__":
    sys.exit(main())
