"""The system test's scenarios and the deployment test's walks, each a folder
of its own (scenarios/NAME/, walks/NAME/): its guest script, guest.sh, and its
check on the host, check.py, which holds whatever else is the folder's alone
(a scenario's row, SCENARIO). The tables are built from the folders, so that
adding one is adding a folder."""

import collections
import os
import runpy
import types

HERE = os.path.dirname(os.path.abspath(__file__))

# A folder: its name, the path of its guest script, and what its check.py defines.
Folder = collections.namedtuple("Folder", "name script module")


def load(kind):
    """{name: Folder} for every folder under `kind` (scenarios or walks), by name."""
    table = {}
    root = os.path.join(HERE, kind)
    for name in sorted(os.listdir(root)):
        directory = os.path.join(root, name)
        if not os.path.isdir(directory) or name.startswith((".", "_")):
            continue
        module = types.SimpleNamespace(**runpy.run_path(os.path.join(directory, "check.py"),
                                                         run_name="%s.%s" % (kind, name.replace("-", "_"))))
        script = os.path.join(directory, "guest.sh")
        # A folder without its script or its check would be a test that runs nothing, or checks nothing.
        if not os.path.isfile(script) or not callable(getattr(module, "check", None)):
            raise RuntimeError("%s needs a guest.sh and a check(boot, checks, run) in its check.py" % directory)
        table[name] = Folder(name, script, module)
    return table
