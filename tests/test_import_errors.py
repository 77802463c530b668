"""`from m import n` inside a submodule fails with the interpreter's own ImportError, also where
sys.modules holds a module without a file or an object that is no module at all (both "unknown
location"). Each case runs in a fresh interpreter."""
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]

SCRIPT = r'''
import importlib, sys, types
import hou, pathlib, itertools, dataclasses, constants, utility.node, utility.func_library, WarningTypes
real = sys.modules["WarningTypes"]
kept = {k: v for k, v in vars(real).items() if k not in ("SOPNodeWarningTypes", "__file__")}
if KIND == "module without a file":
    stand_in = types.ModuleType("WarningTypes")
    stand_in.__dict__.update(kept)
else:
    stand_in = types.SimpleNamespace(**{k: v for k, v in kept.items() if not k.startswith("__")})
sys.modules["WarningTypes"] = stand_in

def failure(run):
    try:
        run()
    except ImportError as e:
        return (type(e).__name__, str(e), e.name, e.path, getattr(e, "name_from", None))
    return None

python = failure(lambda: exec("from WarningTypes import SOPNodeWarningTypes", {}))
ours = failure(lambda: importlib.import_module("sops.SOPNode"))
print(python is not None and python == ours, "sops.SOPNode" in sys.modules)
print(python)
print(ours)
'''


@pytest.mark.parametrize("kind", ["module without a file", "no module"])
def test_a_missing_name_of_an_unusual_module_fails_as_the_interpreter_says(kind):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(ROOT / "support"), str(ROOT / "hostsim")]))
    proc = subprocess.run([sys.executable, "-c", "KIND = %r\n" % kind + SCRIPT], env=env, capture_output=True,
                          text=True)
    assert proc.stdout.splitlines()[:1] == ["True False"], proc.stdout + proc.stderr
