"""A minimal Debian 12 arm64 system on an ext4 disk image, bootable with systemd
in the emulated machine, built once and cached outside the build tree.

debootstrap's first stage runs on the host (--foreign: it only unpacks); its
second stage, which runs the packages' maintainer scripts, runs inside the
emulated machine, since the host cannot run arm64 programs without a binfmt
handler, and this test changes nothing of the host's kernel. The Debian kernel's
modules go into the image so that its udev loads the drivers (indexed by the image's depmod). The image is
kept under ~/.cache/velnor (or $VELNOR_IMAGE_CACHE), named by a hash of what
went into it: the archive's release file, the package list, the kernel and this
builder. A run boots it read-only (qemu's snapshot mode), so one image serves
every run.
"""

import hashlib
import os
import shutil
import subprocess
import time

import emulated_board as board

SUITE = "bookworm"
INCLUDE = ["systemd-sysv", "udev", "kmod", "logrotate", "stress-ng", "procps", "systemd-journal-remote"]
IMAGE_SIZE = "2G"
INSTALL_LIMIT_SECONDS = 3600

LOADER_MODULES = ["virtio_mmio", "virtio_blk", "crc32c_generic", "ext4"]


def cache_directory():
    return os.environ.get("VELNOR_IMAGE_CACHE") or os.path.join(os.path.expanduser("~"), ".cache", "velnor")


def image_key(kernel, release_file):
    with open(release_file, "rb") as item:
        release = item.read()
    with open(__file__, "rb") as item:
        builder = item.read() + board.guest_script("preamble.sh") + board.guest_script("loader.sh")
    digest = hashlib.sha256()
    for part in (release, builder, os.path.basename(kernel).encode(), " ".join(INCLUDE).encode(),
                 subprocess.run(["debootstrap", "--version"], capture_output=True, check=True).stdout):
        digest.update(hashlib.sha256(part).digest())
    return digest.hexdigest()[:16]


def build_loader(path, tree, payload=None):
    """The boot loader's initramfs: busybox, the disk's modules, and the run's payload."""
    archive = board.busybox_archive(os.path.join(tree, "bin", "busybox"),
                                    board.modules_in_load_order(tree, LOADER_MODULES))
    if payload:
        archive.tree(payload, "payload")
    # The boot loader's init: the disk's second stage, or the run's payload and systemd.
    archive.file("init", board.guest_script("loader.sh"), executable=True)
    with open(path, "wb") as out:
        out.write(archive.finish())


def kernel_release(tree):
    releases = os.listdir(os.path.join(tree, "lib", "modules"))
    if len(releases) != 1:
        raise RuntimeError("expected one kernel release, found %s" % releases)
    return releases[0]


def first_stage(root, tree, archive):
    subprocess.run(["debootstrap", "--foreign", "--arch=arm64", "--variant=minbase",
                    "--include=" + ",".join(INCLUDE), SUITE, root, archive], check=True, stdout=subprocess.DEVNULL)
    # The first stage can leave /proc as a link to the host's; the second stage mounts on it.
    proc = os.path.join(root, "proc")
    if os.path.islink(proc):
        os.unlink(proc)
        os.mkdir(proc)
    release = kernel_release(tree)
    shutil.copytree(os.path.join(tree, "lib", "modules", release), os.path.join(root, "lib", "modules", release),
                    symlinks=True)
    with open(os.path.join(root, "etc", "fstab"), "w") as item:
        item.write("/dev/vda / ext4 defaults 0 1\n")
    with open(os.path.join(root, "etc", "hostname"), "w") as item:
        item.write("debian-board\n")


def ensure_image(tree, kernel, work):
    """The path of the cached image, building it first if there is none."""
    cache = cache_directory()
    os.makedirs(cache, exist_ok=True)
    archive, release_file = board.debian_archive(work, SUITE)
    key = image_key(kernel, release_file)
    image = os.path.join(cache, "debian-%s-arm64-%s.img" % (SUITE, key))
    if os.path.exists(image):
        print("# Debian image: cached, %s" % image)
        return image
    started = time.monotonic()
    staging = os.path.join(cache, "building-" + key)
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(staging)
    root = os.path.join(staging, "root")
    first_stage(root, tree, archive)
    first = time.monotonic() - started
    partial = os.path.join(staging, "image")
    subprocess.run(["mkfs.ext4", "-q", "-F", "-L", "debian-board", "-d", root, partial, IMAGE_SIZE], check=True)
    shutil.rmtree(root)
    loader = os.path.join(staging, "loader.cpio")
    build_loader(loader, tree)
    install = board.Boot(work, "debian-install", kernel, loader, smp=min(4, os.cpu_count() or 1),
                         kernel_arguments="velnor.stage=install panic=-1", memory=2048, limit=INSTALL_LIMIT_SECONDS,
                         qemu_extra=["-drive", "file=%s,format=raw,if=none,id=disk" % partial,
                                     "-device", "virtio-blk-device,drive=disk"]).run()
    if "second-stage-done" not in install.marks:
        raise RuntimeError("debootstrap's second stage failed; see %s/console.log" % install.directory)
    os.rename(partial, image)
    shutil.rmtree(staging)
    print("# Debian image: built in %.0f s (first stage %.0f s, second stage %.0f s), %s"
          % (time.monotonic() - started, first, install.ended, image))
    return image
