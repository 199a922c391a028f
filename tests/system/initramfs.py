"""The initramfs of a boot without a disk: a newc cpio archive with busybox,
modules and the guest's shell (guest/).
"""

import os
import stat

import kernel_tree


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
                     kernel_tree.module_bytes(module))
    for name in ("preamble.sh", "helpers.sh"):
        archive.file("guest/" + name, guest_script(name))
    return archive
