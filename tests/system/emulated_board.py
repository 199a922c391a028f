"""The machinery of the emulated ARM board: Debian's arm64 packages, a test
kernel module built against their headers, the initramfs, and one boot of
qemu-system-aarch64 timed from the host.

Packages are fetched into a private directory with the machine's own package
sources; the machine's apt configuration is not changed.
"""

import functools
import json
import lzma
import os
import re
import shutil
import socket
import stat
import subprocess
import threading
import time

BOOT_LIMIT_SECONDS = 300

# The causes that qemu gives for a reset of the machine (a guest's, the
# watchdog's, or one asked for on its monitor).
RESET_CAUSES = ("guest-reset", "host-qmp-system-reset")


# ---- Debian's packages -------------------------------------------------------


def host_cpus():
    """The CPUs this process may run on (fewer than the machine's under taskset or a cgroup's set)."""
    return len(os.sched_getaffinity(0))


@functools.lru_cache(maxsize=None)
def host_architecture():
    return subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                          text=True).stdout.strip()


def private_sources(root):
    """The deb822 sources file of a private apt state that names its own
    releases; without one, the state reads the machine's sources."""
    return os.path.join(root, "sources", "debian.sources")


def apt_options(root):
    """apt's options for a private state under `root`: the machine's own package
    sources (sources.list and sources.list.d, whatever mirror or proxy they
    name), or only those of its private_sources file where it has one."""
    options = [
        "-o", "Dir::State=" + os.path.join(root, "state"),
        "-o", "Dir::State::status=" + os.path.join(root, "status"),
        "-o", "Dir::Cache=" + os.path.join(root, "cache"),
        "-o", "Dir::Etc::Parts=" + os.path.join(root, "apt.conf.d"),
        "-o", "APT::Architecture=arm64",
        # The host's own architecture too, for the kernel's build tools (they run on the host).
        "-o", "APT::Architectures::=arm64",
        "-o", "APT::Architectures::=" + host_architecture(),
        "-o", "APT::Sandbox::User=" + ("root" if os.geteuid() == 0 else os.environ.get("USER", "nobody")),
        "-o", "Debug::NoLocking=1",
    ]
    if os.path.exists(private_sources(root)):
        options += ["-o", "Dir::Etc::SourceList=/dev/null",
                    "-o", "Dir::Etc::SourceParts=" + os.path.dirname(private_sources(root))]
    return options


def apt_root(work, sources_text=None):
    """A private apt state under work/apt, updated; returns its options."""
    root = os.path.join(work, "apt")
    for sub in ("state/lists/partial", "cache/archives/partial", "apt.conf.d", "sources"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    open(os.path.join(root, "status"), "a").close()
    if sources_text is not None:
        with open(private_sources(root), "w") as item:
            item.write(sources_text)
    options = apt_options(root)
    subprocess.run(["apt-get", "-qq"] + options + ["update"], check=True)
    return options


def debian_mirror(work):
    """The address of Debian's archive in the machine's own package sources (a
    mirror or a proxy, say), for releases those sources do not name."""
    options = apt_root(work)
    listing = subprocess.run(["apt-get"] + options + ["indextargets", "--format", "$(REPO_URI) $(ORIGIN) $(LABEL)",
                                                      "Created-By: Packages"],
                             check=True, capture_output=True, text=True).stdout
    for line in listing.splitlines():
        uri, origin, label = line.split(" ", 2)
        if origin == "Debian" and label == "Debian":
            return uri
    raise RuntimeError("the machine's package sources name no Debian archive")


def apt_show(options, package, field):
    shown = subprocess.run(["apt-cache"] + options + ["show", "--no-all-versions", package],
                           check=True, capture_output=True, text=True).stdout
    return re.search(r"^%s: (.+)$" % field, shown, re.M).group(1)


# Where the host gets the build tools of a release's kernel series when the
# release's own are built against a newer C library than a Debian 12 host's.
KBUILD_SUITES = {"trixie": "bookworm-backports"}


def fetch_packages(work, suite=None):
    """Downloads and unpacks the arm64 kernel, its headers with the host's build
    tools of the same version, and busybox; returns the unpacked tree.

    Without `suite`, from the machine's own package sources; with it, from that
    release of Debian at the machine's Debian archive, and the build tools from
    KBUILD_SUITES where it names the release."""
    kbuild_suite = KBUILD_SUITES.get(suite)
    if suite is None:
        options = apt_root(work)
    else:
        suites = " ".join([suite] + ([kbuild_suite] if kbuild_suite else []))
        options = apt_root(work, "Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n"
                                 "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"
                                 % (debian_mirror(os.path.join(work, "machine")), suites))
    # The meta package names the current kernel, whose ABI number changes with updates.
    depends = subprocess.run(["apt-cache"] + options + ["depends", "linux-image-arm64"],
                             check=True, capture_output=True, text=True).stdout
    match = re.search(r"Depends: linux-image-([0-9][^\s]*)-arm64\b", depends)
    if not match:
        raise RuntimeError("cannot resolve linux-image-arm64: " + depends)
    abi = match.group(1)
    if kbuild_suite:
        kbuild = same_series_kbuild(options, abi, kbuild_suite)
    else:
        # The headers name their build tools' package (linux-kbuild-6.1); the host's build of the same version.
        depends = subprocess.run(["apt-cache"] + options + ["depends", "linux-headers-%s-arm64" % abi],
                                 check=True, capture_output=True, text=True).stdout
        kbuild = "%s:%s=%s" % (re.search(r"Depends: (linux-kbuild-[^\s:]+)", depends).group(1), host_architecture(),
                               apt_show(options, "linux-image-%s-arm64" % abi, "Version"))
    debs = os.path.join(work, "debs")
    shutil.rmtree(debs, ignore_errors=True)
    os.makedirs(debs)
    wanted = ["linux-image-%s-arm64" % abi, "linux-headers-%s-arm64" % abi, "linux-headers-%s-common" % abi,
              kbuild, "busybox-static"]
    subprocess.run(["apt-get", "-qq"] + options + ["download"] + wanted, check=True, cwd=debs)
    tree = os.path.join(work, "unpacked")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    for name in sorted(os.listdir(debs)):
        subprocess.run(["dpkg-deb", "-x", os.path.join(debs, name), tree], check=True)
    return tree


def same_series_kbuild(options, abi, suite):
    """The newest build tools for the kernel series of `abi` (6.12 of
    6.12.117+deb13) that `suite` carries, as an apt download request."""
    series = ".".join(abi.split(".")[:2])
    names = subprocess.run(["apt-cache"] + options + ["pkgnames", "linux-kbuild-%s." % series],
                           check=True, capture_output=True, text=True).stdout.split()
    found = []
    for name in names:
        policy = subprocess.run(["apt-cache"] + options + ["madison", "%s:%s" % (name, host_architecture())],
                                check=True, capture_output=True, text=True).stdout
        for line in policy.splitlines():
            _, version, origin = (field.strip() for field in line.split("|"))
            if " %s/" % suite in origin:
                found.append((version, name))
    if not found:
        raise RuntimeError("%s carries no build tools of the %s series" % (suite, series))

    def newer(a, b):
        return subprocess.run(["dpkg", "--compare-versions", a[0], "gt", b[0]]).returncode == 0

    version, name = functools.reduce(lambda a, b: a if newer(a, b) else b, found)
    return "%s:%s=%s" % (name, host_architecture(), version)


def debian_archive(work, suite):
    """Where the machine's own package sources get Debian's `suite` from: the
    archive's address, as apt's sources name it (a mirror or a proxy, say), and
    the release file that fetch_packages got from there."""
    listing = subprocess.run(["apt-get"] + apt_options(os.path.join(work, "apt")) +
                             ["indextargets", "--format", "$(REPO_URI) $(RELEASE) $(ORIGIN) $(FILENAME)",
                              "Created-By: Packages", "Architecture: arm64"],
                             check=True, capture_output=True, text=True).stdout
    for line in listing.splitlines():
        uri, release, origin, filename = line.split(" ", 3)
        if release == suite and origin == "Debian":
            # apt names a list after its address, then the release's files after the same stem.
            stem = filename[:filename.index("_dists_%s_" % suite) + len("_dists_%s_" % suite)]
            for name in ("InRelease", "Release"):
                if os.path.exists(stem + name):
                    return uri, stem + name
    raise RuntimeError("the machine's package sources have no Debian %s for arm64" % suite)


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


# ---- the initramfs -----------------------------------------------------------


class Cpio:
    """A newc cpio archive, as the kernel unpacks it into its initial root."""

    def __init__(self):
        self.data = bytearray()
        self.inode = 1

    def _entry(self, name, mode, body=b""):
        encoded = name.encode() + b"\0"
        header = "070701" + "".join("%08X" % value for value in (
            self.inode, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(encoded), 0))
        self.inode += 1
        self.data += header.encode() + encoded
        self.data += b"\0" * (-len(self.data) % 4)
        self.data += body
        self.data += b"\0" * (-len(self.data) % 4)

    def directory(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, body, executable=False):
        self._entry(name, stat.S_IFREG | (0o755 if executable else 0o644), body)

    def symlink(self, name, target):
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def copy(self, name, source, executable=False):
        with open(source, "rb") as item:
            self.file(name, item.read(), executable)

    def tree(self, source, target):
        self.directory(target)
        for directory, subdirectories, files in os.walk(source):
            relative = os.path.relpath(directory, source)
            base = target if relative == "." else target + "/" + relative
            for name in sorted(subdirectories):
                self.directory(base + "/" + name)
            for name in sorted(files):
                source_path = os.path.join(directory, name)
                if os.path.islink(source_path):
                    self.symlink(base + "/" + name, os.readlink(source_path))
                else:
                    self.copy(base + "/" + name, source_path, executable=os.access(source_path, os.X_OK))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        self.data += b"\0" * (-len(self.data) % 512)
        return bytes(self.data)


# The shell that runs inside the machines: guest/*.sh.
GUEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guest")


def guest_script(name):
    """The bytes of a script under guest/."""
    with open(os.path.join(GUEST, name), "rb") as item:
        return item.read()


def busybox_archive(busybox, modules):
    """An initramfs with busybox, `modules` (in load order) and the guest's
    preamble and helpers under /guest, for an init that sources /guest/preamble.sh."""
    archive = Cpio()
    for directory in ("bin", "dev", "proc", "sys", "modules", "tmp", "guest"):
        archive.directory(directory)
    archive.copy("bin/busybox", busybox, executable=True)
    for index, module in enumerate(modules):
        archive.file("modules/%02d-%s" % (index, os.path.basename(module).replace(".ko.xz", ".ko")),
                     module_bytes(module))
    for name in ("preamble.sh", "helpers.sh"):
        archive.file("guest/" + name, guest_script(name))
    return archive


# ---- one boot ----------------------------------------------------------------


class Boot:
    """One run of the emulated machine, from power-on to its reset.

    The kernel's serial console is read line by line and each "@@mark NAME" it
    carries is timed on the host. The first virtio console (the programs'
    output) is a file polled from the host, so each line has its arrival time
    too; the second carries result files ("@@file NAME SIZE", then the bytes).
    A frozen machine prints nothing, so every wait here is bounded by the host's
    clock: `hold` = (mark, seconds) powers the machine off that long after the
    mark if it has not reset by itself.
    """

    POLL_SECONDS = 0.02

    def __init__(self, work, name, kernel, initramfs, smp=1, kernel_arguments="panic=-1", qemu_extra=(),
                 hold=None, memory=512, limit=BOOT_LIMIT_SECONDS, reboots=None, disk=None, on_mark=None):
        self.name = name
        self.directory = os.path.join(work, "boot-" + name)
        shutil.rmtree(self.directory, ignore_errors=True)
        os.makedirs(self.directory)
        self.kernel = kernel
        self.initramfs = initramfs
        self.smp = smp
        self.kernel_arguments = kernel_arguments
        self.qemu_extra = list(qemu_extra)
        self.hold = hold
        self.memory = memory
        self.limit = limit
        # `disk`: a raw image that the machine boots from through an overlay of
        # its own, so that the image stays as it is and the machine's writes
        # last across its reboots.
        self.disk = disk
        self.console = []  # (seconds since power-on, line)
        self.marks = {}
        self.output_lines = []  # (seconds since power-on, line bytes with their end)
        self.reset_by_itself = False
        self.ended = None
        # With `reboots` set, qemu's events are followed, and the first
        # `reboots` resets restart the machine, as a board's do, its disk
        # kept; the next one ends the run. Unset, any reset ends it.
        self.reboots = reboots
        self.reboot_times = []  # seconds since power-on
        self.events = []  # (seconds since power-on, qemu's event ("RESET", "WATCHDOG", "SHUTDOWN"...), its data)
        self.cpu_seconds = 0.0  # the host CPU time qemu used
        # What the host does when the machine's console shows a mark: {mark: a
        # callable}, reset_in_place among them.
        self.on_mark = dict(on_mark or {})
        self._monitor = None  # the machine protocol's stream, once connected
        self._monitor_lock = threading.Lock()

    def _command(self, out, results, monitor):
        command = [
            "qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-smp", str(self.smp), "-m", str(self.memory),
            "-display", "none", "-monitor", "none", "-serial", "stdio", "-nic", "none", "-no-reboot",
            "-kernel", self.kernel, "-initrd", self.initramfs,
            "-append", "console=ttyAMA0 loglevel=4 %s rdinit=/init" % self.kernel_arguments,
            "-device", "virtio-serial-device",
            # Appended to, so that each boot's output follows the one before.
            "-chardev", "file,id=out,append=on,path=" + out, "-device", "virtconsole,chardev=out",
            "-chardev", "file,id=results,append=on,path=" + results, "-device", "virtconsole,chardev=results",
        ]
        if self.disk:
            command += ["-drive", "file=%s,format=qcow2,if=none,id=disk" % self._overlay(),
                        "-device", "virtio-blk-device,drive=disk"]
        if self.reboots is not None:
            command += ["-qmp", "unix:%s,server=on,wait=off" % monitor]
        return command + self.qemu_extra

    def _overlay(self):
        return os.path.join(self.directory, "disk.qcow2")

    def run(self):
        out = os.path.join(self.directory, "hvc0")
        results = os.path.join(self.directory, "hvc1")
        monitor = os.path.join(self.directory, "qmp")
        if self.disk:
            subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b", os.path.abspath(self.disk),
                            self._overlay()], check=True)
        started = time.monotonic()
        # Written as it comes, so that a long boot can be followed.
        log = open(os.path.join(self.directory, "console.log"), "w")
        position = [b"", 0]  # hvc0's unfinished line and how far it is read
        used = 0.0  # the host CPU of the machine's earlier boots
        # A reset ends qemu (-no-reboot), and a reboot is a new qemu on the same
        # disk: qemu's own reset keeps what it translated of the last boot's
        # code, and each first write to such a page of the guest's memory then
        # costs it dearly: a boot after a reset in place took up to a minute
        # more, most of it unpacking the initramfs.
        while True:
            self._restarting = False
            machine, follower = self._power_on(command=self._command(out, results, monitor), monitor=monitor,
                                               started=started, log=log)
            by_itself = self._watch(machine, started, out, position, used)
            used = self.cpu_seconds
            if follower:
                follower.join(timeout=5)
            if not (by_itself and self._restarting):
                self.reset_by_itself = by_itself
                break
        self.ended = time.monotonic() - started
        log.close()
        if self.disk:
            os.unlink(self._overlay())
        with open(out, "rb") as item:
            self.output = item.read()
        with open(results, "rb") as item:
            self.results = parse_results(item.read())
        return self

    def _power_on(self, command, monitor, started, log):
        with self._monitor_lock:
            self._monitor = None
        if os.path.exists(monitor):
            os.unlink(monitor)
        machine = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        follower = None
        if self.reboots is not None:
            follower = threading.Thread(target=self._follow_events, args=(monitor, started), daemon=True)
            follower.start()

        def read_console():
            for raw in machine.stdout:
                line = raw.decode(errors="replace").rstrip("\r\n")
                now = time.monotonic() - started
                self.console.append((now, line))
                log.write("%8.3f %s\n" % (now, line))
                log.flush()
                found = re.search(r"@@mark (\S+)", line)
                if found:
                    self.marks.setdefault(found.group(1), now)
                    if found.group(1) in self.on_mark:
                        self.on_mark[found.group(1)]()

        machine.reader = threading.Thread(target=read_console, daemon=True)
        machine.reader.start()
        return machine, follower

    def _watch(self, machine, started, out, position, used):
        """Follows one qemu until it ends by itself (True) or the host's bounds
        end it (False)."""
        ticks = os.sysconf("SC_CLK_TCK")
        by_itself = False
        while True:
            # The host CPU the machine has used so far, read while it runs.
            try:
                with open("/proc/%d/stat" % machine.pid) as item:
                    fields = item.read().rsplit(")", 1)[1].split()
                self.cpu_seconds = used + (int(fields[11]) + int(fields[12])) / ticks
            except (OSError, IndexError, ValueError):
                pass
            try:
                machine.wait(timeout=self.POLL_SECONDS)
                by_itself = True
            except subprocess.TimeoutExpired:
                pass
            now = time.monotonic() - started
            position[0], position[1] = self._take_output_lines(out, position[0], position[1], now)
            if by_itself:
                break
            held_since = self.marks.get(self.hold[0]) if self.hold else None
            if now > self.limit or (held_since is not None and now > held_since + self.hold[1]):
                machine.kill()
                machine.wait()
                break
        machine.reader.join(timeout=5)
        return by_itself

    def _follow_events(self, path, started):
        """Times qemu's events from its machine protocol (QMP). A reset, which
        qemu reports as its end (-no-reboot), is a reset of the board while it
        has reboots left: recorded as one, and the machine is started again."""
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # qemu makes its socket early, but on a loaded host that can take seconds.
        deadline = time.monotonic() + 60
        while True:
            try:
                connection.connect(path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        stream = connection.makefile("rwb")
        stream.readline()  # the greeting
        with self._monitor_lock:
            self._monitor = stream
        self._send({"execute": "qmp_capabilities"})
        for line in stream:
            message = json.loads(line)
            event = message.get("event")
            if event is None:
                continue
            now = time.monotonic() - started
            data = message.get("data", {})
            if (event == "SHUTDOWN" and data.get("reason") in RESET_CAUSES
                    and len(self.reboot_times) < self.reboots):
                event = "RESET"
                self.reboot_times.append(now)
                self._restarting = True
            elif event == "RESET" and data.get("reason") in RESET_CAUSES:
                # Done in place (reset-in-place): the machine goes on.
                self.reboot_times.append(now)
            self.events.append((now, event, data))
            # Beside the console log, to follow a long run.
            with open(os.path.join(self.directory, "events.log"), "a") as log:
                log.write("%8.3f %s %s\n" % (now, event, json.dumps(data)))

    def reset_in_place(self):
        """Has the machine's resets from now on done by qemu itself, in the
        same machine (with reboots set), rather than by a new qemu: so its
        devices keep what a board's keep through its own reset, the 6300ESB's
        flag that it reset the machine among them. Such a boot is slower
        under emulation (see run)."""
        self._send({"execute": "set-action", "arguments": {"reboot": "reset"}})

    def _send(self, command):
        """A command on the machine protocol; its answer is not waited for."""
        with self._monitor_lock:
            if self._monitor is not None:
                self._monitor.write(json.dumps(command).encode() + b"\n")
                self._monitor.flush()

    def _take_output_lines(self, path, pending, position, now):
        try:
            with open(path, "rb") as item:
                item.seek(position)
                data = item.read()
        except FileNotFoundError:
            return pending, position
        position += len(data)
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            self.output_lines.append((now, line + b"\n"))
        return pending, position

    def held(self):
        """Whether the host holds the machine now: its hold's mark came, so it
        is halted or on its way there, and runs nothing."""
        return bool(self.hold) and self.hold[0] in self.marks

    def seconds_since(self, mark):
        """Seconds from a mark to the machine's next reset; None if it did not reset by itself."""
        if mark not in self.marks:
            return None
        later = [when for when in self.reboot_times if when > self.marks[mark]]
        if later:
            return later[0] - self.marks[mark]
        if not self.reset_by_itself:
            return None
        return self.ended - self.marks[mark]

    def events_after(self, mark):
        """qemu's events since a mark, as (seconds after it, name, data)."""
        if mark not in self.marks:
            return []
        return [(when - self.marks[mark], name, data) for when, name, data in self.events if when > self.marks[mark]]

    def seconds_since_last_line(self, prefix):
        """Seconds from the arrival of the last output line with this prefix to the reset."""
        times = [when for when, line in self.output_lines if line.startswith(prefix)]
        if not self.reset_by_itself or not times:
            return None
        return self.ended - times[-1]


def parse_results(data):
    files = {}
    position = 0
    while True:
        end = data.find(b"\n", position)
        if end < 0:
            break
        header = data[position:end].decode(errors="replace")
        position = end + 1
        if header == "@@end":
            # A machine that reboots sends one set of files per boot.
            continue
        match = re.match(r"@@file (\S+) (\d+)$", header)
        if not match:
            break
        size = int(match.group(2))
        files[match.group(1)] = data[position:position + size]
        position += size
    return files
