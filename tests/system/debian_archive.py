"""Debian's arm64 packages for the emulated boards: fetched into a private
directory with the machine's own package sources, the machine's apt
configuration unchanged; the kernels, their headers and build tools, and the
archive's Release files.
"""

import functools
import os
import re
import shutil
import subprocess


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
