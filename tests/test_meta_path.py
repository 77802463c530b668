"""The packages load with any sys.meta_path that the import system accepts: the import system
only iterates it, so a tuple works as well as a list. A list is changed in place through its own
methods (as `sys.meta_path.append(finder)` would); anything else is replaced by a list of its
items and the finder. Each case runs in a fresh interpreter."""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]

CHECK = r'''
import importlib
import sops.SOPNode, lops, rops, tops
mine = [f for f in sys.meta_path if getattr(f, "_package", None) in ("sops", "lops", "rops", "tops")]
print(type(sys.meta_path).__name__, sorted(f._package for f in mine), sops.SOPNode.__name__)
'''


SETUPS = {"tuple": "sys.meta_path = tuple(sys.meta_path)",
               "list subclass": "class Finders(list):\n"
                                "    def append(self, item):\n"
                                "        print('append')\n"
                                "        super().append(item)\n"
                                "sys.meta_path = Finders(sys.meta_path)"}


@pytest.mark.parametrize("setup, expected", [
    ("tuple", ["list ['lops', 'rops', 'sops', 'tops'] sops.SOPNode"]),
    ("list subclass", ["append"] * 4 + ["Finders ['lops', 'rops', 'sops', 'tops'] sops.SOPNode"]),
])
def test_packages_load_with_another_meta_path(setup, expected):
    script = "import sys\n" + SETUPS[setup] + "\n" + textwrap.dedent(CHECK)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(ROOT / "support"), str(ROOT / "hostsim")]))
    proc = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert proc.stdout.splitlines() == expected, proc.stdout + proc.stderr
