"""The system test's scenarios and the deployment test's walks, each a folder
of its own (scenarios/NAME/, walks/NAME/): its guest script, guest.sh, and its
check on the host, check.py, which holds whatever else is the folder's alone
(a scenario's row, SCENARIO). The tables are built from the folders, so that
adding one is adding a folder."""

import collections
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# A folder: its name, the path of its guest script, and its check.py as a module.
Folder = collections.namedtuple("Folder", "name script module")


def load(kind):
    """{name: Folder} for every folder under `kind` (scenarios or walks), by name."""
    table = {}
    root = os.path.join(HERE, kind)
    for name in sorted(os.listdir(root)):
        directory = os.path.join(root, name)
        if not os.path.isdir(directory) or name.startswith((".", "_")):
            continue
        spec = importlib.util.spec_from_file_location("%s.%s" % (kind, name.replace("-", "_")),
                                                      os.path.join(directory, "check.py"))
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        script = os.path.join(directory, "guest.sh")
        # A folder without its script or its check would be a test that runs nothing, or checks nothing.
        if not os.path.isfile(script) or not callable(getattr(module, "check", None)):
            raise RuntimeError("%s needs a guest.sh and a check(boot, checks, run) in its check.py" % directory)
        table[name] = Folder(name, script, module)
    return table
