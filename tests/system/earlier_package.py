"""The arm64 package of an earlier release, built from the project's own
history, for the deployment test's upgrade in place: the last commit with the
0.1.0 layout (units and udev rule under /lib, the supervisor wanted by
multi-user.target). Built once with that commit's own presets and kept under
~/.cache/velnor (or $VELNOR_IMAGE_CACHE), named by the commit.
"""

import glob
import os
import shutil
import subprocess

import emulated_boot
import test_cache

# The last commit of 0.1.0.
EARLIER_COMMIT = "8363103e7c02f6bd6f3cd8f12e771a282d570999"
PROJECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def ensure(work):
    """The path of the earlier package, built first if the cache has none."""
    def build(partial):
        known = subprocess.run(["git", "-C", PROJECT, "cat-file", "-e", EARLIER_COMMIT + "^{commit}"],
                               capture_output=True)
        if known.returncode != 0:
            raise RuntimeError("the project's history lacks %s (a shallow clone?): the earlier layout's package, "
                               "which the upgrade in place starts from, cannot be built" % EARLIER_COMMIT)
        tree = os.path.join(work, "earlier-source")
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(tree)
        archive = subprocess.run(["git", "-C", PROJECT, "archive", EARLIER_COMMIT], check=True,
                                 capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", tree], input=archive, check=True)
        subprocess.run(["cmake", "--preset", "aarch64-release"], cwd=tree, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "aarch64-release", "-j", str(emulated_boot.host_cpus())], cwd=tree,
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cpack", "--preset", "aarch64-release"], cwd=tree, check=True, stdout=subprocess.DEVNULL)
        built = glob.glob(os.path.join(tree, "build", "packages", "velnor_*_arm64.deb"))
        if len(built) != 1:
            raise RuntimeError("expected one arm64 package from %s, found %s" % (EARLIER_COMMIT, built))
        shutil.copy(built[0], partial)
        shutil.rmtree(tree)

    cached, now = test_cache.ensure("velnor-earlier-%s_arm64.deb" % EARLIER_COMMIT[:12], build, "velnor-earlier")
    print("# earlier package: %s, %s" % ("built from " + EARLIER_COMMIT[:12] if now else "cached", cached))
    return cached
