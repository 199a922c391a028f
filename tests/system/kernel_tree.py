"""An unpacked kernel's tree: its image, its modules in load order, what a
watchdog module declares, and a test module built against its headers.
"""

import lzma
import os
import re
import shutil
import subprocess


def find_kernel(tree):
    boot = os.path.join(tree, "boot")
    images = [name for name in os.listdir(boot) if name.startswith("vmlinuz-")]
    if len(images) != 1:
        raise RuntimeError("expected one kernel image, found %s" % images)
    return os.path.join(boot, images[0])


def modules_directory(tree):
    """lib/modules/RELEASE of the unpacked kernel, under /usr on a merged-/usr release."""
    for base in (os.path.join(tree, "usr", "lib", "modules"), os.path.join(tree, "lib", "modules")):
        if os.path.isdir(base) and not os.path.islink(base):
            releases = os.listdir(base)
            if len(releases) != 1:
                raise RuntimeError("expected one kernel release in %s, found %s" % (base, releases))
            return os.path.join(base, releases[0])
    raise RuntimeError("no kernel modules under " + tree)


def find_busybox(tree):
    for path in (os.path.join(tree, "usr", "bin", "busybox"), os.path.join(tree, "bin", "busybox")):
        if os.path.isfile(path) and not os.path.islink(path):
            return path
    raise RuntimeError("no busybox under " + tree)


def module_bytes(path):
    """A module's ELF image; newer releases ship them compressed with xz."""
    with open(path, "rb") as module:
        data = module.read()
    return lzma.decompress(data) if path.endswith(".xz") else data


def module_dependencies(path):
    """The modules a .ko names in its modinfo 'depends=' entry."""
    match = re.search(rb"(?:^|\0)depends=([^\0]*)\0", module_bytes(path))
    if not match or not match.group(1):
        return []
    return match.group(1).decode().split(",")


def modules_in_load_order(tree, wanted):
    """Paths of the wanted modules and all they depend on, dependencies first.
    A module built into the kernel needs no loading and is left out."""
    directory = modules_directory(tree)
    with open(os.path.join(directory, "modules.builtin")) as item:
        builtin = {os.path.basename(line.strip())[:-3].replace("-", "_") for line in item}
    available = {}
    for subdirectory, _, files in os.walk(directory):
        for name in files:
            for suffix in (".ko", ".ko.xz"):
                if name.endswith(suffix):
                    available[name[:-len(suffix)].replace("-", "_")] = os.path.join(subdirectory, name)
    ordered = []

    def visit(name):
        key = name.replace("-", "_")
        if key in builtin:
            return
        if key not in available:
            raise RuntimeError("module %s is not in the kernel package" % name)
        if available[key] in ordered:
            return
        for dependency in module_dependencies(available[key]):
            visit(dependency)
        ordered.append(available[key])

    for name in wanted:
        visit(name)
    return ordered


def watchdog_info_options(module, identity):
    """The options word of the driver's struct watchdog_info, read from its module.

    The struct is constant data: options and firmware_version (two 32-bit words),
    then the identity in 32 bytes. A module holds one such struct.
    """
    data = module_bytes(module)
    padded = identity.encode().ljust(32, b"\0")
    found = [m.start() for m in re.finditer(re.escape(padded), data)]
    if len(found) != 1 or found[0] < 8:
        raise RuntimeError("%s: expected one watchdog_info named %r, found %d" % (module, identity, len(found)))
    return int.from_bytes(data[found[0] - 8:found[0] - 4], "little")


def build_kernel_module(tree, source, work):
    """Builds the module in `source` against the unpacked arm64 headers; returns the .ko."""
    sources = os.path.join(tree, "usr", "src")
    headers = [name for name in os.listdir(sources) if name.startswith("linux-headers-") and name.endswith("-arm64")]
    if len(headers) != 1:
        raise RuntimeError("expected one arm64 header tree, found %s" % headers)
    kernel_tree = os.path.join(sources, headers[0])
    # The flavour's Makefile includes the common tree by its installed path.
    makefile = os.path.join(kernel_tree, "Makefile")
    with open(makefile) as item:
        text = item.read()
    with open(makefile, "w") as item:
        item.write(re.sub(r"(?m)^include /usr/src/", "include " + sources + "/", text))
    # Build tools of the same series from another release (see fetch_packages)
    # stand where the headers expect the release's own.
    tools = [name for name in os.listdir(os.path.join(tree, "usr", "lib")) if name.startswith("linux-kbuild-")]
    for name in os.listdir(sources):
        for part in ("scripts", "tools"):
            link = os.path.join(sources, name, part)
            if os.path.islink(link) and not os.path.exists(link) and len(tools) == 1:
                os.unlink(link)
                os.symlink(os.path.join("..", "..", "lib", tools[0], part), link)
    build = os.path.join(work, "module-" + os.path.basename(source))
    shutil.rmtree(build, ignore_errors=True)
    shutil.copytree(source, build)
    subprocess.run(["make", "-s", "-C", kernel_tree, "ARCH=arm64", "CROSS_COMPILE=aarch64-linux-gnu-",
                    # The host's cross compiler, whatever its version: the kernels were built with
                    # gcc 10, 12 or 14. Without -fmin-function-alignment (gcc 14) the kernel's own
                    # fallback, -falign-functions, gives the same alignment.
                    "CC=aarch64-linux-gnu-gcc", "CONFIG_CC_HAS_MIN_FUNCTION_ALIGNMENT=",
                    # No BTF for a test module (it would need pahole); the kernel loads it without.
                    "CONFIG_DEBUG_INFO_BTF_MODULES=",
                    "M=" + build, "modules"], check=True, stdout=subprocess.DEVNULL)
    modules = [name for name in os.listdir(build) if name.endswith(".ko")]
    if len(modules) != 1:
        raise RuntimeError("expected one module from %s, found %s" % (source, modules))
    return os.path.join(build, modules[0])
