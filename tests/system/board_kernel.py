"""A kernel configured as board vendors configure theirs, for the emulated
machine: built from Debian's own kernel source package, cross-compiled on the
host with Debian's aarch64 toolchain, from the kernel's arm64 defconfig and the
fragment board-kernel.config.

The defconfig builds hundreds of SoC drivers the emulated machine has not; the
builder turns every module and every SoC platform off before the fragment is
applied, and checks that each of the fragment's options came out as it asks.
The built kernel, its modules (the fragment's watchdogs, and the tests' own
hard-lockup and range-test watchdog modules) and a static busybox are kept
under ~/.cache/velnor (or $VELNOR_IMAGE_CACHE) in the layout of an unpacked
Debian kernel package, named by a hash of the source package's version, the
fragment, this builder and the test modules' sources, so that the system and
deployment tests use it as they use Debian's kernels.
"""

import argparse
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
import test_cache

SOURCE_PACKAGE = "linux-source-6.1"
HERE = os.path.dirname(os.path.abspath(__file__))
FRAGMENT = os.path.join(HERE, "board-kernel.config")
# The tests' own modules, built against the kernel's tree: one directory each.
TEST_MODULES = {name: os.path.join(HERE, name) for name in ("lockup", "rangedog")}
MAKE = ["make", "-s", "ARCH=arm64", "CROSS_COMPILE=aarch64-linux-gnu-"]


def fragment_options():
    """The fragment's options: {name: value}, None for one that is not set."""
    wanted = {}
    with open(FRAGMENT) as item:
        for line in item:
            line = line.strip()
            found = re.fullmatch(r"(CONFIG_\w+)=(.*)", line)
            if found:
                wanted[found.group(1)] = found.group(2)
                continue
            found = re.fullmatch(r"# (CONFIG_\w+) is not set", line)
            if found:
                wanted[found.group(1)] = None
    return wanted


def configured_options(path):
    with open(path) as item:
        return dict(found.groups() for found in (re.fullmatch(r"(CONFIG_\w+)=(.*)", line.strip()) for line in item)
                    if found)


def cache_key(version):
    digest = hashlib.sha256()
    parts = [version.encode()]
    sources = [path for module in TEST_MODULES.values() for path in sorted(glob.glob(os.path.join(module, "*")))]
    for path in [FRAGMENT, os.path.abspath(__file__)] + sources:
        with open(path, "rb") as item:
            parts.append(item.read())
    for part in parts:
        digest.update(hashlib.sha256(part).digest())
    return digest.hexdigest()[:16]


def configure(source, build):
    """defconfig, less every SoC platform and module, with the fragment on top."""
    config = os.path.join(build, ".config")
    subprocess.run(MAKE + ["-C", source, "O=" + build, "defconfig"], check=True)
    with open(os.path.join(source, "arch", "arm64", "Kconfig.platforms")) as item:
        platforms = re.findall(r"(?m)^config (ARCH_\w+)$", item.read())
    subprocess.run([os.path.join(source, "scripts", "config"), "--file", config]
                   + [word for name in platforms for word in ("-d", name)], check=True)
    merge = [os.path.join(source, "scripts", "kconfig", "merge_config.sh"), "-m", "-O", build, config, FRAGMENT]
    subprocess.run(merge, check=True, stdout=subprocess.DEVNULL, cwd=source)
    subprocess.run(MAKE + ["-C", source, "O=" + build, "olddefconfig"], check=True)
    # The fragment's modules are the only ones: every other answer of "m" becomes "n".
    subprocess.run(MAKE + ["-C", source, "O=" + build, "mod2noconfig"], check=True)
    subprocess.run(merge, check=True, stdout=subprocess.DEVNULL, cwd=source)
    subprocess.run(MAKE + ["-C", source, "O=" + build, "olddefconfig"], check=True)
    have = configured_options(config)
    differing = ["%s: %s, not %s" % (name, have.get(name, "not set"), value or "not set")
                 for name, value in fragment_options().items() if have.get(name) != value]
    if differing:
        raise RuntimeError("the board kernel's configuration does not hold the fragment's options: "
                           + "; ".join(differing))


def build_kernel(work, version, deb, target):
    """Unpacks the source, configures, builds, and lays the result out in `target`."""
    staging = os.path.join(work, "board-kernel-build")
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(staging)
    subprocess.run(["dpkg-deb", "-x", deb, staging], check=True)
    archive = glob.glob(os.path.join(staging, "usr", "src", "linux-source-*.tar.xz"))[0]
    subprocess.run(["tar", "-xJf", archive, "-C", staging], check=True)
    source = [path for path in glob.glob(os.path.join(staging, "linux-source-*")) if os.path.isdir(path)][0]
    build = os.path.join(staging, "out")
    os.makedirs(build)
    configure(source, build)
    jobs = str(emulated_boot.host_cpus())
    subprocess.run(MAKE + ["-C", source, "O=" + build, "-j", jobs, "Image", "modules"], check=True)
    release = subprocess.run(MAKE + ["-C", source, "O=" + build, "kernelrelease"], check=True, capture_output=True,
                             text=True).stdout.strip()
    os.makedirs(os.path.join(target, "boot"))
    shutil.copy(os.path.join(build, "arch", "arm64", "boot", "Image"),
                os.path.join(target, "boot", "vmlinuz-" + release))
    shutil.copy(os.path.join(build, ".config"), os.path.join(target, "boot", "config-" + release))
    subprocess.run(MAKE + ["-C", source, "O=" + build, "INSTALL_MOD_PATH=" + target, "DEPMOD=true",
                           "modules_install"], check=True, stdout=subprocess.DEVNULL)
    # The links back into the build tree, which goes.
    for link in ("build", "source"):
        path = os.path.join(target, "lib", "modules", release, link)
        if os.path.islink(path):
            os.unlink(path)
    # The tests' own modules, built against this very tree.
    for name, source in TEST_MODULES.items():
        module = os.path.join(staging, name)
        shutil.copytree(source, module)
        subprocess.run(MAKE + ["-C", build, "M=" + module, "modules"], check=True, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(module, name + ".ko"), test_module(target, name))
    shutil.rmtree(staging)
    return release


def ensure(work):
    """The board kernel's tree (boot/vmlinuz-*, lib/modules/*, the test modules, busybox),
    built first if the cache has none."""
    options = debian_archive.apt_root(work)
    version = debian_archive.apt_show(options, SOURCE_PACKAGE, "Version")
    started = time.monotonic()
    built = {}

    def build(partial):
        debs = os.path.join(work, "board-kernel-debs")
        shutil.rmtree(debs, ignore_errors=True)
        os.makedirs(debs)
        subprocess.run(["apt-get", "-qq"] + options + ["download", SOURCE_PACKAGE, "busybox-static:arm64"],
                       check=True, cwd=debs)
        os.makedirs(partial)
        built["release"] = build_kernel(work, version, glob.glob(os.path.join(debs, SOURCE_PACKAGE + "_*.deb"))[0],
                                        partial)
        subprocess.run(["dpkg-deb", "-x", glob.glob(os.path.join(debs, "busybox-static_*.deb"))[0], partial],
                       check=True)
        shutil.rmtree(debs)

    # The system and deployment tests may ask at once: one builds, the other waits.
    target, now = test_cache.ensure("board-kernel-%s" % cache_key(version), build, "board-kernel")
    if now:
        print("# board kernel: %s from %s %s, built in %.0f s on %d CPUs, %s"
              % (built["release"], SOURCE_PACKAGE, version, time.monotonic() - started, emulated_boot.host_cpus(),
                 target))
    else:
        print("# board kernel: cached, %s" % target)
    return target


def test_module(tree, name):
    """One of the tests' own modules (TEST_MODULES), as built for the board kernel."""
    return os.path.join(tree, name + ".ko")


def main():
    parser = argparse.ArgumentParser(description="Builds the board kernel, or finds it in the cache.")
    parser.add_argument("--work", required=True, help="a directory for the source and the build")
    arguments = parser.parse_args()
    ensure(os.path.abspath(arguments.work))
    return 0


if __name__ == "__main__":
    sys.exit(main())
