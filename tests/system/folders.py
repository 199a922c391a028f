"""The system test's scenarios and the deployment test's walks and boards,
each a folder of its own. A scenario or a walk (scenarios/NAME/, walks/NAME/)
holds its guest script, guest.sh, and its check on the host, check.py, which
holds whatever else is the folder's alone (a scenario's row, SCENARIO). A
board (boards/NAME/) holds its row, board.py: the walks it runs and whatever
it sets apart from the defaults. The tables are built from the folders, so
that adding one is adding a folder."""

import collections
import os
import runpy
import types

HERE = os.path.dirname(os.path.abspath(__file__))

# A folder: its name, the path of its guest script, and what its check.py defines.
Folder = collections.namedtuple("Folder", "name script module")


def _folders(kind):
    """(name, directory) of each folder under `kind`, by name; "." and "_" ones are not folders of the table."""
    root = os.path.join(HERE, kind)
    for name in sorted(os.listdir(root)):
        directory = os.path.join(root, name)
        if os.path.isdir(directory) and not name.startswith((".", "_")):
            yield name, directory


def load(kind):
    """{name: Folder} for every folder under `kind` (scenarios or walks), by name."""
    table = {}
    for name, directory in _folders(kind):
        module = types.SimpleNamespace(**runpy.run_path(os.path.join(directory, "check.py"),
                                                         run_name="%s.%s" % (kind, name.replace("-", "_"))))
        script = os.path.join(directory, "guest.sh")
        # A folder without its script or its check would be a test that runs nothing, or checks nothing.
        if not os.path.isfile(script) or not callable(getattr(module, "check", None)):
            raise RuntimeError("%s needs a guest.sh and a check(boot, checks, run) in its check.py" % directory)
        table[name] = Folder(name, script, module)
    return table

# A field of a row without a default.
REQUIRED = object()


def load_rows(kind, file_name, defaults):
    """{name: {field: value}} for every folder under `kind` from its `file_name`,
    which sets the fields that differ from `defaults` (one without a default
    is required); a field that is not one of them is refused."""
    table = {}
    for name, directory in _folders(kind):
        path = os.path.join(directory, file_name)
        if not os.path.isfile(path):
            raise RuntimeError("%s needs its row, %s" % (directory, file_name))
        found = {key: value for key, value in runpy.run_path(path).items()
                 if not key.startswith("_") and not isinstance(value, types.ModuleType)}
        unknown = sorted(set(found) - set(defaults))
        missing = sorted(key for key, value in defaults.items() if value is REQUIRED and key not in found)
        if unknown or missing:
            raise RuntimeError("%s: %s" % (path, "; ".join(
                ["unknown field %s" % key for key in unknown] + ["no %s" % key for key in missing])))
        table[name] = dict(defaults, **found)
    return table

