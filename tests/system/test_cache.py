"""What the tests build once and keep, under ~/.cache/velnor (or
$VELNOR_IMAGE_CACHE): the Debian images, the board kernel, the earlier
package. Each is named by what it is built from, built under a lock, so that
two tests that ask at once build it once, and put in place only when whole."""

import fcntl
import os
import shutil


def directory():
    return os.environ.get("VELNOR_IMAGE_CACHE") or os.path.join(os.path.expanduser("~"), ".cache", "velnor")


def ensure(name, build, lock):
    """(the path of the cached `name`, whether it was built now): where the
    cache has none, `build(partial)` makes it at the path `partial`, which
    becomes the cache's once `build` returns. `lock` names the lock that the
    askers share."""
    cache = directory()
    os.makedirs(cache, exist_ok=True)
    target = os.path.join(cache, name)
    with open(os.path.join(cache, lock + ".lock"), "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        if os.path.exists(target):
            return target, False
        partial = target + ".partial"
        if os.path.isdir(partial):
            shutil.rmtree(partial)
        elif os.path.exists(partial):
            os.unlink(partial)
        build(partial)
        os.rename(partial, target)
        return target, True
